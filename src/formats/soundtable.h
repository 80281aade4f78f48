// Engine sound files, read as pure functions from bytes to records:
//
// - the sound table ("SOUNDTABLE R C", the rows' rpm, the columns' loads, then
//   per cell a remap list ended by -1, a cycle count and a sample file name);
// - the samples themselves: raw signed 16-bit little-endian mono;
// - the ".braap" file that tunes one bike's engine sound (pipe, minimum rpm,
//   torque range, per-firing bias and scale, which table).
//
// The exhaust pipe's comb filter is computed here too, because a ".braap"
// line is only taken when the taps it gives fit the voice's delay ring.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Everything about engine sound runs at this rate.
inline constexpr int kEngineSoundRate = 44100;
// Speed of sound, ft/s (pipe delays and Doppler).
inline constexpr double kSpeedOfSound = 1140.63;
// Longest sample file we take: positions are kept in 1/1024 samples in 32 bits.
inline constexpr size_t kMaxSoundSamples = size_t(1) << 20;
// Largest table, either way.
inline constexpr int kMaxSoundTableSide = 64;

struct SoundTableCell {
    std::vector<int> remap;  // cycle numbers, already reduced modulo cycles; may be empty
    int cycles = 1;          // engine cycles the sample holds, >= 1
    std::string sample;      // sample file name as written in the table
};

struct SoundTableFile {
    int rows = 0, columns = 0;
    std::vector<float> rpm;              // rows, increasing
    std::vector<float> load;             // columns, increasing
    std::vector<SoundTableCell> cells;   // row-major: cells[row * columns + column]
};

struct SoundTableProblem {
    enum Kind { none, unreadable, bad_remap } kind = none;
    int row = -1, column = -1;  // the cell at fault, for bad_remap
};

// Parses a whole table file. False with the problem when the header is
// missing or out of 1..64 either way, rpm or loads are not finite and
// increasing, a cell is cut short, a cycle count is not a whole number of at
// least 1, or a remap entry is below -1 (bad_remap, naming the cell).
bool parse_sound_table(std::span<const uint8_t> bytes, SoundTableFile& out,
                       SoundTableProblem& problem);

// Decodes raw signed 16-bit little-endian samples to value / 32768. An odd
// last byte is ignored. False for no samples or more than kMaxSoundSamples.
bool decode_sound_samples(std::span<const uint8_t> bytes, std::vector<float>& out);

// The exhaust pipe as a comb filter: 16 taps reading the voice's own output
// `delay` samples back.
inline constexpr int kPipeTaps = 16;
inline constexpr int kSoundRingLength = 32768;
struct PipeTaps {
    int delay[kPipeTaps] = {};
    float gain[kPipeTaps] = {};
};
// Sets taps a..b (clamped to 0..15, b not below a) for a pipe of length
// `length` and second length `second` (ft) with reflection gain g; the others
// keep their values. False, leaving the taps untouched, when a value is not
// finite, |g| >= 1, or a delay falls outside 1..kSoundRingLength-1.
bool apply_pipe(PipeTaps& taps, float length, float second, float g, int a, int b);

// How one bike's engine is synthesised.
struct EngineSoundParams {
    std::string table;            // sound table name
    float firings_per_rev = 1.0f;  // 0.5 four-stroke, 1 two-stroke
    float low_torque = -3.5f;      // engine torque heard as load 0
    float high_torque = 3.5f;      // ... and as load 1
    float min_rpm = 1000.0f;
    PipeTaps pipe;
    std::vector<float> bias{0.0f};   // added to the rpm, one per firing in turn
    std::vector<float> scale{1.0f};  // multiplies it, likewise
};
inline constexpr int kMaxBiasValues = 100;

// Built-in tables and the parameter set chosen by bike class: four-stroke
// for a class ending in "f", "fifty" for exactly "50", two-stroke otherwise.
inline constexpr const char kFourStrokeTable[] = "default_four_stroke";
inline constexpr const char kTwoStrokeTable[] = "default_two_stroke";
EngineSoundParams builtin_engine_sound(const char* bike_class);

// Reads a ".braap" file over `params` (the built-in set for the class).
// Lines that match nothing are skipped; a line with a bad value (not finite,
// low torque not below high torque, a pipe that does not fit) is skipped
// with a warning "name:line: ..." appended to `warnings`.
void parse_braap(std::span<const uint8_t> bytes, const std::string& name, EngineSoundParams& params,
                 std::vector<std::string>& warnings);

// The file names a rider's ".braap" is looked for under, in order, from the
// bike's appearance name: the extension replaced, then the part from the last
// "-" replaced. Either may be missing (no extension, no "-").
std::vector<std::string> braap_candidates(const std::string& appearance_name);

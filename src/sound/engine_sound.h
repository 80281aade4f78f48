// Engine sound: every rider's engine is synthesised firing by firing from its
// bike's sound table and streamed into a looping mixer voice.
//
// At each firing one engine cycle is taken from the table's recorded cycles,
// blended bilinearly between the two nearest rows (rpm) and columns (load),
// and stretched to exactly one firing period; the sum goes through the
// exhaust pipe's comb filter (taps reading the voice's own output ring). The
// voice's rate, volume and pan follow the listener each frame: distance,
// Doppler shift and side.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/vec.h"
#include "formats/soundtable.h"

struct SoundTable {
    struct Cell {
        const float* data = nullptr;
        int length = 0;  // samples
        int cycles = 1;
        std::vector<int> remap;
        float rpm = 0, load = 0;
    };
    std::string name;
    int rows = 0, columns = 0;
    std::vector<float> rpm, load;
    std::vector<Cell> cells;  // row-major
    std::vector<std::vector<float>> own_samples;  // for tables built in memory
};

// The table list and the sample cache, kept for the whole run.
struct SoundTables {
    std::vector<std::unique_ptr<SoundTable>> tables;
    std::vector<std::pair<std::string, std::unique_ptr<std::vector<float>>>> samples;
    int files_read = 0;  // table and sample files opened (a second load reads none)
};
SoundTables& sound_tables();

// A table by name: the built-in ones, one already loaded, or read from its
// file (with its samples through the cache). Null, with the message shown,
// when the file or one of its samples cannot be read.
const SoundTable* find_sound_table(const std::string& name);
// A table made from records and samples in memory (the data generator
// calibrates its tables with this); the samples are owned by the table.
std::unique_ptr<SoundTable> make_sound_table(const std::string& name, const SoundTableFile& file,
                                             std::vector<std::vector<float>> cell_samples);

struct EngineSubVoice {
    const float* data = nullptr;
    int length = 0;
    float gain = 0;
    uint32_t position = 0;  // samples x 1024
    uint32_t step = 0;      // samples x 1024 per output sample
};

struct EngineVoice {
    const SoundTable* table = nullptr;
    EngineSoundParams params;
    std::vector<float> ring = std::vector<float>(kSoundRingLength, 0.0f);
    int write_position = 11025;
    double firing_hz = 10;
    uint32_t phase = 0;  // 24-bit fraction of a firing period
    uint32_t phase_step = 0;
    uint32_t cycle = 0;  // firings so far
    float volume_factor = 1.0f;
    float previous_rpm = 1000.0f;
    std::array<EngineSubVoice, 4> sub{};
    int mixer_voice = -1;  // the platform voice, -1 without a driver
};

// Fresh voice fields with these parameters (the table must be set).
void reset_engine_voice(EngineVoice& v, const EngineSoundParams& params, const SoundTable* table);
// Load 0..1 for an engine torque between the voice's low and high torque.
float engine_load(const EngineSoundParams& p, float torque);
// Makes `count` samples into the ring from the write position on, the engine
// going from the previous rpm to `rpm` at `load`. Nothing non-finite gets in.
void synthesise_engine(EngineVoice& v, int count, float rpm, float load);
// Ring values from `start` on as unsigned 8-bit (128 silence).
void engine_voice_bytes(const EngineVoice& v, int start, int count, uint8_t* out);

struct Listener {
    Vec3 position, velocity;
    Vec3 right{1, 0, 0};  // unit
};
struct VoiceEffects {
    int rate = kEngineSoundRate;  // playback rate, Hz
    int volume = 0;               // 0..32767
    int pan = 0;                  // -32767 left .. 32767 right
};
// The listener riding with the camera: its right-hand axis is forward x up,
// its velocity the eye's motion since the last frame, none across a cut
// (another view or camera) or a jump faster than any bike.
struct ListenerTrack {
    bool have_eye = false;
    Vec3 last_eye;
    double last_time = 0;
};
Listener follow_camera(ListenerTrack& track, Vec3 eye, Vec3 forward, Vec3 up, double time, bool cut);

// Distance, Doppler and side for a bike heard by the listener.
VoiceEffects listener_effects(const Listener& l, Vec3 bike_position, Vec3 bike_velocity,
                              double volume, float volume_factor);

// The parameters of a rider's engine sound: the built-in set for the class,
// then the ".braap" found from the appearance name, else the class default
// file. Warnings go to the log.
EngineSoundParams rider_engine_sound(const char* bike_class, const std::string& appearance_name);

// The game's side: a voice per rider, made with the bike and fed each frame.
// Makes the rider's voice (with a platform voice when a driver is open).
void make_engine_voice(EngineVoice& v, const char* bike_class, const std::string& appearance_name);
void release_engine_voice(EngineVoice& v);
// Once per frame: synthesis up to 0.1 s ahead of the play position, then
// the listener effects. Does nothing without a platform voice.
void update_engine_voice(EngineVoice& v, float rpm, float torque, double volume,
                         const Listener& l, Vec3 bike_position, Vec3 bike_velocity);

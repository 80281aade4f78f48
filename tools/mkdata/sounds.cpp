// Engine sounds: for every bike class a sound table of engine cycles from idle
// to the rev limit at three loads, its samples, and the class's ".braap".
//
// We have no recordings, so each engine cycle is modelled per firing: the
// exhaust pulse, the pipe's resonance ringing after it, the engine body's
// lower resonance, and a little mechanical noise. Load raises the level and
// brightens the pulse. Cycles differ slightly (seeded), so a cell holds four
// and some cells play them in a remapped order. Levels are calibrated
// through the game's own synthesis: the loudest cell, pipe echoes and all,
// peaks at just under half of full scale, so a pack of bikes has headroom.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "formats/soundtable.h"
#include "mkdata.h"
#include "sound/engine_sound.h"

namespace {

struct EngineSound {
    const char* bike_class;
    bool four_stroke;
    float idle_rpm, limit_rpm;
    float pipe_hz;   // the exhaust's ringing
    float body_hz;   // the engine and frame
    float pulse_ms;  // how long the bang lasts
    uint32_t seed;
};

constexpr EngineSound kEngines[] = {
    {"50", false, 2000, 12750, 1150, 240, 1.2f, 5001},
    {"125", false, 1800, 12750, 820, 190, 1.6f, 5002},
    {"250", false, 1600, 10500, 560, 150, 2.2f, 5003},
    {"250f", true, 1700, 13250, 420, 130, 2.8f, 5004},
    {"450f", true, 1500, 12000, 300, 95, 3.6f, 5005},
};

constexpr int kRows = 6;
constexpr float kLoads[] = {0.0f, 0.5f, 1.0f};
constexpr int kColumns = 3;
constexpr int kCycles = 4;
// Loudest rms a row may have through the synthesis (full scale 1).
constexpr double kMostRms = 0.075;

constexpr double kTwoPi = 6.283185307179586;

// One cell: kCycles engine cycles at this rpm and load.
std::vector<float> make_cycles(const EngineSound& e, float rpm, float load, std::mt19937& rng) {
    double firing_hz = rpm * (e.four_stroke ? 0.5 : 1.0) / 60.0;
    int n = int(std::lround(kEngineSoundRate / firing_hz));
    std::vector<float> out;
    out.reserve(size_t(n * kCycles));
    double level = 0.35 + 0.65 * load;
    double bright = 0.15 + 0.85 * load;
    for (int c = 0; c < kCycles; ++c) {
        double amp = level * (1.0 + 0.06 * (uniform01(rng) - 0.5));
        double pipe = e.pipe_hz * (1.0 + 0.02 * (uniform01(rng) - 0.5));
        double phase = 0.4 * (uniform01(rng) - 0.5);
        double tau_pulse = e.pulse_ms * 0.001 * (0.8 + 0.4 * load);
        for (int i = 0; i < n; ++i) {
            double t = double(i) / kEngineSoundRate;
            // The bang: a fast rise and a decay, brighter with more load.
            double bang = (1.0 - std::exp(-t / 0.0002)) * std::exp(-t / tau_pulse);
            double pulse = bang * (0.7 + 0.3 * bright * std::sin(kTwoPi * 2.0 * pipe * t));
            double ring = std::exp(-t / (tau_pulse * 3.0)) * std::sin(kTwoPi * pipe * t + phase);
            double body = std::exp(-t / 0.012) * std::sin(kTwoPi * e.body_hz * t);
            double rattle = 0.04 * bright * (uniform01(rng) - 0.5) * std::exp(-t / 0.004);
            double x = amp * (0.55 * pulse + 0.45 * bright * ring + 0.35 * body) + rattle;
            // Each cycle fades out at its end so a firing never starts on a step.
            double fade = std::min(1.0, double(n - i) / (0.08 * n));
            out.push_back(float(x * fade));
        }
    }
    return out;
}

std::string braap_text(const EngineSound& e, const std::string& table) {
    std::string t = strprintf("# Rutline engine sound, %s class\n", e.bike_class);
    t += "soundtable " + table + "\n";
    t += strprintf("minrpm %.0f\n", e.idle_rpm * 0.8f);
    return t;
}

struct CellLevel {
    double peak = 0, rms = 0;
};

// What the game's synthesis makes from each cell of the table, pipe echoes
// and all, once it has settled: row-major like the cells.
std::vector<CellLevel> synthesised_levels(const SoundTable& table, const EngineSoundParams& params) {
    std::vector<CellLevel> levels;
    for (int r = 0; r < table.rows; ++r) {
        for (int c = 0; c < table.columns; ++c) {
            EngineVoice v;
            reset_engine_voice(v, params, &table);
            float rpm = table.rpm[size_t(r)];
            v.previous_rpm = rpm;
            synthesise_engine(v, kEngineSoundRate / 2, rpm, table.load[size_t(c)]);
            int start = v.write_position;
            synthesise_engine(v, kEngineSoundRate / 2, rpm, table.load[size_t(c)]);
            CellLevel l;
            for (int i = 0; i < kEngineSoundRate / 2; ++i) {
                double x = v.ring[size_t((start + i) & (kSoundRingLength - 1))];
                l.peak = std::max(l.peak, std::fabs(x));
                l.rms += x * x;
            }
            l.rms = std::sqrt(l.rms / (kEngineSoundRate / 2));
            levels.push_back(l);
        }
    }
    return levels;
}

// The rms the synthesis makes at one rpm and load once it has settled.
double synthesised_rms(const SoundTable& table, const EngineSoundParams& params, float rpm, float load) {
    EngineVoice v;
    reset_engine_voice(v, params, &table);
    v.previous_rpm = rpm;
    synthesise_engine(v, kEngineSoundRate / 2, rpm, load);
    int start = v.write_position;
    synthesise_engine(v, kEngineSoundRate / 2, rpm, load);
    double sum = 0;
    for (int i = 0; i < kEngineSoundRate / 2; ++i) {
        double x = v.ring[size_t((start + i) & (kSoundRingLength - 1))];
        sum += x * x;
    }
    return std::sqrt(sum / (kEngineSoundRate / 2));
}

}  // namespace

void make_engine_sounds(Output& out) {
    for (const EngineSound& e : kEngines) {
        std::mt19937 rng(e.seed);
        std::string folder = std::string("sound/") + e.bike_class;
        std::string table_name = "@" + folder + ".soundtable";

        SoundTableFile file;
        file.rows = kRows;
        file.columns = kColumns;
        for (int r = 0; r < kRows; ++r)
            file.rpm.push_back(std::round(e.idle_rpm + (e.limit_rpm - e.idle_rpm) * r / (kRows - 1)));
        file.load.assign(kLoads, kLoads + kColumns);
        std::vector<std::vector<float>> samples;
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                SoundTableCell cell;
                cell.cycles = kCycles;
                // Under full load the cycles come round in a shuffled order.
                if (c == kColumns - 1) cell.remap = {0, 2, 1, 3};
                cell.sample = strprintf("@%s/r%dc%d.raw", folder.c_str(), r, c);
                file.cells.push_back(cell);
                samples.push_back(make_cycles(e, file.rpm[size_t(r)], kLoads[c], rng));
            }
        }

        std::string braap = braap_text(e, table_name);
        EngineSoundParams params = builtin_engine_sound(e.bike_class);
        std::vector<std::string> warnings;
        parse_braap({reinterpret_cast<const uint8_t*>(braap.data()), braap.size()}, "generated", params,
                    warnings);
        auto table = make_sound_table(table_name, file, samples);
        std::vector<CellLevel> levels = synthesised_levels(*table, params);
        // One gain for the whole table keeps the loudest peak under half of
        // full scale. Then, along a sweep from idle to the limit at full load,
        // wherever the pipe's resonance lets the rms build up the two rows
        // heard there are brought down, so a pack of 16 at racing distance
        // does not clip. Within a row the loads keep their order.
        double peak = 0;
        for (const CellLevel& l : levels) peak = std::max(peak, l.peak);
        std::vector<double> row_gain(kRows, 0.49 / peak);
        auto apply = [&](std::vector<std::vector<float>>& cells, int row, double factor) {
            for (int c = 0; c < kColumns; ++c)
                for (float& x : cells[size_t(row * kColumns + c)]) x = float(x * factor);
        };
        for (int r = 0; r < kRows; ++r) apply(table->own_samples, r, row_gain[size_t(r)]);
        constexpr int kSweep = 60;
        for (int i = 0; i <= kSweep; ++i) {
            float rpm = e.idle_rpm + (e.limit_rpm - e.idle_rpm) * float(i) / kSweep;
            double rms = synthesised_rms(*table, params, rpm, 1.0f);
            if (rms <= kMostRms) continue;
            int upper = 0;
            while (upper < kRows - 1 && !(file.rpm[size_t(upper)] > rpm)) ++upper;
            double factor = kMostRms / rms;
            for (int r : {std::max(0, upper - 1), upper}) {
                apply(table->own_samples, r, factor);
                row_gain[size_t(r)] *= factor;
                if (upper == 0) break;
            }
        }
        for (int r = 0; r < kRows; ++r) apply(samples, r, row_gain[size_t(r)]);

        std::string text = strprintf("SOUNDTABLE %d %d\n", kRows, kColumns);
        for (float r : file.rpm) text += strprintf("%.0f ", r);
        text += "\n";
        for (float l : file.load) text += strprintf("%.2f ", l);
        text += "\n";
        for (size_t i = 0; i < file.cells.size(); ++i) {
            const SoundTableCell& cell = file.cells[i];
            for (int m : cell.remap) text += strprintf("%d ", m);
            text += strprintf("-1 %d %s\n", cell.cycles, cell.sample.c_str());
            std::vector<uint8_t> bytes;
            for (float x : samples[i]) {
                int v = int(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
                bytes.push_back(uint8_t(v & 0xff));
                bytes.push_back(uint8_t((v >> 8) & 0xff));
            }
            write_data(out, cell.sample.substr(1), bytes.data(), bytes.size());
        }
        write_text(out, table_name.substr(1), text);
        write_text(out, strprintf("default%s.braap", e.bike_class), braap);
    }
    // One model has a sound of its own, found from its skins' base name: the
    // 450f table through a longer pipe and an uneven beat.
    write_text(out, "kx450fv2013.braap",
               "# Rutline engine sound: a big four-stroke with a long header\n"
               "soundtable @sound/450f.soundtable\n"
               "pipe 5.6 1.1 -0.8 0 15\n"
               "minrpm 1200\n"
               "bias 0 40 -25 10\n");
}

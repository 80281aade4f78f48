/*
 * Turns each rider's engine into a stream of samples. find_sound_table loads or builds grids of
 * recorded engine cycles indexed by rpm and load, and caches tables and sample files in the
 * process-wide SoundTables. make_engine_voice picks the parameters and table, resets an
 * EngineVoice and opens a looping platform voice of silence. Each frame, update_engine_voice calls
 * synthesise_engine to fill the voice's own ring just ahead of the play position, converts that
 * span to bytes, writes it at the same ring index into the platform voice and applies
 * listener_effects. During synthesis, a 24-bit phase accumulator decides when fire restarts the
 * four sub-voices on a newly weighted cycle.
 */
#include "sound/engine_sound.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "data/datafile.h"
#include "sim/catalogue.h"
#include "sound/mixer.h"

namespace {

// Wraps ring indexes with a bitwise and, which relies on kSoundRingLength being a power of two;
// the ring and the platform voice both have that length, so one index addresses both.
constexpr int kRingMask = kSoundRingLength - 1;
constexpr double kPhaseOne = 16777216.0;  // 2^24, one firing period
// Keep this far ahead of the play position, and make at most this much a call.
constexpr int kLead = kEngineSoundRate / 10;
constexpr int kMostPerCall = kEngineSoundRate / 5;
constexpr float kMostListenerSpeed = 300.0f;  // ft/s

// Gives the fraction of a firing period advanced per output sample, in units of 2^-24. A firing
// rate one tenth of kEngineSoundRate gives 1677722, so the phase passes 2^24 and fires every tenth
// sample.
uint32_t phase_step_for(double hz) {
    return uint32_t(std::lround(hz / kEngineSoundRate * kPhaseOne));
}

// The built-in waveforms, x = i / 1023 over one 1024-sample cycle.
float four_stroke_wave(double x) {
    double w = 0.5 * (std::fabs(std::sin(3 * M_PI * x + 0.5246)) - 0.5);
    // The decaying burst covers only the first quarter of the cycle: two sine periods under a
    // linear fade that reaches zero at x = 0.25.
    if (x < 0.25) w += std::sin(16 * M_PI * x) * (1 - 4 * x);
    return float(w);
}
float two_stroke_wave(double x) {
    // Only the first quarter sounds, as one sine period under a linear fade; the rest of the cycle
    // is silent.
    return x < 0.25 ? float(std::sin(8 * M_PI * x) * (1 - 4 * x)) : 0.0f;
}

// Builds a one-row, two-column table from a waveform. Load column 0 holds it at a quarter of its
// amplitude and column 1 at full amplitude, so fire's load weight fades between them. With a
// single rpm row, every rpm reads the same pair.
std::unique_ptr<SoundTable> builtin_table(const char* name, float (*wave)(double)) {
    SoundTableFile f;
    f.rows = 1;
    f.columns = 2;
    f.rpm = {0.0f};
    f.load = {0.0f, 1.0f};
    f.cells.resize(2);
    std::vector<std::vector<float>> samples(2, std::vector<float>(1024));
    for (int i = 0; i < 1024; ++i) {
        float w = wave(i / 1023.0);
        samples[0][size_t(i)] = w * 0.25f;
        samples[1][size_t(i)] = w;
    }
    return make_sound_table(name, f, std::move(samples));
}

// Looks the path up by linear search, and otherwise reads and decodes the file. files_read counts
// every attempt, failures included. A failed file is not cached, so the next request reads it
// again.
const std::vector<float>* cached_samples(const std::string& path) {
    SoundTables& st = sound_tables();
    for (auto& [name, data] : st.samples)
        if (name == path) return data.get();
    std::vector<uint8_t> bytes;
    ++st.files_read;
    // Each decoded vector sits behind its own unique_ptr, so the float storage that table cells
    // point into stays in place when st.samples grows.
    auto data = std::make_unique<std::vector<float>>();
    if (!data_read_all(path.c_str(), bytes) || !decode_sound_samples(bytes, *data)) return nullptr;
    if (st.samples.capacity() == 0) st.samples.reserve(16);
    st.samples.emplace_back(path, std::move(data));
    return st.samples.back().second.get();
}

// Loads a table file into a SoundTable whose cells point at cached sample data rather than owning
// it. Any unreadable sample aborts the whole table with a message giving its row and column.
std::unique_ptr<SoundTable> read_table_file(const std::string& name) {
    std::vector<uint8_t> bytes;
    ++sound_tables().files_read;
    SoundTableFile file;
    SoundTableProblem problem;
    if (!data_read_all(name.c_str(), bytes) || !parse_sound_table(bytes, file, problem)) {
        // Only a bad remap entry gets a message with its position; every other failure names the
        // file.
        if (problem.kind == SoundTableProblem::bad_remap)
            show_message("(%d, %d) Bad remap entry", problem.row, problem.column);
        else
            show_message("Error reading '%.512s'", name.c_str());
        return nullptr;
    }
    auto t = std::make_unique<SoundTable>();
    t->name = name;
    t->rows = file.rows;
    t->columns = file.columns;
    t->rpm = file.rpm;
    t->load = file.load;
    t->cells.resize(file.cells.size());
    for (int r = 0; r < file.rows; ++r) {
        for (int c = 0; c < file.columns; ++c) {
            // Cells are row-major: cell (r, c) sits at r × columns + c and takes its row's rpm and
            // its column's load.
            const SoundTableCell& fc = file.cells[size_t(r * file.columns + c)];
            const std::vector<float>* data = cached_samples(fc.sample);
            if (!data) {
                show_message("(%d, %d) Error reading '%.512s'", r, c, fc.sample.c_str());
                return nullptr;
            }
            SoundTable::Cell& cell = t->cells[size_t(r * file.columns + c)];
            cell.data = data->data();
            cell.length = int(data->size());
            cell.cycles = fc.cycles;
            cell.remap = fc.remap;
            cell.rpm = file.rpm[size_t(r)];
            cell.load = file.load[size_t(c)];
        }
    }
    return t;
}

// The pair of entries around x in an increasing list, and the weight of the second.
void bracket(const std::vector<float>& at, float x, int& i0, int& i1, float& w) {
    // Scans for the first entry greater than x and takes the one before it, clamping both to the
    // list. With {1000, 3000, 5000}, x = 2000 gives 0, 1 and w = 0.5, and x = 3000 gives 1, 2 and
    // w = 0. An x outside the list gives the end entry twice with w = 1. The list must not be
    // empty.
    int n = int(at.size());
    int i = 0;
    while (i < n && !(at[size_t(i)] > x)) ++i;
    i0 = std::clamp(i - 1, 0, n - 1);
    i1 = std::clamp(i, 0, n - 1);
    if (i0 == i1) {
        w = 1.0f;
    } else {
        w = std::clamp((x - at[size_t(i0)]) / (at[size_t(i1)] - at[size_t(i0)]), 0.0f, 1.0f);
    }
}

// One firing, `fraction` of the way through this call's rpm change.
void fire(EngineVoice& v, float rpm_from, float rpm_to, double fraction, float load) {
    const EngineSoundParams& p = v.params;
    const SoundTable& t = *v.table;
    // The firing count selects entries of scale and bias, and of each cell's remap, by modulo, so
    // a pattern of uneven firings repeats. reset_engine_voice keeps scale and bias non-empty for
    // this.
    uint32_t c = v.cycle;
    // The rpm at this firing, interpolated across the call: fraction 0.5 between 2000 and 4000
    // gives 3000.
    float rpm = float(rpm_from + (rpm_to - rpm_from) * fraction);
    float shaped = p.scale[c % p.scale.size()] * (p.bias[c % p.bias.size()] + rpm);
    float d = std::max(p.min_rpm, shaped);
    // A non-finite result falls back to min_rpm, or to 1000 when min_rpm is not finite either.
    if (!std::isfinite(d)) d = std::isfinite(p.min_rpm) ? p.min_rpm : 1000.0f;
    int r0, r1, c0, c1;
    float u, w;
    bracket(t.rpm, d, r0, r1, u);
    bracket(t.load, load, c0, c1, w);
    // Never above half the synthesis rate: faster firings would only alias,
    // and the step arithmetic stays inside 32 bits.
    v.firing_hz = std::clamp(double(d) * p.firings_per_rev / 60.0, 5.0, kEngineSoundRate / 2.0);
    // firing_hz above is d × firings_per_rev / 60; for example, 6000 rpm at 0.5 firings per
    // revolution gives 50 Hz. The phase step follows it, so the next firing lands one period
    // later.
    v.phase_step = phase_step_for(v.firing_hz);
    const int rows[4] = {r0, r1, r0, r1};
    const int cols[4] = {c0, c0, c1, c1};
    // Bilinear weights for the four surrounding cells, summing to 1: u = 0.25 and w = 0.5 give
    // 0.375, 0.125, 0.375 and 0.125.
    const float gains[4] = {(1 - u) * (1 - w), u * (1 - w), (1 - u) * w, u * w};
    for (int k = 0; k < 4; ++k) {
        const SoundTable::Cell& cell = t.cells[size_t(rows[k] * t.columns + cols[k])];
        EngineSubVoice& s = v.sub[size_t(k)];
        // The recorded cycle to play is the firing count, or the cell's remap entry for it, taken
        // modulo the cell's cycle count, which must be positive.
        uint32_t e = cell.remap.empty() ? c : uint32_t(cell.remap[c % cell.remap.size()]);
        double per_cycle = double(cell.length) / cell.cycles;
        s.data = cell.data;
        s.length = cell.length;
        s.gain = gains[k];
        // Position and step are in 1/1024 samples, and the step stretches one recorded cycle over
        // one firing period. A 441-sample cycle with a firing period of 441 output samples gives a
        // step of 1024, one recorded sample per output sample.
        s.position = uint32_t(std::floor(per_cycle * (e % uint32_t(cell.cycles)))) * 1024u;
        s.step = uint32_t(std::floor(v.firing_hz / kEngineSoundRate * per_cycle * 1024.0));
    }
    ++v.cycle;
}

void start_sub_voices(EngineVoice& v) {
    // Before the first firing, all four sub-voices sit on the first cell with zero gain and zero
    // step, adding silence. The table needs at least one cell.
    const SoundTable::Cell& first = v.table->cells[0];
    for (EngineSubVoice& s : v.sub) s = EngineSubVoice{first.data, first.length, 0.0f, 0, 0};
}

}  // namespace

// Created on the first call and kept until exit; nothing in this file removes entries, so table
// and sample pointers handed out are not invalidated here.
SoundTables& sound_tables() {
    static SoundTables tables;
    return tables;
}

std::unique_ptr<SoundTable> make_sound_table(const std::string& name, const SoundTableFile& file,
                                             std::vector<std::vector<float>> cell_samples) {
    auto t = std::make_unique<SoundTable>();
    t->name = name;
    t->rows = file.rows;
    t->columns = file.columns;
    t->rpm = file.rpm;
    t->load = file.load;
    // Unlike read_table_file, this table owns its samples. own_samples is filled before the cell
    // pointers are taken, and the table lives on the heap, so moving the unique_ptr keeps those
    // pointers valid. cell_samples needs one vector per cell in row-major order; cells beyond
    // those in file.cells keep the default cycles and remap.
    t->own_samples = std::move(cell_samples);
    t->cells.resize(size_t(file.rows * file.columns));
    for (size_t i = 0; i < t->cells.size(); ++i) {
        SoundTable::Cell& cell = t->cells[i];
        const std::vector<float>& s = t->own_samples[i];
        cell.data = s.data();
        cell.length = int(s.size());
        if (i < file.cells.size()) {
            cell.cycles = file.cells[i].cycles;
            cell.remap = file.cells[i].remap;
        }
        cell.rpm = file.rpm[i / size_t(file.columns)];
        cell.load = file.load[i % size_t(file.columns)];
    }
    return t;
}

const SoundTable* find_sound_table(const std::string& name) {
    SoundTables& st = sound_tables();
    // The two built-in tables are added on the first lookup, so they are found before any file is
    // tried.
    if (st.tables.empty()) {
        st.tables.push_back(builtin_table(kFourStrokeTable, four_stroke_wave));
        st.tables.push_back(builtin_table(kTwoStrokeTable, two_stroke_wave));
    }
    for (auto& t : st.tables)
        if (t->name == name) return t.get();
    // A failed load is not remembered: each later lookup of the name reads the file and shows its
    // message again.
    std::unique_ptr<SoundTable> t = read_table_file(name);
    if (!t) return nullptr;
    st.tables.push_back(std::move(t));
    return st.tables.back().get();
}

void reset_engine_voice(EngineVoice& v, const EngineSoundParams& params, const SoundTable* table) {
    // The platform voice index survives the reset, so an open mixer voice is not lost; every other
    // field returns to its default.
    int keep = v.mixer_voice;
    v = EngineVoice{};
    v.mixer_voice = keep;
    v.params = params;
    // Empty bias or scale lists get identity entries, so fire's modulo never divides by zero.
    if (v.params.bias.empty()) v.params.bias.push_back(0.0f);
    if (v.params.scale.empty()) v.params.scale.push_back(1.0f);
    v.table = table;
    // The phase step comes from the default firing rate until the first firing sets a real one.
    v.phase_step = phase_step_for(v.firing_hz);
    start_sub_voices(v);
}

float engine_load(const EngineSoundParams& p, float torque) {
    float span = p.high_torque - p.low_torque;
    // A non-finite torque, or a span that is zero, negative or NaN, gives load 0. Otherwise, low
    // 10 and high 50 with torque 30 give 0.5, and values outside the span clamp to 0 or 1.
    if (!std::isfinite(torque) || !(span > 0)) return 0.0f;
    return std::clamp((torque - p.low_torque) / span, 0.0f, 1.0f);
}

void synthesise_engine(EngineVoice& v, int count, float rpm, float load) {
    if (!v.table || count <= 0) return;
    if (!std::isfinite(rpm)) rpm = 0.0f;
    if (!std::isfinite(load)) load = 0.0f;
    // Each call ramps from the rpm the previous call ended on, so an rpm change between frames is
    // spread over the call's firings rather than jumping.
    float from = std::isfinite(v.previous_rpm) ? v.previous_rpm : rpm;
    const PipeTaps& pipe = v.params.pipe;
    for (int k = 0; k < count; ++k) {
        float sum = 0.0f;
        // Exhaust comb filter: each tap adds a scaled earlier output, read back from the ring at
        // delay samples behind the write position.
        for (int t = 0; t < kPipeTaps; ++t)
            sum += pipe.gain[t] * v.ring[size_t((v.write_position - pipe.delay[t]) & kRingMask)];
        for (EngineSubVoice& s : v.sub) {
            uint32_t i = s.position >> 10;
            // Past the end of its cycle a sub-voice is silent until the next
            // firing starts it again.
            if (i < uint32_t(s.length)) {
                sum += s.gain * s.data[i];
                s.position += s.step;
            }
        }
        // Clamping to ±16 before storing keeps the feedback taps from growing without bound.
        v.ring[size_t(v.write_position)] = std::clamp(sum, -16.0f, 16.0f);
        v.phase += v.phase_step;
        // firing_hz is capped at half the rate, so the step never exceeds 2^23 and at most one
        // firing happens per sample. The sample just stored does not include the new firing, which
        // sounds from the next sample on.
        if (v.phase > 0xFFFFFFu) {
            fire(v, from, rpm, double(k) / count, load);
            v.phase -= 0x1000000u;
        }
        v.write_position = (v.write_position + 1) & kRingMask;
    }
    v.previous_rpm = rpm;
}

void engine_voice_bytes(const EngineVoice& v, int start, int count, uint8_t* out) {
    for (int i = 0; i < count; ++i) {
        float x = v.ring[size_t((start + i) & kRingMask)];
        // Centred on 128, the mixer's silence.
        long b = std::lround(x * 127.0f) + 128;
        // Values beyond ±1 saturate: 0.5 gives lround(63.5) + 128 = 192, and 2.0 clamps to 255.
        out[i] = uint8_t(std::clamp(b, 0L, 255L));
    }
}

Listener follow_camera(ListenerTrack& track, Vec3 eye, Vec3 forward, Vec3 up, double time, bool cut) {
    Listener l;
    Vec3 right = cross(forward, up);
    float len = length(right);
    // A forward parallel to up gives a zero cross product, and the right axis then falls back to x
    // instead of dividing by zero.
    l.right = len > 0 && std::isfinite(len) ? right * (1.0f / len) : Vec3{1, 0, 0};
    l.position = eye;
    double dt = time - track.last_time;
    // Velocity is estimated only from a previous eye in the same view with a positive time step;
    // otherwise it keeps its default.
    if (track.have_eye && !cut && dt > 0) {
        Vec3 v = (eye - track.last_eye) * float(1.0 / dt);
        // Faster than any bike: the camera was moved, not carried.
        if (length(v) < kMostListenerSpeed) l.velocity = v;
    }
    // The track is updated even on a cut, so the next frame measures from this eye.
    track.have_eye = true;
    track.last_eye = eye;
    track.last_time = time;
    return l;
}

VoiceEffects listener_effects(const Listener& l, Vec3 bike_position, Vec3 bike_velocity,
                              double volume, float volume_factor) {
    VoiceEffects fx;
    Vec3 d = bike_position - l.position;
    float d2 = dot(d, d);
    float dist = std::sqrt(d2);
    // Any non-finite distance, volume or velocity returns the defaults: volume 0, the plain
    // synthesis rate and centre pan.
    if (!std::isfinite(dist) || !std::isfinite(volume) || !std::isfinite(dot(bike_velocity, bike_velocity)) ||
        !std::isfinite(dot(l.velocity, l.velocity)))
        return fx;
    // Full loudness within 1 ft, then scaled by 1 / (1 + (dist − 1) / 48): half at 49 ft and a
    // third at 97 ft.
    double loud = volume * volume_factor * 32767.0 / std::max(1.0, 1.0 + (dist - 1.0) / 48.0);
    fx.volume = int(std::min(32767.0, std::max(0.0, loud)));
    double ratio = 1.0;
    // Doppler ratio (1 − v_listener·u / c) / (1 − v_bike·u / c), with u pointing from bike to
    // listener: a bike moving toward the listener shrinks the denominator and raises the pitch.
    // Closer than 1/32 ft there is no direction, and the ratio stays 1.
    if (d2 >= 1.0f / 1024.0f) {
        Vec3 u = d * (-1.0f / dist);  // from the bike to the listener
        double den = 1.0 - dot(bike_velocity, u) / kSpeedOfSound;
        double num = 1.0 - dot(l.velocity, u) / kSpeedOfSound;
        ratio = 8.0 * den >= num ? num / den : 0.125;
    }
    // The rate stays within 100 to 1000000 Hz, inside the range mixer_set_rate accepts.
    fx.rate = int(std::clamp(kEngineSoundRate * ratio, 100.0, 1000000.0));
    // Positive towards the listener's right: a bike on the right is heard there.
    if (dist >= 1.0f / 32.0f) {
        // side is the cosine between the bike's direction and the listener's right axis.
        double side = dot(d, l.right) / dist;
        fx.pan = int(std::clamp(side, -1.0, 1.0) * 32767.0);
    }
    return fx;
}

EngineSoundParams rider_engine_sound(const char* bike_class, const std::string& appearance_name) {
    // The built-in set supplies every value a file leaves out. The first candidate that reads is
    // parsed over it and its warnings are logged, and no later candidate is tried even if parsing
    // warned. The class default is tried last.
    EngineSoundParams p = builtin_engine_sound(bike_class);
    std::vector<std::string> names = braap_candidates(appearance_name);
    if (const char* def = default_sound_table(bike_class)) names.emplace_back(def);
    for (const std::string& name : names) {
        std::vector<uint8_t> bytes;
        if (!data_read_all(name.c_str(), bytes)) continue;
        std::vector<std::string> warnings;
        parse_braap(bytes, name, p, warnings);
        for (const std::string& w : warnings) log_printf("%s\n", w.c_str());
        break;
    }
    return p;
}

void make_engine_voice(EngineVoice& v, const char* bike_class, const std::string& appearance_name) {
    // Any previous platform voice is freed first, so a rider never holds two.
    release_engine_voice(v);
    EngineSoundParams p = rider_engine_sound(bike_class, appearance_name);
    const SoundTable* table = find_sound_table(p.table);
    // A table that fails to load leaves the rider on its built-in one.
    if (!table) table = find_sound_table(builtin_engine_sound(bike_class).table);
    reset_engine_voice(v, p, table);
    const AudioDriver* d = sound_device().driver;
    if (!d) return;
    // The platform voice starts as a ring of 128s, silence in unsigned 8-bit, at volume 0 until
    // the first update applies listener effects. Its length equals the synthesis ring, so their
    // indexes match.
    std::vector<uint8_t> silence(kSoundRingLength, 128);
    v.mixer_voice = d->create_voice(kSoundRingLength, silence.data(), kEngineSoundRate);
    // If the driver cannot make a voice, the index stays negative and update_engine_voice does
    // nothing.
    if (v.mixer_voice < 0) return;
    d->set_looping(v.mixer_voice, true);
    d->set_volume(v.mixer_voice, 0);
    d->play(v.mixer_voice);
}

void release_engine_voice(EngineVoice& v) {
    const AudioDriver* d = sound_device().driver;
    if (d && v.mixer_voice >= 0) d->free_voice(v.mixer_voice);
    v.mixer_voice = -1;
}

void update_engine_voice(EngineVoice& v, float rpm, float torque, double volume,
                         const Listener& l, Vec3 bike_position, Vec3 bike_velocity) {
    const AudioDriver* d = sound_device().driver;
    if (!d || v.mixer_voice < 0 || !v.table) return;
    int played = d->position(v.mixer_voice);
    if (played < 0) return;
    // Counts the samples needed to bring the write position kLead ahead of play, wrapped round the
    // ring and capped per call. With played 1000, write position 1500 and a lead of 2205, this
    // gives 1705.
    int count = std::min(kMostPerCall, (played - v.write_position + kLead) & kRingMask);
    if (count > 0) {
        // start is taken before synthesis advances write_position, so exactly the new span is
        // converted and written at the same index in the platform voice.
        int start = v.write_position;
        synthesise_engine(v, count, rpm, engine_load(v.params, torque));
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        engine_voice_bytes(v, start, count, bytes.data());
        d->write(v.mixer_voice, start, bytes.data(), count);
    }
    // Effects are applied every frame, even when no new samples were needed.
    VoiceEffects fx = listener_effects(l, bike_position, bike_velocity, volume, v.volume_factor);
    d->set_rate(v.mixer_voice, fx.rate);
    d->set_volume(v.mixer_voice, fx.volume);
    d->set_pan(v.mixer_voice, fx.pan);
}

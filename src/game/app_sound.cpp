/*
 * Runs the game's engine sound and its optional sound-track recording, all through the one
 * GameSound that game_sound() holds. At start-up the game opens either a recording file with the
 * read-back device, or the output device. Each frame the main loop feeds every heard rider; the
 * first feed of the frame moves the listener to the camera. finish_engine_sounds then releases
 * voices nobody fed and re-arms the listener for the next frame. After each simulation tick
 * record_tick_sound appends one tick of read-back samples. At shutdown a ".wav" recording gets its
 * real sizes written into its header.
 */
#include "game/app_sound.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "data/datafile.h"
#include "game/app.h"
#include "game/app_race.h"
#include "render/render.h"
#include "sim/engine.h"
#include "sim/world.h"
#include "sound/engine_sound.h"
#include "sound/mixer.h"

namespace {

// The recording: 88320 samples a second, one tick (690 samples) at a time.
constexpr int kRecordRate = 88320;
// 88320 / 690 = 128 ticks a second, so each tick adds exactly one fragment.
constexpr int kRecordTick = 690;

// One slot's engine voice: `bike` and `appearance` record what the voice was made for, so a change
// of either remakes it; `fed` marks that it was updated this frame.
struct RiderVoice {
    EngineVoice voice;
    const BikeState* bike = nullptr;  // the bike it was made for (compared, never read)
    std::string appearance;
    bool fed = false;
};

struct GameSound {
    // Made when a slot's bike is first heard: a voice carries its output ring.
    std::vector<std::unique_ptr<RiderVoice>> riders = std::vector<std::unique_ptr<RiderVoice>>(kRiderSlots);
    DataStream* record = nullptr;
    std::string record_name;
    bool record_wav = false;
    long recorded_samples = 0;
    // The listener: where the camera was last frame, and when.
    Listener listener;
    ListenerTrack track;
    int last_view_mode = -1, last_viewed_slot = -1, last_trackside = -2;
    bool listener_due = true;  // once a frame, before the first rider
};
GameSound& game_sound() {
    static GameSound s;
    return s;
}

// Exact and case-sensitive: "race.WAV" is recorded as raw samples without a header.
bool ends_with(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Little-endian, as RIFF stores its numbers: 0x01020304 becomes 04 03 02 01.
void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A 16-bit mono PCM header for `samples` samples.
void wav_header(uint8_t h[44], uint32_t samples) {
    // One second, 88320 samples, gives 176640 data bytes and a RIFF size of 36 + 176640 = 176676:
    // the 44-byte header minus the 8 bytes of "RIFF" and its size field.
    uint32_t bytes = samples * 2;
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, 36 + bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    h[20] = 1, h[21] = 0;  // PCM
    h[22] = 1, h[23] = 0;  // mono
    put_u32(h + 24, kRecordRate);
    put_u32(h + 28, kRecordRate * 2);
    h[32] = 2, h[33] = 0;   // bytes a frame
    h[34] = 16, h[35] = 0;  // bits a sample
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, bytes);
}

void stop_recording(bool failed) {
    GameSound& g = game_sound();
    if (!g.record) return;
    // The failure path shows a message and returns without writing the header.
    if (failed) {
        // What was written stays out of the way: the old file, if any, is kept.
        data_abandon(g.record);
        g.record = nullptr;
        show_message("Can't write the sound recording '%.512s'", g.record_name.c_str());
        return;
    }
    bool ok = true;
    // The header written at the start held zero sizes; going back to byte 0 replaces it with the
    // final sample count.
    if (g.record_wav) {
        uint8_t h[44];
        wav_header(h, uint32_t(g.recorded_samples));
        FILE* f = data_stdio(g.record);
        ok = f && std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(h, 1, 44, f) == 44;
    }
    // The close comes before `&& ok`, so it runs even when the header write failed.
    ok = data_close_checked(g.record) && ok;
    g.record = nullptr;
    if (!ok)
        show_message("Can't write the sound recording '%.512s'", g.record_name.c_str());
    else
        log_printf("Recorded %ld samples of sound (%ld ticks) to '%s'\n", g.recorded_samples,
                   g.recorded_samples / kRecordTick, g.record_name.c_str());
}

// The camera as a listener; a change of view, rider or trackside camera is
// a cut, across which the listener has no velocity.
void update_listener(AppState& app) {
    GameSound& g = game_sound();
    const ViewCamera& cam = render_stats().camera;
    // Any change of view mode, viewed slot or trackside camera since the last update is a cut.
    bool cut = app.view_mode != g.last_view_mode || app.viewed_slot != g.last_viewed_slot ||
               app.trackside_camera != g.last_trackside;
    g.listener = follow_camera(g.track, cam.eye, cam.forward, cam.up, app.clock.total_time, cut);
    g.last_view_mode = app.view_mode;
    g.last_viewed_slot = app.viewed_slot;
    g.last_trackside = app.trackside_camera;
}

}  // namespace

void open_game_audio(AppState& app) {
    GameSound& g = game_sound();
    const std::string& name = app.options.record_audio;
    if (!name.empty()) {
        g.record = data_open(name.c_str(), "wb");
        // If the file cannot be opened, the output device is tried as if no recording had been
        // asked for.
        if (!g.record) {
            show_message("Can't open the sound recording '%.512s'", name.c_str());
        } else {
            g.record_name = name;
            g.record_wav = ends_with(name, ".wav");
            g.recorded_samples = 0;
            uint8_t h[44];
            wav_header(h, 0);  // sizes are filled in at the end
            // A name that does not end in ".wav" gets headerless 16-bit samples.
            if (g.record_wav && data_write(g.record, h, 44) != 44) stop_recording(true);
            // `g.record` is null here when the header write already stopped the recording. A
            // recording that fails after opening leaves the game silent, because of the return.
            if (g.record && !open_readback_audio(kRecordRate, kRecordTick)) stop_recording(true);
            return;
        }
    }
    if (!app.options.sound_off) open_audio();
}

void feed_engine_sound(AppState& app, int slot, double gain) {
    (void)app;
    // Slots outside 0..159 and a closed device are ignored.
    if (!audio_open() || slot < 0 || slot >= kRiderSlots) return;
    GameSound& g = game_sound();
    if (g.listener_due) {
        update_listener(app);
        g.listener_due = false;
    }
    BikeState* bike = race_slot_bike(slot);
    // Without a frame body there is no position or velocity to place the sound at.
    if (!bike || !bike->body[kFrameBody]) return;
    if (!g.riders[size_t(slot)]) g.riders[size_t(slot)] = std::make_unique<RiderVoice>();
    RiderVoice& r = *g.riders[size_t(slot)];
    const RaceSlot& rs = race_state().slots[slot];
    // Slot texture first, then the model's bike texture, else empty.
    std::string appearance = !rs.bike_texture.empty() ? rs.bike_texture
                             : bike->model.files.bike_texture ? bike->model.files.bike_texture
                                                              : "";
    // A voice is also remade after finish_engine_sounds released it, which leaves mixer_voice
    // below 0.
    if (r.bike != bike || r.appearance != appearance || r.voice.mixer_voice < 0) {
        make_engine_voice(r.voice, bike->model.bike_class, appearance);
        r.bike = bike;
        r.appearance = appearance;
    }
    r.fed = true;
    const EngineState& e = bike->engine;
    // Replayed riders have no engine of their own running: their sound takes
    // the table torque at their recorded throttle.
    float torque = race_state().sim.slots[size_t(slot)].kind == kRiderReplayed
                       ? table_torque(bike->model, e.speed, bike->inputs.throttle)
                       : e.torque;
    update_engine_voice(r.voice, engine_rpm(e), torque, gain, g.listener,
                        body_position(bike->body[kFrameBody]), body_velocity(bike->body[kFrameBody]));
}

void finish_engine_sounds(AppState& app) {
    (void)app;
    GameSound& g = game_sound();
    for (auto& r : g.riders) {
        if (!r) continue;
        // A rider not fed this frame loses its mixer voice. Clearing `bike` makes its next feed
        // build a new voice.
        if (!r->fed && r->voice.mixer_voice >= 0) {
            release_engine_voice(r->voice);
            r->bike = nullptr;
        }
        r->fed = false;
    }
    g.listener_due = true;
    if (const AudioDriver* d = sound_device().driver) d->update();
}

void record_tick_sound(AppState& app) {
    (void)app;
    GameSound& g = game_sound();
    if (!g.record) return;
    int16_t samples[kRecordTick];
    // When no fragment is ready, the tick is left out and the sample count stays as it was.
    if (!read_back_fragment(samples)) return;
    uint8_t bytes[2 * kRecordTick];
    for (int i = 0; i < kRecordTick; ++i) {
        // Low byte first, WAV's 16-bit order: -2 (0xFFFE) is written as FE FF.
        bytes[2 * i] = uint8_t(uint16_t(samples[i]) & 0xff);
        bytes[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
    }
    if (data_write(g.record, bytes, sizeof bytes) != sizeof bytes) {
        stop_recording(true);
        return;
    }
    g.recorded_samples += kRecordTick;
}

void close_game_audio(AppState& app) {
    (void)app;
    GameSound& g = game_sound();
    for (auto& r : g.riders) {
        // Voices go first, then the device, and the recording is finished last.
        if (r) release_engine_voice(r->voice);
        r.reset();
    }
    if (audio_open()) close_audio();
    stop_recording(false);
}

bool set_rider_pipe(int slot, float length, float second, float gain, int first, int last) {
    if (slot < 0 || slot >= kRiderSlots) return false;
    RiderVoice* r = game_sound().riders[size_t(slot)].get();
    // A slot has no voice until its bike has been fed once.
    if (!r) return false;
    return apply_pipe(r->voice.params.pipe, length, second, gain, first, last);
}

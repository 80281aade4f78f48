// The audio drivers: SDL2 output streamed from an audio thread of our own,
// and readback, which mixes into memory when asked (recording a ride's sound).
// Both share the voice operations, which take the mixer's mutex.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/log.h"
#include "sound/mixer.h"

namespace {

// SDL output state shared by sdl_open, the output thread and sdl_close. Only stop is atomic: the
// other fields are written before the thread starts and reset after it is joined.
struct OutputThread {
    SDL_AudioDeviceID device = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    int fragment = 0;   // samples per fragment (1/64 s)
    int mixahead = 1;   // fragments kept queued
    int sides = 1;
    // Set only when this code started the SDL audio subsystem, so sdl_close quits the subsystem
    // only then.
    bool sdl_audio_started = false;
};
OutputThread g_out;

// --- Voice operations (both drivers) ----------------------------------------

using Lock = std::lock_guard<std::mutex>;
// Both drivers use the single sound device's mixer and mutex.
Mixer& mix() { return sound_device().mixer; }
std::mutex& mutex() { return sound_device().mutex; }

int op_create(int length, const uint8_t* data, int rate) {
    Lock l(mutex());
    return mixer_create_voice(mix(), length, data, rate);
}
int op_duplicate(int voice) {
    Lock l(mutex());
    return mixer_duplicate_voice(mix(), voice);
}
void op_free(int voice) {
    Lock l(mutex());
    mixer_free_voice(mix(), voice);
}
void op_play(int voice) {
    Lock l(mutex());
    mixer_play(mix(), voice);
}
void op_stop(int voice) {
    Lock l(mutex());
    mixer_stop(mix(), voice);
}
void op_rate(int voice, int rate) {
    Lock l(mutex());
    mixer_set_rate(mix(), voice, rate);
}
void op_volume(int voice, int volume) {
    Lock l(mutex());
    mixer_set_volume(mix(), voice, volume);
}
void op_pan(int voice, int pan) {
    Lock l(mutex());
    mixer_set_pan(mix(), voice, pan);
}
void op_looping(int voice, bool looping) {
    Lock l(mutex());
    mixer_set_looping(mix(), voice, looping);
}
int op_position(int voice) {
    Lock l(mutex());
    return mixer_position(mix(), voice);
}
void op_write(int voice, int position, const uint8_t* data, int count) {
    Lock l(mutex());
    mixer_write(mix(), voice, position, data, count);
}
// There is no per-update work: the output thread mixes on its own, and readback mixes when asked.
void op_update() {}

// --- SDL2 output ---------------------------------------------------------------

void output_thread() {
    log_printf("Audio thread begin\n");
    OutputThread& o = g_out;
    // One byte per sample per side, matching AUDIO_U8.
    std::vector<uint8_t> bytes(size_t(o.fragment * o.sides));
    // Queue limit in bytes. At rate 22050 a fragment is 344 samples, or 688 bytes in stereo, so a
    // mix-ahead of 3 allows 2064 bytes.
    const Uint32 ahead = Uint32(o.mixahead) * Uint32(bytes.size());
    long fragments = 0;
    while (!o.stop.load()) {
        ++fragments;
        {
            // Mixing and conversion happen under the mixer's mutex, so voice operations from other
            // threads cannot change voices mid-mix. Queuing happens after the lock is released.
            Lock l(mutex());
            mixer_mix(mix(), o.fragment);
            mixer_to_u8(mix(), o.fragment, bytes.data());
        }
        if (SDL_QueueAudio(o.device, bytes.data(), Uint32(bytes.size())) != 0)
            log_printf("Audio thread: Write error\n");
        // Keep mix-ahead fragments queued: wait, polling, until the device
        // has played down to that.
        int waited = 0;
        while (!o.stop.load() && SDL_GetQueuedAudioSize(o.device) > ahead) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            waited += 15;
            // After about a second without the queue draining, the queue is cleared and the wait
            // begins again.
            if (waited >= 1000) {
                // The device stopped taking samples: drop what waits and go on.
                SDL_ClearQueuedAudio(o.device);
                log_printf("Audio thread: Timeout on fragment %ld\n", fragments);
                waited = 0;
            }
        }
    }
    log_printf("Audio thread end\n");
}

void sdl_close();

bool sdl_open() {
    log_printf("Opening waveOut audio...\n");
    // A second open is refused while any driver is active.
    if (sound_device().driver) {
        log_printf("Audio already open\n");
        return false;
    }
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            log_printf("No audio device\n");
            return false;
        }
        g_out.sdl_audio_started = true;
    }
    // The device name is used only for the log. The driver name stands in when no device is
    // listed.
    const char* name = SDL_GetNumAudioDevices(0) > 0 ? SDL_GetAudioDeviceName(0, 0) : nullptr;
    if (!name) name = SDL_GetCurrentAudioDriver();
    if (!name) {
        log_printf("No audio device\n");
        sdl_close();
        return false;
    }
    log_printf("Found a %s\n", name);
    int rate = std::clamp(option_number("sound-rate", 22050), 4000, 192000);
    int channels = option_number("sound-channels", 16);
    int mixahead = mixahead_fragments(option_number("sound-mixahead", 125));
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = 2;
    // About 1/64 s per device buffer, limited to 64..4096 samples.
    want.samples = Uint16(std::clamp(rate / 64, 64, 4096));
    // Stereo when the device has it; SDL converts the rate if it must.
    g_out.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (!g_out.device) {
        log_printf("Can't open waveOut\n");
        sdl_close();
        return false;
    }
    // Mono unless the device gave at least two channels.
    g_out.sides = have.channels >= 2 ? 2 : 1;
    // Fragments use the requested rate, since SDL converts to the device's rate: 22050 / 64 = 344.
    g_out.fragment = std::max(1, rate / 64);
    g_out.mixahead = mixahead;
    log_printf("Waveout rate: %d\n", rate);
    log_printf("Waveout channels: %d\n", channels);
    // Logged in milliseconds at 64 fragments per second: 8 fragments give 125.
    log_printf("Waveout mixahead: %d\n", mixahead * 1000 / 64);
    {
        Lock l(mutex());
        // The mixer is set up before the thread starts, so the first mix already uses this rate
        // and layout.
        mixer_init(mix(), rate, g_out.sides == 2, channels);
    }
    sound_device().driver = &kSdlAudioDriver;
    g_out.stop = false;
    try {
        // std::thread throws when it cannot start, and sdl_close then undoes the opening.
        g_out.thread = std::thread(output_thread);
    } catch (...) {
        log_printf("Can't create thread\n");
        sdl_close();
        return false;
    }
    // Unpausing starts playback of whatever has been queued.
    SDL_PauseAudioDevice(g_out.device, 0);
    log_printf("Audio opened!\n");
    return true;
}

void sdl_close() {
    // The thread is joined before the device closes, so it never queues into a closed device.
    if (g_out.thread.joinable()) {
        g_out.stop = true;
        g_out.thread.join();
    }
    if (g_out.device) {
        SDL_ClearQueuedAudio(g_out.device);
        SDL_CloseAudioDevice(g_out.device);
        g_out.device = 0;
    }
    if (g_out.sdl_audio_started) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        g_out.sdl_audio_started = false;
    }
    Lock l(mutex());
    // The mixer goes back to 22050 mono with 16, and the driver is cleared so audio can be opened
    // again.
    mixer_init(mix(), 22050, false, 16);
    sound_device().driver = nullptr;
}

// --- Readback ---------------------------------------------------------------------

bool readback_open() { return false; }  // opened with its parameters below
void readback_close() {
    Lock l(mutex());
    mixer_init(mix(), 22050, false, 16);
    sound_device().driver = nullptr;
    // A zero fragment leaves nothing for a later readback to mix.
    sound_device().fragment = 0;
}

}  // namespace

const AudioDriver kSdlAudioDriver = {
    "waveout", sdl_open, sdl_close, op_update, op_create, op_duplicate, op_free, op_play,
    op_stop,   op_rate,  op_volume, op_pan,    op_looping, op_position, op_write};

const AudioDriver kReadbackAudioDriver = {
    "readback", readback_open, readback_close, op_update,  op_create,   op_duplicate, op_free, op_play,
    op_stop,    op_rate,       op_volume,      op_pan,     op_looping,  op_position,  op_write};

SoundDevice& sound_device() {
    static SoundDevice device;
    return device;
}

namespace {
// What the fatal path runs: the device must not keep playing a dead process.
void fatal_close_audio() { close_audio(); }
}  // namespace

bool open_audio() {
    // The SDL driver is tried only when the "waveout" option is on (default 1). The fatal-path
    // close is registered only after a successful open.
    if (option_flag("waveout", 1) && kSdlAudioDriver.open()) {
        add_fatal_close(fatal_close_audio);
        return true;
    }
    return false;
}

bool open_readback_audio(int rate, int fragment, bool stereo) {
    log_printf("Opening readback audio...\n");
    SoundDevice& d = sound_device();
    if (d.driver) {
        log_printf("Audio already open\n");
        return false;
    }
    // The rate and fragment must be positive, and the fragment at most 1048576 samples.
    if (rate <= 0 || fragment <= 0 || fragment > (1 << 20)) {
        log_printf("Malloc failed\n");
        return false;
    }
    {
        // These are set under the lock so a concurrent read_back_fragment sees a consistent mixer,
        // fragment and driver.
        Lock l(d.mutex);
        mixer_init(d.mixer, rate, stereo, option_number("sound-channels", 16));
        d.fragment = fragment;
        d.driver = &kReadbackAudioDriver;
    }
    add_fatal_close(fatal_close_audio);
    log_printf("Audio opened!\n");
    return true;
}

void close_audio() {
    SoundDevice& d = sound_device();
    if (!d.driver) {
        log_printf("Can't close audio, not open\n");
        return;
    }
    log_printf("Closing audio\n");
    // Unregistered first, so the fatal path cannot close a device that is already closed.
    remove_fatal_close(fatal_close_audio);
    d.driver->close();
}

bool audio_open() { return sound_device().driver != nullptr; }

bool read_back_fragment(int16_t* out) {
    SoundDevice& d = sound_device();
    // Works only while the readback driver is active. Each call mixes one more fragment.
    if (d.driver != &kReadbackAudioDriver) return false;
    Lock l(d.mutex);
    mixer_mix(d.mixer, d.fragment);
    mixer_to_s16(d.mixer, d.fragment, out);
    return true;
}

// The software mixer: 8-bit voices summed through volume tables into one
// fragment at a time, and the audio drivers that play (or read back) what it
// mixes, behind one table of operations.
//
// Voices are handed unsigned 8-bit PCM (128 is silence, as the engine sound
// writes it) and keep it as signed samples. A voice has a level 0..31 per
// side, from its volume and pan; when more voices sound than there are
// channels, the quietest are only advanced, not heard. A level change waits
// for the waveform's next zero crossing so it does not click.
//
// The mixer itself is a plain record driven by free functions and runs with no
// device (tests, the readback driver). The drivers own the process-wide one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

inline constexpr int kMixLevels = 32;

struct MixVoice {
    std::shared_ptr<std::vector<int8_t>> data;  // shared with duplicates
    int length = 0;                             // samples
    int rate = 22050;                           // Hz
    int volume = 32767;                         // 0..32767
    int pan = 0;                                // -32768 left .. 32767 right
    int level[2] = {0, 0};                      // current lists, left and right
    int old_level[2] = {0, 0};                  // heard until the next zero crossing
    bool level_pending[2] = {false, false};
    uint64_t position = 0;  // sample << 31 | fraction
    bool in_use = false, looping = false, playing = false, stereo = false, ended = false;
};

struct Mixer {
    int output_rate = 22050;
    bool stereo_output = false;
    int channels = 16;  // most voices heard at once
    std::vector<MixVoice> voices;
    std::vector<int> lists[2][kMixLevels];  // voice indexes per side and level
    int32_t table[kMixLevels][256] = {};    // [level][sample + 128]
    std::vector<int32_t> sum[2];            // the last fragment, per side
    int mixed_voices = 0;                   // voices heard in the last fragment
};

void mixer_init(Mixer& m, int output_rate, bool stereo_output, int channels);
// A voice of `length` samples of unsigned 8-bit data (null: silence) playing
// at `rate` Hz. Stereo when the output is. Gives its index, -1 on bad length.
int mixer_create_voice(Mixer& m, int length, const uint8_t* data, int rate);
// A new voice sharing the data of `voice`.
int mixer_duplicate_voice(Mixer& m, int voice);
void mixer_free_voice(Mixer& m, int voice);
void mixer_play(Mixer& m, int voice);  // from the start
void mixer_stop(Mixer& m, int voice);
void mixer_set_rate(Mixer& m, int voice, int rate);
void mixer_set_volume(Mixer& m, int voice, int volume);
void mixer_set_pan(Mixer& m, int voice, int pan);
void mixer_set_looping(Mixer& m, int voice, bool looping);
int mixer_position(const Mixer& m, int voice);  // current sample, -1 for no voice
// Writes unsigned 8-bit samples at a position, wrapping at the end.
void mixer_write(Mixer& m, int voice, int position, const uint8_t* data, int count);
bool mixer_voice_playing(const Mixer& m, int voice);

// Levels for a volume and pan: a stereo voice gets (left, right), a mono one
// (level, 0) and is heard on both sides.
void mix_levels(int volume, int pan, bool stereo, int out[2]);

// Mixes `samples` output samples into m.sum.
void mixer_mix(Mixer& m, int samples);
// The last mix as output: unsigned 8-bit, or signed 16-bit; interleaved
// left/right for stereo output. `out` holds samples x sides values.
void mixer_to_u8(const Mixer& m, int samples, uint8_t* out);
void mixer_to_s16(const Mixer& m, int samples, int16_t* out);

// Fragments of mix-ahead for a time in milliseconds: 64 fragments a second,
// at least 1 and at most 32.
int mixahead_fragments(int milliseconds);

// ---------------------------------------------------------------------------
// Drivers

struct AudioDriver {
    const char* name;
    bool (*open)();
    void (*close)();
    void (*update)();  // once per frame
    int (*create_voice)(int length, const uint8_t* data, int rate);
    int (*duplicate_voice)(int voice);
    void (*free_voice)(int voice);
    void (*play)(int voice);
    void (*stop)(int voice);
    void (*set_rate)(int voice, int rate);
    void (*set_volume)(int voice, int volume);
    void (*set_pan)(int voice, int pan);
    void (*set_looping)(int voice, bool looping);
    int (*position)(int voice);
    void (*write)(int voice, int position, const uint8_t* data, int count);
};

// The process-wide sound state: the open driver (null: silent) and the one
// mixer it plays, guarded by one mutex shared with the audio thread.
struct SoundDevice {
    const AudioDriver* driver = nullptr;
    std::mutex mutex;
    Mixer mixer;
    // Readback: the fragment length asked for at open.
    int fragment = 0;
};
SoundDevice& sound_device();

// Opens the output device: the SDL2 driver ("waveout", on unless the option
// is 0). False and silent when nothing opens.
bool open_audio();
// Opens the readback driver: mixing on request at `rate`, `fragment` samples
// a time, 16-bit, mono or stereo.
bool open_readback_audio(int rate, int fragment, bool stereo = false);
// Closes whichever driver is open (logs when none is).
void close_audio();
bool audio_open();
// Readback: mixes one fragment into out (fragment x sides values). False
// when the readback driver is not open.
bool read_back_fragment(int16_t* out);

// The driver tables (tests may open a driver directly).
extern const AudioDriver kSdlAudioDriver;
extern const AudioDriver kReadbackAudioDriver;

/*
 * Implements the software mixer over a plain Mixer record. Voices hold signed copies of unsigned
 * 8-bit data and are filed in per-side lists by level, which mix_levels derives from volume and
 * pan and relevel keeps current. mixer_mix walks those lists from the loudest level down,
 * admitting voices up to the channel count, and sums each heard side into m.sum through the level
 * tables built by mixer_init. It then advances every playing voice once and drops those that
 * ended. The voice calls ignore indexes that are out of range or free.
 */
#include "sound/mixer.h"

#include <algorithm>

namespace {

// Voice positions are 64-bit fixed point with 31 fraction bits, so a step can be a fraction of a
// sample.
constexpr int kFractionBits = 31;

bool valid(const Mixer& m, int voice) {
    return voice >= 0 && size_t(voice) < m.voices.size() && m.voices[size_t(voice)].in_use;
}

// Removes the voice from every list on both sides, whatever level it was filed under.
void unlist(Mixer& m, int voice) {
    for (auto& side : m.lists)
        for (auto& list : side) list.erase(std::remove(list.begin(), list.end(), voice), list.end());
}

// A mono voice is filed only on side 0; mixer_mix also adds it to the right sum when the output is
// stereo.
void list_voice(Mixer& m, int voice) {
    MixVoice& v = m.voices[size_t(voice)];
    m.lists[0][v.level[0]].push_back(voice);
    if (v.stereo) m.lists[1][v.level[1]].push_back(voice);
}

// New levels from volume and pan; a playing voice moves to its new lists and
// keeps sounding at the old level until the next zero crossing.
void relevel(Mixer& m, int voice) {
    MixVoice& v = m.voices[size_t(voice)];
    int next[2];
    mix_levels(v.volume, v.pan, v.stereo, next);
    if (next[0] == v.level[0] && next[1] == v.level[1]) return;
    for (int s = 0; s < 2; ++s) {
        if (next[s] == v.level[s]) continue;
        // old_level is taken only when no change is already waiting, so several changes before one
        // crossing fade from the level actually heard. A stopped voice switches at once.
        if (!v.level_pending[s]) v.old_level[s] = v.level[s];
        v.level_pending[s] = v.playing;
    }
    // Lists are keyed by level, so a playing voice is refiled under its new levels.
    if (v.playing) unlist(m, voice);
    v.level[0] = next[0];
    v.level[1] = next[1];
    if (v.playing) list_voice(m, voice);
}

uint64_t voice_step(const Mixer& m, const MixVoice& v) {
    // Example: a 22050 Hz voice on a 44100 Hz output steps 2^30, half a sample per output sample.
    return (uint64_t(uint32_t(v.rate)) << kFractionBits) / uint64_t(m.output_rate);
}

// Adds one side of a voice's next `samples` into out, starting where the
// voice stands (the voice itself is advanced afterwards, once for both sides).
void mix_side(const Mixer& m, MixVoice& v, int side, int samples, int32_t* out, int32_t* also) {
    const int8_t* data = v.data->data();
    uint64_t end = uint64_t(v.length) << kFractionBits;
    uint64_t step = voice_step(m, v);
    uint64_t pos = v.position;
    // The old level is heard until a crossing, meaning any sample whose sign differs from the
    // fragment's first sample.
    int level = v.level_pending[side] ? v.old_level[side] : v.level[side];
    bool first_negative = data[pos >> kFractionBits] < 0;
    for (int i = 0; i < samples; ++i) {
        int s = data[pos >> kFractionBits];
        if (v.level_pending[side] && (s < 0) != first_negative) {
            v.level_pending[side] = false;
            level = v.level[side];
        }
        int32_t x = m.table[level][s + 128];
        out[i] += x;
        if (also) also[i] += x;
        pos += step;
        // A non-looping voice stops adding at its end. pos is a local copy, and advance moves the
        // voice itself.
        if (pos >= end) {
            if (!v.looping) break;
            pos %= end;
        }
    }
}

void advance(const Mixer& m, MixVoice& v, int samples) {
    uint64_t end = uint64_t(v.length) << kFractionBits;
    // Moves the voice by the whole fragment at once; a non-looping voice past its end is parked on
    // its last sample and marked ended.
    uint64_t pos = v.position + voice_step(m, v) * uint64_t(samples);
    if (pos >= end) {
        if (v.looping) {
            pos %= end;
        } else {
            pos = end - 1;
            v.ended = true;
        }
    }
    v.position = pos;
}

}  // namespace

void mix_levels(int volume, int pan, bool stereo, int out[2]) {
    int64_t vol = std::clamp(volume, 0, 32767);
    int64_t p = std::clamp(pan, -32768, 32767);
    if (stereo) {
        // Left grows as pan moves left and right as it moves right, each capped at 31. Full volume
        // at centre pan gives 15 and 15, and full right gives 0 and 31.
        out[0] = int(std::min<int64_t>(31, (32767 - p) * vol >> 26));
        out[1] = int(std::min<int64_t>(31, (p + 32768) * vol >> 26));
    } else {
        // A mono voice gets twice the per-side weight, so full volume gives level 31; volume 0
        // gives level 0, which is never heard.
        out[0] = int(65535 * vol >> 26);
        out[1] = 0;
    }
}

void mixer_init(Mixer& m, int output_rate, bool stereo_output, int channels) {
    m.output_rate = std::max(1, output_rate);
    m.stereo_output = stereo_output;
    m.channels = std::max(0, channels);
    m.voices.clear();
    for (auto& side : m.lists)
        for (auto& list : side) list.clear();
    // Built a level at a time from the one below, each entry truncated, so a
    // level's table is s x level / 32 within one step of rounding.
    for (int s = -128; s < 128; ++s) m.table[0][s + 128] = 0;
    // Each entry is s × level / 32 truncated toward zero: level 16 maps −100 to −50, and level 31
    // maps 127 to 123.
    for (int level = 1; level < kMixLevels; ++level)
        for (int s = -128; s < 128; ++s) m.table[level][s + 128] = s * level / 32;
}

int mixer_create_voice(Mixer& m, int length, const uint8_t* data, int rate) {
    if (length <= 0) return -1;
    // Reuses the lowest free slot, so a freed index can come back for a new voice.
    int index = 0;
    while (size_t(index) < m.voices.size() && m.voices[size_t(index)].in_use) ++index;
    if (size_t(index) == m.voices.size()) m.voices.emplace_back();
    MixVoice& v = m.voices[size_t(index)];
    v = MixVoice{};
    v.data = std::make_shared<std::vector<int8_t>>(size_t(length), int8_t(0));
    if (data)
        for (int i = 0; i < length; ++i) (*v.data)[size_t(i)] = int8_t(data[i] ^ 0x80);
    v.length = length;
    v.rate = std::max(1, rate);
    v.in_use = true;
    v.stereo = m.stereo_output;
    // A new voice is not playing and sits on no list until mixer_play.
    mix_levels(v.volume, v.pan, v.stereo, v.level);
    return index;
}

int mixer_duplicate_voice(Mixer& m, int voice) {
    if (!valid(m, voice)) return -1;
    // src is fetched only after creating the copy, because creation may grow m.voices and move its
    // elements.
    int copy = mixer_create_voice(m, 1, nullptr, 1);
    MixVoice& src = m.voices[size_t(voice)];
    MixVoice& v = m.voices[size_t(copy)];
    // The copy shares the sample buffer, so a write to either voice is heard by both.
    v.data = src.data;
    v.length = src.length;
    v.rate = src.rate;
    v.volume = src.volume;
    v.pan = src.pan;
    v.looping = src.looping;
    mix_levels(v.volume, v.pan, v.stereo, v.level);
    return copy;
}

void mixer_free_voice(Mixer& m, int voice) {
    if (!valid(m, voice)) return;
    unlist(m, voice);
    // Resetting clears in_use, which frees the slot for reuse, and drops this voice's share of the
    // data.
    m.voices[size_t(voice)] = MixVoice{};
}

void mixer_play(Mixer& m, int voice) {
    if (!valid(m, voice)) return;
    MixVoice& v = m.voices[size_t(voice)];
    // Playing always restarts from sample 0 and drops waiting level changes. The voice is listed
    // only if it was stopped, so replaying never lists it twice.
    v.position = 0;
    v.ended = false;
    v.level_pending[0] = v.level_pending[1] = false;
    if (!v.playing) {
        v.playing = true;
        list_voice(m, voice);
    }
}

void mixer_stop(Mixer& m, int voice) {
    if (!valid(m, voice)) return;
    MixVoice& v = m.voices[size_t(voice)];
    if (v.playing) unlist(m, voice);
    v.playing = false;
}

void mixer_set_rate(Mixer& m, int voice, int rate) {
    if (valid(m, voice)) m.voices[size_t(voice)].rate = std::clamp(rate, 1, 1000000);
}

void mixer_set_volume(Mixer& m, int voice, int volume) {
    if (!valid(m, voice)) return;
    m.voices[size_t(voice)].volume = std::clamp(volume, 0, 32767);
    relevel(m, voice);
}

void mixer_set_pan(Mixer& m, int voice, int pan) {
    if (!valid(m, voice)) return;
    m.voices[size_t(voice)].pan = std::clamp(pan, -32768, 32767);
    relevel(m, voice);
}

void mixer_set_looping(Mixer& m, int voice, bool looping) {
    if (valid(m, voice)) m.voices[size_t(voice)].looping = looping;
}

int mixer_position(const Mixer& m, int voice) {
    if (!valid(m, voice)) return -1;
    return int(m.voices[size_t(voice)].position >> kFractionBits);
}

void mixer_write(Mixer& m, int voice, int position, const uint8_t* data, int count) {
    if (!valid(m, voice) || count <= 0) return;
    MixVoice& v = m.voices[size_t(voice)];
    // Positions wrap into the voice, negatives included: length 100 with position −3 starts at 97.
    int at = ((position % v.length) + v.length) % v.length;
    for (int i = 0; i < count; ++i) {
        (*v.data)[size_t(at)] = int8_t(data[i] ^ 0x80);
        if (++at == v.length) at = 0;
    }
}

bool mixer_voice_playing(const Mixer& m, int voice) {
    return valid(m, voice) && m.voices[size_t(voice)].playing;
}

void mixer_mix(Mixer& m, int samples) {
    samples = std::max(0, samples);
    // Both side sums are cleared and sized even for mono output, where only side 0 is read.
    for (auto& s : m.sum) s.assign(size_t(samples), 0);
    m.mixed_voices = 0;
    // Each voice is admitted or refused once per fragment, at the first of
    // its lists visited: a stereo voice takes one channel for both sides.
    std::vector<signed char> admitted(m.voices.size(), -1);
    // Walking the loudest levels first means that, when voices outnumber channels, the refused
    // ones are the quietest; level 0 never takes a channel.
    for (int level = kMixLevels - 1; level >= 0; --level) {
        for (int side = 0; side < 2; ++side) {
            for (int voice : m.lists[side][level]) {
                MixVoice& v = m.voices[size_t(voice)];
                signed char& a = admitted[size_t(voice)];
                if (a < 0 && level > 0) {
                    a = m.mixed_voices < m.channels;
                    if (a) ++m.mixed_voices;
                }
                if (a != 1 || level == 0) {
                    // Not heard on this side: whatever level change waited
                    // for a crossing has nothing to click against.
                    v.level_pending[side] = false;
                    continue;
                }
                int32_t* out = m.sum[side].data();
                // A mono voice on a stereo output is heard on both sides.
                int32_t* also = (!v.stereo && m.stereo_output) ? m.sum[1].data() : nullptr;
                mix_side(m, v, side, samples, out, also);
            }
        }
    }
    // Every playing voice advances whether heard or not, so refused voices stay in time and can
    // still end.
    for (size_t i = 0; i < m.voices.size(); ++i) {
        MixVoice& v = m.voices[i];
        if (!v.in_use || !v.playing) continue;
        advance(m, v, samples);
        if (v.ended) {
            unlist(m, int(i));
            v.playing = false;
        }
    }
}

void mixer_to_u8(const Mixer& m, int samples, uint8_t* out) {
    int sides = m.stereo_output ? 2 : 1;
    for (int i = 0; i < samples; ++i)
        for (int s = 0; s < sides; ++s) {
            // Each sum is clamped to the 8-bit range and flipped back to unsigned.
            int32_t x = std::clamp(m.sum[s][size_t(i)], -128, 127);
            out[i * sides + s] = uint8_t(x ^ 0x80);
        }
}

void mixer_to_s16(const Mixer& m, int samples, int16_t* out) {
    int sides = m.stereo_output ? 2 : 1;
    for (int i = 0; i < samples; ++i)
        for (int s = 0; s < sides; ++s) {
            int32_t x = std::clamp(m.sum[s][size_t(i)], -127, 127);
            // The 16-bit output keeps 8-bit resolution, because the clamped sum is only scaled by
            // 256.
            out[i * sides + s] = int16_t(x * 256);
        }
}

int mixahead_fragments(int milliseconds) {
    // Division truncates: 100 ms gives 6 fragments, 10 ms gives 0 and is raised to 1, and 1000 ms
    // gives 64 and is capped at 32.
    long long f = (long long)milliseconds * 64 / 1000;
    return int(std::clamp(f, 1LL, 32LL));
}

// rutline-sim sound: engine voices through the game's own synthesis and
// mixer on the readback driver, 60 frames a second, with no device; prints
// the output's figures and can write it (and one voice before the mixer) as
// WAV. rutline-sim wavinfo: the same figures for a WAV file or raw 8-bit
// samples (what SDL's disk audio driver writes).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "core/log.h"
#include "data/datafile.h"
#include "sim/catalogue.h"
#include "sound/engine_sound.h"
#include "sound/mixer.h"
#include "sound/wave_analysis.h"

namespace {

// One mixer fragment is one simulated frame: at 44100 Hz, 44100 / 60 = 735 sample frames per
// fragment.
constexpr int kFramesPerSecond = 60;
// 5280 feet a mile over 3600 seconds an hour, so 60 mph becomes 88 feet per second.
constexpr float kFeetPerSecondPerMph = 5280.0f / 3600.0f;

// RIFF fields are little-endian, so the low byte goes first.
void put_u16(std::vector<uint8_t>& b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put_u32(std::vector<uint8_t>& b, uint32_t v) {
    put_u16(b, v & 0xffff);
    put_u16(b, v >> 16);
}

// Builds a 44-byte-header 16-bit PCM WAV in memory and writes it in one call; bytes is the data
// length, two per sample.
bool write_wav(const std::string& name, const std::vector<int16_t>& samples, int rate, int channels) {
    std::vector<uint8_t> b;
    uint32_t bytes = uint32_t(samples.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after this field: the 36 remaining header bytes plus the
    // data.
    put_u32(b, 36 + bytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The fmt body is size 16, format 1 (PCM), channels, rate, byte rate (rate × channels × 2),
    // block align (channels × 2) and 16 bits.
    put_u32(b, 16);
    put_u16(b, 1);
    put_u16(b, unsigned(channels));
    put_u32(b, uint32_t(rate));
    put_u32(b, uint32_t(rate * channels * 2));
    put_u16(b, unsigned(channels * 2));
    put_u16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put_u32(b, bytes);
    for (int16_t s : samples) put_u16(b, uint16_t(s));
    return data_write_all(name.c_str(), b.data(), b.size());
}

// The top byte is widened to uint32_t before shifting, so a high bit in p[3] doesn't go through a
// signed int.
uint32_t get_u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
unsigned get_u16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// A PCM WAV of 8 or 16 bits, 1 or 2 channels, as signed 16-bit samples.
bool read_wav(const std::vector<uint8_t>& b, std::vector<int16_t>& out, int& rate, int& channels,
              std::string& error) {
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) {
        error = "not a WAV file";
        return false;
    }
    int bits = 0;
    size_t at = 12;
    bool have_format = false;
    // Walks chunks of a 4-byte id, a 4-byte size and a body; a "data" chunk met before "fmt " is
    // stepped over like any other chunk.
    while (at + 8 <= b.size()) {
        uint32_t size = get_u32(&b[at + 4]);
        size_t body = at + 8;
        // A size larger than what remains is cut to the bytes present, so a truncated data chunk
        // still yields the samples it has.
        size_t avail = std::min<size_t>(size, b.size() - body);
        if (!std::memcmp(&b[at], "fmt ", 4) && avail >= 16) {
            if (get_u16(&b[body]) != 1) {
                error = "not PCM";
                return false;
            }
            channels = int(get_u16(&b[body + 2]));
            rate = int(get_u32(&b[body + 4]));
            // Bits per sample sits at offset 14 of the fmt body, after format, channels, rate,
            // byte rate and block align.
            bits = int(get_u16(&b[body + 14]));
            have_format = true;
        } else if (!std::memcmp(&b[at], "data", 4) && have_format) {
            if ((bits != 8 && bits != 16) || channels < 1 || channels > 2 || rate <= 0) {
                error = "only 8- or 16-bit mono or stereo";
                return false;
            }
            size_t n = bits == 8 ? avail : avail / 2;
            out.resize(n);
            for (size_t i = 0; i < n; ++i)
                out[i] = bits == 8 ? int16_t((int(b[body + i]) - 128) * 256)
                                   : int16_t(get_u16(&b[body + 2 * i]));
            return true;
        }
        // Chunk bodies are padded to even length, so an odd size skips one more byte; the break
        // ends the walk once a size exceeds the whole buffer.
        at = body + size + (size & 1);
        if (size > b.size()) break;
    }
    error = "no data chunk";
    return false;
}

void print_figures(const WaveFigures& f, int rate, int channels, size_t frames) {
    std::printf("rate %d\nchannels %d\nseconds %.3f\n", rate, channels, double(frames) / rate);
    std::printf("peak %.4f\nrms %.4f\nclipped %.6f\nfundamental %.2f\nleft_rms %.4f\nright_rms %.4f\n",
                f.peak, f.rms, f.clipped_share, f.fundamental, f.left_rms, f.right_rms);
}

// The whole text must parse and be finite, so "12x", an empty string and "inf" are all refused.
bool number(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

int usage(const char* problem) {
    if (problem) std::fprintf(stderr, "rutline-sim sound: %s\n", problem);
    std::fprintf(stderr,
                 "usage: rutline-sim sound [--bike KEY | --class C] [--braap NAME] [--rpm R[:R2]]\n"
                 "         [--throttle T] [--seconds S] [--rate HZ] [--stereo] [--distance FT]\n"
                 "         [--side left|right] [--speed MPH] [--gain G] [--voices N]\n"
                 "         [--out F.wav] [--voice-out F.wav]\n");
    return 2;
}

}  // namespace

// Parses options, opens the readback driver, steps every voice once per frame, and keeps both the
// mixed output and the first voice's own samples; it then prints figures for the mix and writes
// whichever WAV files were asked for.
int cmd_sound(int argc, char** argv) {
    std::string bike_key, bike_class = "450f", braap, out_name, voice_out_name, appearance;
    double rpm0 = 6000, rpm1 = 6000, throttle = 1, seconds = 2, rate = 44100, distance = 10, speed = 0,
           gain = 1, voices = 1;
    bool stereo = false, right_side = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(nullptr);
            return 0;
        }
        if (a == "--stereo") {
            stereo = true;
            continue;
        }
        // Every option except --help and --stereo takes a value, so an option given last with no
        // value is an error.
        if (i + 1 >= argc) return usage(("missing value for " + a).c_str());
        const char* v = argv[++i];
        double x = 0;
        if (a == "--bike") {
            bike_key = v;
        } else if (a == "--class") {
            bike_class = v;
        } else if (a == "--braap") {
            braap = v;
        } else if (a == "--out") {
            out_name = v;
        } else if (a == "--voice-out") {
            voice_out_name = v;
        } else if (a == "--side") {
            if (std::strcmp(v, "left") && std::strcmp(v, "right")) return usage("--side is left or right");
            right_side = !std::strcmp(v, "right");
        } else if (a == "--rpm") {
            // "R" keeps the rpm fixed, while "R:R2" sweeps it linearly from R to R2 over the run.
            std::string r = v;
            size_t colon = r.find(':');
            if (!number(r.substr(0, colon).c_str(), rpm0)) return usage("bad --rpm");
            rpm1 = rpm0;
            if (colon != std::string::npos && !number(r.substr(colon + 1).c_str(), rpm1))
                return usage("bad --rpm");
        } else if (!number(v, x)) {
            return usage(("bad value for " + a).c_str());
        } else if (a == "--throttle" && x >= 0 && x <= 1) {
            throttle = x;
        } else if (a == "--seconds" && x > 0 && x <= 600) {
            seconds = x;
        } else if (a == "--rate" && x >= 4000 && x <= 192000) {
            rate = x;
        } else if (a == "--distance" && x >= 0) {
            distance = x;
        } else if (a == "--speed" && x >= 0 && x < 700) {
            speed = x;
        } else if (a == "--gain" && x >= 0) {
            gain = x;
        } else if (a == "--voices" && x >= 1 && x <= 160 && x == std::floor(x)) {
            voices = x;
        } else {
            return usage(("bad option or value: " + a + " " + v).c_str());
        }
    }
    if (!datafile_startup()) {
        std::fprintf(stderr, "rutline-sim sound: can't find game data\n");
        return 2;
    }
    if (!bike_key.empty()) {
        const BikeModel* m = find_bike_model(bike_key.c_str());
        if (!m) return usage(("no bike '" + bike_key + "'").c_str());
        // A named bike replaces --class with its own class and takes its texture name as the
        // appearance.
        bike_class = m->bike_class;
        appearance = m->files.bike_texture ? m->files.bike_texture : "";
    }
    if (!braap.empty()) {
        std::vector<uint8_t> probe;
        // The file is read only to confirm it can be read; its contents are discarded.
        if (!data_read_all(braap.c_str(), probe)) return usage(("can't read '" + braap + "'").c_str());
        // A ".braap" named outright: looked for as a bike's own would be.
        appearance = braap;
    }

    int out_rate = int(rate);
    int frame = out_rate / kFramesPerSecond;
    int channels = stereo ? 2 : 1;
    if (!open_readback_audio(out_rate, frame, stereo)) return 2;
    // --voices only accepts whole numbers from 1 to 160, so v[0] exists below.
    std::vector<EngineVoice> v(static_cast<size_t>(voices));
    for (EngineVoice& e : v) make_engine_voice(e, bike_class.c_str(), appearance);
    if (v[0].table) std::printf("table %s\n", v[0].table->name.c_str());

    Listener listener;
    listener.position = {0, 3, 0};
    // With right along +z, the listener faces +x, so a bike moving along x passes across in front
    // of them.
    listener.right = {0, 0, 1};  // facing +x
    float side = right_side ? 1.0f : -1.0f;
    float fps = float(speed) * kFeetPerSecondPerMph;
    int frames = int(std::lround(seconds * kFramesPerSecond));
    std::vector<int16_t> mix, fragment(size_t(frame * channels)), voice_samples;
    int voice_start = v[0].write_position;
    for (int f = 0; f < frames; ++f) {
        double t = double(f) / kFramesPerSecond;
        float rpm = float(rpm0 + (rpm1 - rpm0) * t / seconds);
        // At a speed the bike runs from -fps·seconds/2 to +fps·seconds/2 and is level with the
        // listener at mid-run; for example 60 mph over 2 s runs from -88 to +88 feet.
        float x = speed > 0 ? float(-fps * seconds / 2 + fps * t) : 0.0f;
        Vec3 position{x, 3, side * float(distance)};
        // With no speed and zero distance the source is placed exactly at the listener.
        if (speed <= 0 && distance == 0) position = listener.position;
        Vec3 velocity{fps, 0, 0};
        for (size_t k = 0; k < v.size(); ++k) {
            const EngineSoundParams& p = v[k].params;
            // Throttle interpolates between the voice's low and high torque; 0.5 gives their
            // midpoint.
            float torque = float(p.low_torque + throttle * (p.high_torque - p.low_torque));
            // Several voices: engines a few per cent apart, spread by the
            // golden ratio so the pack never comes back into step.
            double spread = std::fmod(double(k) * 0.6180339887 + 0.5, 1.0) - 0.5;  // the first at the rpm asked for
            update_engine_voice(v[k], rpm * float(1.0 + 0.12 * spread), torque, gain, listener, position,
                                velocity);
        }
        // One fragment is one frame of mixed output; if a read fails, the run stops with status 2.
        if (!read_back_fragment(fragment.data())) return 2;
        mix.insert(mix.end(), fragment.begin(), fragment.end());
        // The first voice as synthesised, before the mixer.
        int made = (v[0].write_position - voice_start) & (kSoundRingLength - 1);
        for (int i = 0; i < made; ++i) {
            float s = v[0].ring[size_t((voice_start + i) & (kSoundRingLength - 1))];
            // The sample is clamped to -1..1 before scaling, so loud peaks saturate at ±32767
            // rather than wrapping around.
            voice_samples.push_back(int16_t(std::lround(std::fmax(-1.0f, std::fmin(1.0f, s)) * 32767.0f)));
        }
        voice_start = v[0].write_position;
    }
    for (EngineVoice& e : v) release_engine_voice(e);
    close_audio();

    WaveFigures fig = analyse_wave(mix, channels, out_rate);
    // The mix is interleaved, so its frame count is the sample count divided by channels.
    print_figures(fig, out_rate, channels, mix.size() / size_t(channels));
    if (!out_name.empty() && !write_wav(out_name, mix, out_rate, channels)) {
        std::fprintf(stderr, "rutline-sim sound: can't write '%s'\n", out_name.c_str());
        return 2;
    }
    // The voice track is mono at kEngineSoundRate, which need not equal the output rate.
    if (!voice_out_name.empty() && !write_wav(voice_out_name, voice_samples, kEngineSoundRate, 1)) {
        std::fprintf(stderr, "rutline-sim sound: can't write '%s'\n", voice_out_name.c_str());
        return 2;
    }
    return 0;
}

// Reads a WAV file, or with --u8 raw unsigned 8-bit samples at the given rate and channel count,
// then prints figures for the span from --from to --to seconds (to the end when --to is absent).
int cmd_wavinfo(int argc, char** argv) {
    auto bad = [](const char* problem) {
        std::fprintf(stderr, "rutline-sim wavinfo: %s\nusage: rutline-sim wavinfo FILE [--u8 RATE CHANNELS] "
                             "[--from S] [--to S]\n",
                     problem);
        return 2;
    };
    if (argc < 2) return bad("no file");
    std::string name = argv[1];
    int raw_rate = 0, raw_channels = 0;
    double from = 0, to = -1;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        double x;
        if (a == "--u8" && i + 2 < argc && number(argv[i + 1], x) && x >= 1 && x <= 1e6) {
            raw_rate = int(x);
            if (!number(argv[i + 2], x) || (x != 1 && x != 2)) return bad("--u8 RATE CHANNELS (1 or 2)");
            raw_channels = int(x);
            i += 2;
        } else if ((a == "--from" || a == "--to") && i + 1 < argc && number(argv[i + 1], x) && x >= 0) {
            (a == "--from" ? from : to) = x;
            ++i;
        } else {
            return bad(("bad argument '" + a + "'").c_str());
        }
    }
    std::vector<uint8_t> bytes;
    if (!data_read_all(name.c_str(), bytes)) return bad(("can't read '" + name + "'").c_str());
    std::vector<int16_t> samples;
    int rate = raw_rate, channels = raw_channels;
    if (raw_rate) {
        samples.resize(bytes.size());
        // Applies the same 8-bit re-centring as read_wav, one byte per sample.
        for (size_t i = 0; i < bytes.size(); ++i) samples[i] = int16_t((int(bytes[i]) - 128) * 256);
    } else {
        std::string error;
        if (!read_wav(bytes, samples, rate, channels, error)) return bad(error.c_str());
    }
    size_t frames = samples.size() / size_t(channels);
    // Seconds become frame indices clamped to the file's length, and a --to earlier than --from
    // gives an empty span.
    size_t first = std::min(frames, size_t(from * rate));
    size_t last = to >= 0 ? std::min(frames, size_t(to * rate)) : frames;
    if (last < first) last = first;
    // The span is measured in samples rather than frames, so both the offset and the length are
    // multiplied by the channel count.
    std::span<const int16_t> part(samples.data() + first * size_t(channels), (last - first) * size_t(channels));
    print_figures(analyse_wave(part, channels, rate), rate, channels, last - first);
    return 0;
}

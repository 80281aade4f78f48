// The mixer with no device: levels, the channel limit, rate stepping, level
// changes at zero crossings, looping and ending voices, output conversion;
// then the two drivers (readback, and SDL on its dummy device).
#include "sound/mixer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Volume giving mono level `level` (65535 x volume / 2^26).
int volume_for(int level) { return level * 1025; }

// Fills n unsigned 8-bit samples offset by 128, so a signed value of 72 is stored as 200 and a
// value of 0 as 128.
std::vector<uint8_t> constant(int n, int signed_value) {
    return std::vector<uint8_t>(size_t(n), uint8_t(signed_value + 128));
}

}  // namespace

// Each case is volume, pan, stereo, then the expected left and right levels. In mono the level
// goes to l[0] and l[1] stays 0. By the 65535 x volume / 2^26 rule, 16384 gives 15.99, truncated
// to 15, and 1000 gives 0.97, truncated to 0.
TEST(Mixer, LevelsFromVolumeAndPan) {
    struct Case {
        int volume, pan;
        bool stereo;
        int left, right;
    } cases[] = {
        {32767, 0, true, 15, 15},       {32767, 32767, true, 0, 31},
        {32767, -32768, true, 31, 0},   {16384, 16384, true, 3, 12},
        {32767, 0, false, 31, 0},       {16384, 0, false, 15, 0},
        {1000, 0, false, 0, 0},         {0, 32767, true, 0, 0},
    };
    for (const Case& c : cases) {
        int l[2];
        mix_levels(c.volume, c.pan, c.stereo, l);
        EXPECT_EQ(l[0], c.left) << c.volume << " " << c.pan << " " << c.stereo;
        EXPECT_EQ(l[1], c.right) << c.volume << " " << c.pan << " " << c.stereo;
    }
}

// Only two channels, so the quietest of the three playing voices (level 10) is left out of the
// sum.
TEST(Mixer, LoudestVoicesTakeTheChannels) {
    Mixer m;
    mixer_init(m, 22050, false, 2);
    int v[3];
    int levels[3] = {10, 31, 20};  // made in this order: the list order must not matter
    for (int i = 0; i < 3; ++i) {
        auto data = constant(100, 72);
        v[i] = mixer_create_voice(m, 100, data.data(), 22050);
        mixer_set_volume(m, v[i], volume_for(levels[i]));
        mixer_set_looping(m, v[i], true);
        mixer_play(m, v[i]);
    }
    mixer_mix(m, 40);
    // 72 x 31 / 32 and 72 x 20 / 32, truncated: the level-10 voice is not heard.
    EXPECT_EQ(m.sum[0][0], 69 + 45);
    // The last of the 40 frames shows the same sum, so the choice holds across the whole fragment.
    EXPECT_EQ(m.sum[0][39], 69 + 45);
    EXPECT_EQ(m.mixed_voices, 2);
    // v[0] is the level-10 voice; at equal rates it moves one sample per output frame, so 40
    // frames put it at 40.
    EXPECT_EQ(mixer_position(m, v[0]), 40) << "a voice not heard still advances";

    // With a third channel it is.
    m.channels = 3;
    // The third voice now adds 72 x 10 / 32 = 22.5, truncated to 22.
    mixer_mix(m, 1);
    EXPECT_EQ(m.sum[0][0], 69 + 45 + 22);
}

TEST(Mixer, SilentVoiceResumesWhereItWouldBeAndLevelsChangeAtACrossing) {
    Mixer m;
    mixer_init(m, 8000, false, 16);
    // +50 up to sample 102, then alternating -60 / +40.
    std::vector<uint8_t> data(400);
    // Samples 0 to 102 are +50; from 103 on, odd indices are -60 and even ones +40, so the first
    // change of sign after 100 falls on 103.
    for (int i = 0; i < 400; ++i) data[size_t(i)] = uint8_t((i < 103 ? 50 : (i % 2 ? -60 : 40)) + 128);
    int v = mixer_create_voice(m, 400, data.data(), 8000);
    mixer_set_volume(m, v, 0);
    mixer_play(m, v);
    mixer_mix(m, 100);
    for (int32_t s : m.sum[0]) ASSERT_EQ(s, 0);
    // At volume 0 nothing is heard, but the voice still moves one sample per frame.
    EXPECT_EQ(mixer_position(m, v), 100);

    mixer_set_volume(m, v, 32767);
    mixer_mix(m, 8);
    // The old level (silent) holds until the first sample whose sign differs
    // from the fragment's first (+50 at 100): sample 103 (-60).
    std::vector<int32_t> expected = {0, 0, 0, -60 * 31 / 32, 40 * 31 / 32, -60 * 31 / 32, 40 * 31 / 32,
                                     -60 * 31 / 32};
    EXPECT_EQ(m.sum[0], expected);
    mixer_set_volume(m, v, volume_for(16));
    // Sample 108 (+40) keeps level 31, and 109 (-60) is the first with a new sign, so level 16
    // starts there.
    mixer_mix(m, 2);  // starts on +40 at 108: -60 at 109 crosses
    EXPECT_EQ(m.sum[0], (std::vector<int32_t>{40 * 31 / 32, -60 * 16 / 32}));
}

TEST(Mixer, RateSteppingLoopingAndEnding) {
    Mixer m;
    mixer_init(m, 10000, false, 16);
    std::vector<uint8_t> ramp(50);
    // Sample i holds the signed value 2i + 1, so its value shows which sample was played.
    for (int i = 0; i < 50; ++i) ramp[size_t(i)] = uint8_t(128 + 2 * i + 1);
    int once = mixer_create_voice(m, 50, ramp.data(), 5000);  // half the output rate
    mixer_set_volume(m, once, volume_for(31));
    mixer_play(m, once);
    mixer_mix(m, 120);
    EXPECT_EQ(m.sum[0][0], m.sum[0][1]) << "each sample twice";
    // At half the rate, output frame k plays sample k / 2; frame 2 plays sample 1 (value 3), and 3
    // x 31 / 32 truncates to 2.
    EXPECT_EQ(m.sum[0][2], (3 * 31) / 32);
    // Frame 99 plays sample 49, the last one (value 99), giving 95.
    EXPECT_EQ(m.sum[0][99], (99 * 31) / 32);
    EXPECT_EQ(m.sum[0][100], 0) << "a voice that does not loop ends";
    EXPECT_FALSE(mixer_voice_playing(m, once)) << "and leaves the mixer";

    int loop = mixer_create_voice(m, 50, ramp.data(), 20000);  // twice the output rate
    mixer_set_volume(m, loop, volume_for(31));
    mixer_set_looping(m, loop, true);
    mixer_play(m, loop);
    mixer_mix(m, 60);
    // At twice the rate, frame k plays sample 2k; frame 1 plays sample 2, which holds 5.
    EXPECT_EQ(m.sum[0][1], (5 * 31) / 32) << "every other sample";
    EXPECT_EQ(m.sum[0][25], m.sum[0][0]) << "wrapped to the start";
    EXPECT_EQ(m.sum[0][26], m.sum[0][1]);
    EXPECT_TRUE(mixer_voice_playing(m, loop));
    // Sixty frames at two samples each is 120 samples, and 120 mod 50 leaves the voice at 20.
    EXPECT_EQ(mixer_position(m, loop), 20);
}

TEST(Mixer, StereoSidesAndChannels) {
    Mixer m;
    mixer_init(m, 22050, true, 1);
    auto data = constant(64, 100);
    int right = mixer_create_voice(m, 64, data.data(), 22050);
    mixer_set_pan(m, right, 20000);
    mixer_set_looping(m, right, true);
    mixer_play(m, right);
    int quiet = mixer_create_voice(m, 64, data.data(), 22050);
    mixer_set_volume(m, quiet, 8000);
    mixer_set_looping(m, quiet, true);
    mixer_play(m, quiet);
    // The unpanned voice takes the single channel; the volume-8000 voice is dropped.
    mixer_mix(m, 4);
    // Levels (6, 25): both sides of the one channel's voice, nothing of the other.
    EXPECT_EQ(m.sum[0][0], 100 * 6 / 32);
    EXPECT_EQ(m.sum[1][0], 100 * 25 / 32);
    EXPECT_EQ(m.mixed_voices, 1) << "a stereo voice counts once against the channels";
    uint8_t out[8];
    // The output interleaves left and right, so 4 frames fill 8 bytes: 100 x 6 / 32 truncates to
    // 18, and 100 x 25 / 32 truncates to 78.
    mixer_to_u8(m, 4, out);
    EXPECT_EQ(out[0], 128 + 18);
    EXPECT_EQ(out[1], 128 + 78);
}

TEST(Mixer, ConversionsAtTheirClamps) {
    Mixer m;
    mixer_init(m, 22050, false, 16);
    m.sum[0] = {-200, -128, -127, -126, -1, 0, 126, 127, 300};
    m.sum[1].assign(9, 0);
    uint8_t u8[9];
    int16_t s16[9];
    mixer_to_u8(m, 9, u8);
    mixer_to_s16(m, 9, s16);
    // The 8-bit output is sum + 128, limited to 0..255, so -200 and -128 both give 0, and 300
    // gives 255.
    EXPECT_EQ(std::vector<uint8_t>(u8, u8 + 9), (std::vector<uint8_t>{0, 0, 1, 2, 127, 128, 254, 255, 255}));
    // The 16-bit output limits the sum to -127..127 and then multiplies by 256, so -128 also gives
    // -127 x 256 = -32512.
    EXPECT_EQ(std::vector<int16_t>(s16, s16 + 9),
              (std::vector<int16_t>{-32512, -32512, -32512, -32256, -256, 0, 32256, 32512, 32512}));
}

TEST(Mixer, SilenceMixesToExactZeroAndDuplicatesShareData) {
    Mixer m;
    mixer_init(m, 22050, true, 16);
    auto silence = constant(32, 0);
    // Silence is stored as byte 128. A rate of 30000 against an output of 22050 means the voice
    // does not step by whole samples.
    int a = mixer_create_voice(m, 32, silence.data(), 30000);
    int b = mixer_duplicate_voice(m, a);
    ASSERT_NE(a, b);
    for (int v : {a, b}) {
        mixer_set_looping(m, v, true);
        mixer_play(m, v);
    }
    mixer_mix(m, 100);
    for (int side = 0; side < 2; ++side)
        for (int32_t s : m.sum[side]) ASSERT_EQ(s, 0);
    uint8_t out[200];
    // 100 stereo frames fill 200 bytes, and each must be exactly 128.
    mixer_to_u8(m, 100, out);
    for (uint8_t x : out) ASSERT_EQ(x, 128);

    uint8_t loud[32];
    for (uint8_t& x : loud) x = 128 + 64;
    // The 32 bytes start at offset 30 and wrap round, so all 32 samples of the shared data become
    // +64.
    mixer_write(m, a, 30, loud, 32);  // wraps round past the end
    mixer_stop(m, a);
    mixer_play(m, b);
    mixer_mix(m, 1);
    // A centred voice at full volume has level 15 on each side: 64 x 15 / 32 = 30.
    EXPECT_EQ(m.sum[0][0], 64 * 15 / 32) << "the duplicate hears what was written to the original";
    EXPECT_EQ(m.sum[1][0], 64 * 15 / 32) << "a centred voice sounds equally on both sides";
}

TEST(Mixer, MixAheadInFragments) {
    EXPECT_EQ(mixahead_fragments(1000), 32);
    // Zero and negative inputs both give one fragment.
    EXPECT_EQ(mixahead_fragments(0), 1);
    EXPECT_EQ(mixahead_fragments(125), 8);
    EXPECT_EQ(mixahead_fragments(-50), 1);
}

TEST(AudioDrivers, ReadbackMixesOneFragmentPerRequest) {
    ASSERT_FALSE(audio_open());
    // A voice at 44160 Hz on this device moves 345 samples in a 690-frame fragment, which matches
    // an output rate of 88320 and 690 frames per fragment.
    ASSERT_TRUE(open_readback_audio(88320, 690));
    EXPECT_FALSE(open_readback_audio(88320, 690)) << "already open";
    const AudioDriver* d = sound_device().driver;
    ASSERT_EQ(d, &kReadbackAudioDriver);
    auto data = constant(1000, 40);
    int v = d->create_voice(1000, data.data(), 44160);
    d->set_looping(v, true);
    d->play(v);
    std::vector<int16_t> out(690);
    ASSERT_TRUE(read_back_fragment(out.data()));
    // The 16-bit output is the 8-bit sum times 256: 40 x 31 / 32 truncates to 38, so the value is
    // 38 x 256.
    EXPECT_EQ(out[0], (40 * 31 / 32) * 256);
    EXPECT_EQ(out[689], (40 * 31 / 32) * 256);
    EXPECT_EQ(d->position(v), 345);
    close_audio();
    EXPECT_FALSE(audio_open());
    // Once the device is closed, no fragment can be read back.
    EXPECT_FALSE(read_back_fragment(out.data()));
}

TEST(AudioDrivers, SdlOutputPlaysFromItsOwnThread) {
    // The tests run with SDL's dummy device, which takes samples in real time.
    ASSERT_TRUE(open_audio());
    const AudioDriver* d = sound_device().driver;
    ASSERT_EQ(d, &kSdlAudioDriver);
    auto data = constant(22050, 10);
    int v = d->create_voice(22050, data.data(), 22050);
    d->play(v);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // In 300 ms at 22050 Hz, a real-time device takes about 6600 samples, well over the 1000 asked
    // for.
    EXPECT_GT(d->position(v), 1000) << "the audio thread mixes without being asked";
    close_audio();
    EXPECT_FALSE(audio_open());

    // No device: silent, and nothing else changes.
    const char* was = std::getenv("SDL_AUDIODRIVER");
    std::string saved = was ? was : "";
    // A driver name SDL cannot find makes opening fail.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_FALSE(open_audio());
    EXPECT_FALSE(audio_open());
    // The earlier value of SDL_AUDIODRIVER is put back, or the variable is removed, so later tests
    // see the same environment.
    if (was)
        setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
}

/*
 * Tests how a bike setup is written as key=value text, read back, set one key at a time, turned
 * into a BikeTuning for a model, and applied to a built bike, plus the settings-file hook, menu
 * descriptions and number-plate colours. The helpers keys_of and written_value parse
 * format_setup's text, so most checks go through the same text a setup file holds. Several tests
 * depend on order: rows applied to one setup carry state forward, and keys read after "stability"
 * override its preset. Message counts are only meaningful after clear_messages, and the shared
 * player setup is saved and put back.
 */
#include "sim/setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "data/datafile.h"
#include "core/log.h"
#include "data/settings.h"
#include "sim/world.h"

namespace {

// Takes each line up to its first '='; a line with no '=' is kept whole, because find returns npos
// and substr(0, npos) takes the rest of the line.
std::vector<std::string> keys_of(const std::string& text) {
    std::vector<std::string> keys;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) keys.push_back(line.substr(0, line.find('=')));
    return keys;
}

// Passes the pointer and an explicit length, so embedded NUL bytes in the string reach the reader
// instead of ending the text early.
int read_text(BikeSetup& s, const std::string& text) {
    return read_setup_text(s, text.data(), text.size());
}

const BikeModel& model(const char* key) {
    return *find_bike_model(key);
}

// The expected list fixes both the set of keys and their order, so a key added to format_setup
// must be inserted here at the same position.
TEST(BikeSetup, WritesEveryKeyInFileOrder) {
    BikeSetup s;
    std::string text = format_setup(s);
    const std::vector<std::string> expected = {"bike",
                                               "name",
                                               "number",
                                               "rider_texture",
                                               "head_texture",
                                               "bike_texture",
                                               "wheel_texture",
                                               "stability",
                                               "leveling",
                                               "roll_damping",
                                               "roll_limit_angle",
                                               "roll_limit_factor",
                                               "steering_damping",
                                               "steering_strength",
                                               "max_steering_force",
                                               "direct_steering",
                                               "slow_damping_speed",
                                               "slow_damping_factor",
                                               "land_damping_falloff",
                                               "land_damping_factor",
                                               "full_lock_speed",
                                               "restricted_lock_speed",
                                               "restricted_lock",
                                               "arcade",
                                               "front_brake",
                                               "rear_brake",
                                               "stop_wheelies",
                                               "auto_shift",
                                               "auto_dab",
                                               "auto_align",
                                               "sticky_dab",
                                               "reverse_steering",
                                               "lean_indicator",
                                               "auto_clutch_rpms",
                                               "brake_torque",
                                               "rear_brake_torque",
                                               "max_dab_speed",
                                               "front_sprocket_adjustment",
                                               "rear_sprocket_adjustment",
                                               "fork_compression_adjustment",
                                               "fork_rebound_adjustment",
                                               "fork_spring_rate_adjustment",
                                               "fork_preload_adjustment",
                                               "fork_oil_level_adjustment",
                                               "shock_compression_adjustment",
                                               "shock_rebound_adjustment",
                                               "shock_spring_rate_adjustment",
                                               "shock_preload_adjustment",
                                               "rider_yspring",
                                               "rider_ydamping",
                                               "rider_zspring",
                                               "rider_zdamping",
                                               "rider_mass_distribution"};
    // Comparing whole vectors also catches duplicated or dropped lines, not only misordered ones.
    EXPECT_EQ(keys_of(text), expected);
    EXPECT_NE(text.find("bike=450sxf(2013)\n"), std::string::npos);
    EXPECT_NE(text.find("name=Sam Holeshot\nnumber=999\nrider_texture=default\n"),
              std::string::npos);
    EXPECT_NE(
        text.find(
            "restricted_lock=7.500000\narcade=Yes\nfront_brake=Antilock\nrear_brake=Normal\n"),
        std::string::npos);
    EXPECT_NE(text.find("rider_mass_distribution=0.330000\n"), std::string::npos);
}

TEST(BikeSetup, WrittenSetupReadsBackTheSame) {
    BikeSetup a;
    // The changes mix a model key, free text, a choice label, numbers and a yes/no choice, so the
    // round trip covers every kind of item.
    const char* changes[][2] = {
        {"bike", "rm125"},   {"name", "Kim"},          {"stop_wheelies", "Front Only"},
        {"stability", "30"}, {"leveling", "77"},       {"brake_torque", "120"},
        {"arcade", "No"},    {"rider_zdamping", "12"}, {"front_sprocket_adjustment", "-1"}};
    for (auto& c : changes) ASSERT_TRUE(set_setup_key(a, c[0], c[1])) << c[0];
    BikeSetup b;
    std::string text = format_setup(a);
    // 53 is the number of keys listed in WritesEveryKeyInFileOrder, so every line format_setup
    // wrote was handled on reading.
    EXPECT_EQ(read_text(b, text), 53);
    // Formatting the read-back setup and comparing text checks every value, including float
    // formatting, not only the changed ones.
    EXPECT_EQ(format_setup(b), text);
}

// The value the setup writes for `key` ("" when it writes no such line).
std::string written_value(const BikeSetup& s, const std::string& key) {
    // Matching key plus '=' keeps "rear_brake" from matching the "rear_brake_torque" line; an
    // unowned key such as "xres" matches nothing and yields "".
    std::istringstream in(format_setup(s));
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "";
}

TEST(BikeSetup, SetKeyHandlesEveryKind) {
    // Applied in order to one setup; each row says what the file then holds.
    struct Step {
        const char *key, *value;
        bool handled;
        const char* written;  // the key's value in the written setup afterwards
    } steps[] = {
        // Legacy names map to their model year; unknown bikes change nothing.
        {"bike", "crf250", true, "crf250(2008)"},
        {"bike", "yz250f", true, "yz250f(2008)"},
        {"bike", "crf999", true, "yz250f(2008)"},
        // Choices match whole labels, letter case and all.
        {"front_brake", "Normal", true, "Normal"},
        {"front_brake", "antilock", true, "Normal"},
        {"stop_wheelies", "Front Only", true, "Front Only"},
        // Numbers are clamped at both ends of their range; a value that does
        // not parse is handled and ignored.
        {"brake_torque", "9000", true, "500.000000"},
        {"brake_torque", "-4", true, "0.000000"},
        {"brake_torque", "lots", true, "0.000000"},
        {"max_dab_speed", "1", true, "5.000000"},
        {"max_dab_speed", "61", true, "60.000000"},
        {"rider_mass_distribution", "0.2", true, "0.330000"},
        {"rider_mass_distribution", "0.9", true, "0.500000"},
        {"front_sprocket_adjustment", "-7", true, "-2.000000"},
        {"max_steering_force", "999.9", true, "999.900024"},  // held at single precision
        // Texts are cut to their capacity.
        {"number", "1234567890", true, "1234567"},
        // Keys the setup does not own are left for the settings reader.
        {"xres", "800", false, ""},
        {"Bike", "rm125", false, ""},
    };
    // One setup is reused for every row, so a rejected value shows the previous row's result:
    // "crf999" leaves "yz250f(2008)", "lots" leaves the 0 set by "-4", and "antilock" leaves
    // "Normal".
    BikeSetup s;
    for (const Step& st : steps) {
        // Every owned key returns true even when its value is ignored or clamped; only keys the
        // setup does not own, including a differently cased "Bike", return false.
        EXPECT_EQ(set_setup_key(s, st.key, st.value), st.handled) << st.key << "=" << st.value;
        EXPECT_EQ(written_value(s, st.key), st.written) << st.key << "=" << st.value;
    }
    // The bike key was set only by the first three rows, so its value must still be the last
    // accepted model.
    EXPECT_EQ(written_value(s, "bike"), "yz250f(2008)");  // nothing above touched it again
}

TEST(BikeSetup, NonFiniteNumbersAreRejectedWithAMessage) {
    for (const char* bad : {"nan", "NAN(0x1)", "inf", "-infinity"}) {
        BikeSetup s;
        // Clearing first makes the count below refer to this spelling alone.
        clear_messages();
        // The key is reported as handled even though the value is rejected, so the settings reader
        // does not treat it as unknown.
        EXPECT_TRUE(set_setup_key(s, "fork_spring_rate_adjustment", bad));
        // 50 is the value a fresh setup holds, so the non-finite text changed nothing.
        EXPECT_EQ(s.fork_spring_rate_adjustment.value, 50) << bad;
        // One message per rejection: the stability rejection that follows is not counted here.
        EXPECT_EQ(shown_message_count(), 1) << bad;
        EXPECT_TRUE(set_setup_key(s, "stability", bad));
        EXPECT_EQ(s.stability.value, 100) << bad;
        // At stability 100 the preset gives roll_damping 80 (see the table below), so still
        // finding 60 shows a rejected stability value does not run the preset either.
        EXPECT_EQ(s.roll_damping.value, 60) << bad;
    }
}

TEST(BikeSetup, StabilityPresetInterpolates) {
    // Points at stability 0, 20, ..., 100; worked by hand from the preset
    // table, off the points as well as on them (13 is 65% of the way from 0
    // to 20, 90 half-way from 80 to 100).
    struct Case {
        // Rows are checked through written_value, so the expected strings include the writer's six
        // decimals.
        const char *stability, *key, *value;
    } cases[] = {
        {"0", "roll_damping", "40.000000"},       {"0", "roll_limit_angle", "90.000000"},
        {"0", "land_damping_factor", "1.000000"}, {"0", "restricted_lock", "45.000000"},
        {"13", "roll_damping", "46.500000"},      {"13", "roll_limit_angle", "60.750000"},
        {"13", "roll_limit_factor", "3.250000"},  {"13", "land_damping_falloff", "0.081250"},
        {"13", "restricted_lock", "25.500000"},   {"13", "leveling", "20.000000"},
        {"50", "roll_damping", "65.000000"},      {"50", "roll_limit_angle", "42.500000"},
        {"50", "roll_limit_factor", "21.000000"}, {"50", "slow_damping_factor", "1.750000"},
        {"50", "restricted_lock", "7.500000"},    {"50", "direct_steering", "1.000000"},
        {"90", "roll_damping", "77.500000"},      {"90", "direct_steering", "0.500000"},
        {"100", "roll_damping", "80.000000"},     {"100", "roll_limit_angle", "35.000000"},
        {"100", "direct_steering", "0.000000"},   {"100", "land_damping_falloff", "0.250000"},
        {"100", "restricted_lock", "5.000000"},
    };
    // 13 lies 65% of the way from 0 to 20, so roll_damping is 40 + 0.65 x 10 = 46.5, implying 50
    // at stability 20; at 90 the value 77.5 sits half-way between 75 at 80 and 80 at 100.
    for (const Case& c : cases) {
        BikeSetup s;
        // Leveling is set to 77 before the preset; the row expecting 20 at stability 13 shows the
        // preset overwrites it.
        ASSERT_TRUE(set_setup_key(s, "leveling", "77"));
        ASSERT_TRUE(set_setup_key(s, "stability", c.stability));
        EXPECT_EQ(written_value(s, c.key), c.value) << "stability " << c.stability;
    }

    // A key after "stability" in a file overrides the preset; one before it does not.
    BikeSetup f;
    // The reader applies keys in file order: roll_damping=10 comes first and is replaced by the
    // preset's 65, while restricted_lock=30 comes after stability and survives.
    read_text(f, "roll_damping=10\nstability=50\nrestricted_lock=30\n");
    EXPECT_DOUBLE_EQ(f.roll_damping.value, 65);
    EXPECT_DOUBLE_EQ(f.restricted_lock.value, 30);
}

TEST(BikeSetup, ReaderSplitsAtTheFirstEqualsAndSkipsJunk) {
    BikeSetup s;
    // The first line has no '=' and is skipped; "name=A=B" splits at the first '=' only; the blank
    // CRLF line is skipped and the extra '\r' before "\r\n" does not end up in the number.
    std::string text = "just a comment\r\nname=A=B\r\n\r\nnumber=42\r\r\n";
    text += "rear_brake_torque=300" + std::string(2000, ' ') +
            "name=Evil\nbrake_torque=100\n";  // tail dropped
    // The 35 bytes are the 27 characters of "front_sprocket_adjustment=1", one NUL and "garbage";
    // the value must stop at the NUL and read as 1.
    text += std::string("front_sprocket_adjustment=1\0garbage", 35) +
            "\nauto_dab=No";  // NUL ends the value
    read_text(s, text);
    EXPECT_EQ(s.name, "A=B");
    EXPECT_EQ(s.number, "42");
    EXPECT_EQ(s.rear_brake_torque.value, 300);
    EXPECT_EQ(s.brake_torque.value, 100);
    EXPECT_EQ(s.front_sprocket_adjustment.value, 1);
    EXPECT_STREQ(s.auto_dab.text(), "No");
}

TEST(BikeSetup, SetupFilesLiveInTheHomeFolder) {
    BikeSetup a;
    set_setup_key(a, "bike", "kx125");
    set_setup_key(a, "rear_brake_torque", "330");
    // The name carries trailing spaces yet the read under "trial" finds the same file, so those
    // spaces do not become part of the file it names.
    ASSERT_TRUE(write_setup_file(a, "trial  "));
    BikeSetup b;
    ASSERT_TRUE(read_setup_file(b, "trial"));
    EXPECT_EQ(format_setup(b), format_setup(a));
    // Reading an absent setup fails rather than producing a default setup.
    EXPECT_FALSE(read_setup_file(b, "no such setup"));
}

TEST(BikeSetup, TuningFollowsTheItems) {
    BikeSetup s;
    const BikeModel& crf = model("crf450(2013)");
    BikeTuning t = compute_bike_tuning(s, crf);
    EXPECT_FLOAT_EQ(t.fork_compression, 60);
    EXPECT_FLOAT_EQ(t.shock_rebound, 650);
    // The spring rate item runs linearly across the model's range, so its value of 80 later gives
    // 376.30 + 0.8 x 537.58 = 806.364.
    EXPECT_FLOAT_EQ(t.fork_spring, 645.09f);         // half-way from 376.30 to 913.88
    EXPECT_FLOAT_EQ(t.fork_air_gap, 0.33333334f);    // half-way from 5 in to 3 in
    EXPECT_FLOAT_EQ(t.final_drive, 3.6923077f);      // 48 / 13 teeth
    EXPECT_FLOAT_EQ(t.max_dab_speed, 29.333334f);    // 20 mph in ft/s
    EXPECT_FLOAT_EQ(t.restricted_lock, 0.1308997f);  // 7.5 degrees
    EXPECT_FLOAT_EQ(t.rider_mass_distribution, 0.33f);
    EXPECT_EQ(t.arcade, 1);
    // Default assists: antilock on the front only, auto shift, auto dab and realign; no wheelie or
    // stoppie stops.
    EXPECT_EQ(t.assists, kAssistAntilockFront | kAssistAutoShift | kAssistAutoDab | kAssistRealign);

    set_setup_key(s, "fork_compression_adjustment", "0");
    set_setup_key(s, "shock_compression_adjustment", "100");
    set_setup_key(s, "shock_spring_rate_adjustment", "100");
    set_setup_key(s, "rider_yspring", "30");
    set_setup_key(s, "stop_wheelies", "Yes");
    set_setup_key(s, "rear_brake", "Antilock");
    set_setup_key(s, "auto_shift", "No");
    // Off the middle of their ranges, so the ends cannot be swapped unseen.
    set_setup_key(s, "fork_spring_rate_adjustment", "80");
    set_setup_key(s, "fork_oil_level_adjustment", "25");
    set_setup_key(s, "fork_rebound_adjustment", "75");
    set_setup_key(s, "shock_preload_adjustment", "40");
    set_setup_key(s, "front_sprocket_adjustment", "-1");
    set_setup_key(s, "rear_sprocket_adjustment", "1");
    // With these extra arguments the tuning gets arcade 0 although the setup still says arcade
    // Yes, and kAssistAirSteer is added to the setup's own assists.
    t = compute_bike_tuning(s, crf, true, kAssistAirSteer);
    EXPECT_FLOAT_EQ(t.fork_compression, 30);
    EXPECT_FLOAT_EQ(t.shock_compression, 1600);
    EXPECT_FLOAT_EQ(t.shock_spring, 5174.16f);
    EXPECT_FLOAT_EQ(t.fork_spring, 806.364f);     // 376.30 + 0.8 x 537.58
    EXPECT_FLOAT_EQ(t.fork_air_gap, 0.375f);      // a quarter of the way from 5 in to 3 in
    EXPECT_FLOAT_EQ(t.fork_rebound, 45.254834f);  // 32 x the square root of 2
    EXPECT_FLOAT_EQ(t.shock_preload, 0.011f);     // 0.4 x 0.0275
    // The sprocket adjustments move the tooth counts: 13 - 1 = 12 in front and 48 + 1 = 49 behind,
    // giving 49 / 12.
    EXPECT_FLOAT_EQ(t.final_drive, 4.0833335f);   // 49 / 12 teeth
    EXPECT_FLOAT_EQ(t.rider_vspring, 0.3f);
    EXPECT_EQ(t.arcade, 0);  // the server has switched arcade physics off
    // "stop_wheelies=Yes" sets both the wheelie and stoppie stops, "rear_brake=Antilock" adds rear
    // antilock, and "auto_shift=No" removes the auto-shift flag.
    EXPECT_EQ(t.assists, kAssistAirSteer | kAssistStopWheelies | kAssistStopStoppies |
                             kAssistAntilockFront | kAssistAntilockRear | kAssistAutoDab |
                             kAssistRealign);
    set_setup_key(s, "stop_wheelies", "Front Only");
    // "Front Only" keeps only the stoppie stop, which acts when the front wheel alone touches (see
    // the brake test in engine_test).
    EXPECT_EQ(compute_bike_tuning(s, crf).assists & (kAssistStopWheelies | kAssistStopStoppies),
              kAssistStopStoppies);
}

// build_bike uses default_bike_tuning rather than building a setup menu; a
// freshly built bike (a robot's) must ride as one with the default setup
// applied, except that its rider carries exactly a third of his mass on his
// own body where the setup's lowest value is 0.33.
TEST(BikeSetup, FreshBikeTuningIsTheDefaultSetups) {
    // Every bike model is checked with one untouched setup, so the comparison covers every model's
    // ranges, not only the crf450.
    const BikeSetup s;
    // Every float of BikeTuning lies before the assist flags.
    constexpr size_t kFloats = offsetof(BikeTuning, assists) / sizeof(float);
    // Index of the one float allowed to differ: 1/3 in the fresh tuning against the setup's 0.33.
    constexpr size_t kMassShare = offsetof(BikeTuning, rider_mass_distribution) / sizeof(float);
    for (int i = 0; i < kBikeModelCount; ++i) {
        const BikeModel& m = bike_models()[i];
        BikeTuning fresh = default_bike_tuning(m), applied = compute_bike_tuning(s, m);
        EXPECT_FLOAT_EQ(fresh.rider_mass_distribution, 1.0f / 3.0f) << m.key;
        EXPECT_FLOAT_EQ(applied.rider_mass_distribution, 0.33f) << m.key;
        // The floats are copied out with memcpy and compared by index, so a new float field in
        // BikeTuning is covered without changing this test, as long as it lies before assists.
        float a[kFloats], b[kFloats];
        std::memcpy(a, &fresh, sizeof a);
        std::memcpy(b, &applied, sizeof b);
        for (size_t k = 0; k < kFloats; ++k)
            if (k != kMassShare) {
                EXPECT_FLOAT_EQ(a[k], b[k]) << m.key << " float " << k;
            }
        EXPECT_EQ(fresh.assists, applied.assists) << m.key;
        EXPECT_EQ(fresh.arcade, applied.arcade) << m.key;
    }
}

TEST(BikeSetup, SprocketsNeverGoBelowThreeTeeth) {
    const BikeModel& rs = model("rs50cr");  // 12 / 55
    // Front teeth 12 - 2 = 10 against the unchanged 55.
    EXPECT_FLOAT_EQ(final_drive_ratio(rs, -2, 0), 55.0f / 10.0f);
    // Both adjustments of 9 are held to +2, giving 14 and 57 teeth.
    EXPECT_FLOAT_EQ(final_drive_ratio(rs, 9, 9), 57.0f / 14.0f);  // adjustments clamped to +-2
    BikeModel tiny = rs;
    tiny.countershaft_teeth = 4;
    tiny.rear_sprocket_teeth = 2;
    // 4 - 2 = 2 and 2 - 2 = 0 are both raised to the three-tooth floor, so the ratio is 3 / 3.
    EXPECT_FLOAT_EQ(final_drive_ratio(tiny, -2, -2), 1.0f);  // 3 / 3
}

TEST(BikeSetup, SecondRefusalWithinTenSecondsTellsThePlayer) {
    SetupRefusal r;
    clear_messages();
    // At 0.1 the call returns false: it does not refuse, which apply_setup below relies on for a
    // bike that is not moving.
    EXPECT_FALSE(refuse_setup_while_moving(0.1f, 5.0, r));
    // The first refusal, at time 6, returns true but shows no message.
    EXPECT_TRUE(refuse_setup_while_moving(0.2f, 6.0, r));
    EXPECT_EQ(shown_message_count(), 0);
    // 9.5 s after the previous refusal, so this second refusal shows the message.
    EXPECT_TRUE(refuse_setup_while_moving(0.2f, 15.5, r));
    ASSERT_EQ(shown_message_count(), 1);
    EXPECT_STREQ(shown_message(0), "Settings not applied.  Mechanic can't keep up error.");
    // Measured from the refusal at 15.5, not the one at 6, so 10.5 s have passed and no message is
    // shown.
    EXPECT_TRUE(refuse_setup_while_moving(0.2f, 26.0, r));  // more than 10 s after the last one
    EXPECT_EQ(shown_message_count(), 1);
}

TEST(BikeSetup, SuspensionMenuShowsPhysicalUnits) {
    BikeSetup s;
    // The bike key picks the model whose ranges the descriptions below use.
    set_setup_key(s, "bike", "crf450(2013)");
    const BikeModel& crf = model("crf450(2013)");
    // The softest fork spring and the stiffest shock spring of the crf450.
    EXPECT_NEAR(fork_spring_kg_per_mm(crf, 0), 0.28, 1e-5);
    EXPECT_NEAR(shock_spring_kg_per_mm(crf, 150), 7.70, 1e-4);
    set_setup_key(s, "fork_preload_adjustment", "100");
    set_setup_key(s, "rear_sprocket_adjustment", "-2");
    // Descriptions depend on the setup's model: rear sprocket -2 on the crf450's 48 teeth reads
    // 46, and the fork spring item at its default reads 0.480 kg/mm.
    EXPECT_EQ(describe_setup_item(s, s.fork_preload_adjustment), "25.40 mm");
    EXPECT_EQ(describe_setup_item(s, s.rear_sprocket_adjustment), "46.00 teeth");
    EXPECT_EQ(describe_setup_item(s, s.fork_oil_level_adjustment), "101.60 mm");
    EXPECT_EQ(describe_setup_item(s, s.fork_spring_rate_adjustment), "0.480 kg/mm");
}

}  // namespace

namespace {

// The settings file carries the player's setup at its place between the race
// settings and the video mode.
TEST(BikeSetup, PlayerSetupTravelsThroughTheSettingsFile) {
    // The hook must be installed before writing so the settings file gets the player's setup
    // lines.
    install_bike_settings_hook();
    BikeSetup& player = bike_setup_globals().player;
    // The shared player setup is copied here and restored at the end so later tests see it
    // unchanged.
    const BikeSetup saved = player;
    set_setup_key(player, "brake_torque", "123");
    set_setup_key(player, "bike", "yz125");
    Settings s;
    ASSERT_TRUE(write_settings_file(s, "@hook_config"));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(data_read_all("@hook_config", bytes));
    std::string text(bytes.begin(), bytes.end());
    // Positions are compared to check where the setup lines land: after the race settings and
    // before the video mode.
    size_t race = text.find("time_trial_abort="), bike = text.find("\nbike=yz125\n"),
           torque = text.find("\nbrake_torque=123.000000\n"), video = text.find("video_mode=");
    ASSERT_NE(bike, std::string::npos);
    ASSERT_NE(torque, std::string::npos);
    EXPECT_LT(race, bike);
    EXPECT_LT(torque, video);

    // Resetting the player first means the values below can only have come from reading the file.
    player = BikeSetup();
    ASSERT_TRUE(read_settings_file(s, "@hook_config"));
    EXPECT_EQ(player.brake_torque.value, 123);
    EXPECT_STREQ(player.bike.text(), "yz125");
    player = saved;
}

}  // namespace

namespace {

TEST(BikeSetup, NumberPlateColoursComeFromTheSidecar) {
    struct Case {
        const char* sidecar;
        unsigned char background[3], digits[3];
    } cases[] = {
        {nullptr, {255, 255, 255}, {0, 0, 0}},
        {"[mipmap:0][numberbackground:0,0,1][numberforeground:1,0.5,2]",
         {0, 0, 255},
         {255, 127, 255}},
        {"[numberforeground:-1,0.2,0.2]", {255, 255, 255}, {0, 51, 51}},
        {"[numberbackground:0.5,nan,0.5][numberforeground:0.5,0.5]", {255, 255, 255}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // A null sidecar gives the white background and black digits; components are scaled by 255
        // and clamped, so 0.5 becomes 127, 0.2 becomes 51, 2 becomes 255 and -1 becomes 0.
        PlateColours p = number_plate_colours(c.sidecar);
        for (int i = 0; i < 3; ++i) {
            // The last case keeps the defaults for both colours: a nan component and a foreground
            // with only two components each leave that colour unchanged.
            EXPECT_EQ(p.background[i], c.background[i]) << (c.sidecar ? c.sidecar : "none");
            EXPECT_EQ(p.digits[i], c.digits[i]) << (c.sidecar ? c.sidecar : "none");
        }
    }
}

}  // namespace

namespace {

TEST(BikeSetup, ApplyingChangesAStillBikeOnly) {
    PhysicsWorld pw;
    open_physics_world(pw);
    BikePtr bike = build_bike(pw, "kx125");
    ASSERT_TRUE(bike);
    BikeSetup s;
    set_setup_key(s, "rider_mass_distribution", "0.5");
    set_setup_key(s, "rear_sprocket_adjustment", "2");
    SetupRefusal refusal;

    // A frame speed of 0.2 is above the 0.1 that refuse_setup_while_moving accepted, so this apply
    // is refused.
    dBodySetLinearVel(bike->body[kFrameBody], 0, 0, -0.2);
    EXPECT_FALSE(apply_setup(*bike, s, 1.0, refusal));
    // The refusal leaves the tuning as build_bike made it, with the exact third for the rider's
    // mass share.
    EXPECT_FLOAT_EQ(bike->tuning.rider_mass_distribution, 1.0f / 3.0f);  // as built

    dBodySetLinearVel(bike->body[kFrameBody], 0, 0, 0);
    EXPECT_TRUE(apply_setup(*bike, s, 2.0, refusal));
    // The +2 rear sprocket adjustment shows in the final drive of 53 / 13.
    EXPECT_FLOAT_EQ(bike->tuning.final_drive, 53.0f / 13.0f);
    dMass rider;
    dBodyGetMass(bike->body[kRiderBody], &rider);
    // Applying the setup also changes the rider body's mass in the physics world, not only the
    // tuning value.
    EXPECT_NEAR(rider.mass, 0.5 * bike->model.rider_mass, 1e-6);
}

}  // namespace

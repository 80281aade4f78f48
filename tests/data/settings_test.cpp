#include "data/settings.h"

#include "data/datafile.h"
#include "data/fixtures/data_folders.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

Settings read_text(const std::string& text) {
    DataFolders f;
    DataFolders::put(f.home + "config", text);
    Settings s;
    EXPECT_TRUE(read_settings_file(s, "@config"));
    return s;
}

std::string written(const Settings& s) {
    DataFolders f;
    EXPECT_TRUE(write_settings_file(s, "@config"));
    return DataFolders::get(f.home + "config");
}

bool has_line(const std::string& file, const std::string& line) {
    return ("\n" + file).find("\n" + line + "\n") != std::string::npos;
}

TEST(SettingsRead, ValuesFollowTheFileRules) {
    struct Case {
        const char* file;
        const char* key;  // the line written back for it
        const char* want;
    };
    const Case cases[] = {
        {"fov=200\n", "fov", "fov=170.000000"},
        {"fov=abc\n", "fov", "fov=110.000000"},
        {"FOV=90\n", "fov", "fov=110.000000"},
        {"fov = 90\n", "fov", "fov=110.000000"},  // the key is taken exactly, blanks and all
        {"fov=nan\n", "fov", "fov=110.000000"},
        {"fov=110.1\n", "fov", "fov=110.099998"},  // held at single precision
        {"skill=expert\n", "skill", "skill=Novice"},
        {"skill=Expert\r\n", "skill", "skill=Expert"},
        {"skill=Expert\nskill=Amateur\n", "skill", "skill=Amateur"},  // later lines win
        {"use_fbo=No\n", "render_texture", "render_texture=Hardware/Copy"},
        {"use_fbo=maybe\n", "render_texture", "render_texture=Hardware/Direct"},
        {"render_texture=Shaders/Copy\n", "render_texture", "render_texture=Shaders/Copy"},
        {"xres=1024x\n", "xres", "xres=1024"},
        {"xres=wide\n", "xres", "xres=640"},
        {"slot05=Robot (4 stroke)\n", "slot05", "slot05=Robot (4 stroke)"},
        {"slot40=Robot\n", "slot39", "slot39=Empty"},
        {"laps=-3\n", "laps", "laps=0.000000"},
        {"track=Dusty Hollow\r\n", "track", "track=Dusty Hollow"},
        {"server_name_hist03=ok.example\n", "server_name_hist03", "server_name_hist03=ok.example"},
        {"message_lines=20\n", "message_lines", "message_lines=20"},
        {"left_key=a\n", "left_key", "left_key=(k)a"},
        {"left_key=(k)a\n", "left_key", "left_key=(k)a"},
        {"throttle_key=  (0.5,1)Joystick1.axis[2]\n", "throttle_key",
         "throttle_key=(0.500000,1.000000)Joystick1.axis[2]"},
        {"dab_key=(1,-1)Joystick1.axis[0]\n", "dab_key",
         "dab_key=(1.000000,-1.000000)Joystick1.axis[0]"},
    };
    for (const Case& c : cases) {
        std::string out = written(read_text(c.file));
        EXPECT_TRUE(has_line(out, c.want)) << c.file << " should write " << c.want;
    }
}

TEST(SettingsRead, LongTextsAndJunkKeepWhatWasValid) {
    const std::string long_hist(127, 'h');
    std::string file = "fov=90\n";
    file += "server_name_hist00=" + long_hist + "\n";       // one too long for the history
    file += "server_name=" + std::string(200, 's') + "\n";  // cut to 127
    file += "message_lines=" + std::string(1500, '7') +
            "fov=20\n";  // over-long line: all of it skipped
    file += std::string("\x01\x02\xff=\x00zz\n\x7f\x80\x81\n", 12);
    file += "volume=3\n";
    Settings s = read_text(file);
    EXPECT_DOUBLE_EQ(s.fov.value, 90);
    EXPECT_EQ(s.server_name_hist[0], "");
    EXPECT_EQ(s.server_name, std::string(127, 's'));
    EXPECT_EQ(s.message_lines, 5);
    EXPECT_DOUBLE_EQ(s.volume.value, 3);
}

// The whole file a fresh start writes, byte for byte, typed out from the
// table of settings (keys in file order, their defaults and formats) rather
// than from the writer: gates 18, 19, 21, 22 and 23 hold robots and 20 the
// player; every binding its default key.
const char kDefaultConfig[] = R"(xres=640
yres=480
draw_fps=0
draw_time=0
draw_ping=1
spy=0
track=
record=No
skill=Novice
minutes=0.000000
laps=5.000000
slot00=Empty
slot01=Empty
slot02=Empty
slot03=Empty
slot04=Empty
slot05=Empty
slot06=Empty
slot07=Empty
slot08=Empty
slot09=Empty
slot10=Empty
slot11=Empty
slot12=Empty
slot13=Empty
slot14=Empty
slot15=Empty
slot16=Empty
slot17=Robot
slot18=Robot
slot19=Human
slot20=Robot
slot21=Robot
slot22=Robot
slot23=Empty
slot24=Empty
slot25=Empty
slot26=Empty
slot27=Empty
slot28=Empty
slot29=Empty
slot30=Empty
slot31=Empty
slot32=Empty
slot33=Empty
slot34=Empty
slot35=Empty
slot36=Empty
slot37=Empty
slot38=Empty
slot39=Empty
ghost_fade_distance=10.000000
time_trial_abort=Yes
video_mode=Default Fullscreen
server_name=localhost
server_name_hist00=
server_name_hist01=
server_name_hist02=
server_name_hist03=
server_name_hist04=
server_name_hist05=
server_name_hist06=
server_name_hist07=
server_name_hist08=
server_name_hist09=
server_name_hist10=
server_name_hist11=
server_name_hist12=
server_name_hist13=
server_name_hist14=
server_name_hist15=
ground_detail=70.000000
ground_texture_detail=9.000000
ground_texture_dim=64x64
ground_mipmaps=Yes
texture_compress=No
render_texture=Software
use_shader=Yes
roost_density=1000.000000
lens_flare=Yes
reflections=Yes
hide_rider=No
rigid_camera=No
model_detail=50.000000
model_texture_detail=9.000000
fov=110.000000
first_person_height=0.000000
first_person_angle=0.000000
third_person_height=5.000000
third_person_distance=10.000000
volume=10.000000
comp_volume=8.000000
playback_mode=Playback Only
billboard_optimize_lookahead=8
message_lines=5
demo_backups=0
sim_threads=0
throttle_key=(k)x
front_brake_key=(k)c
rear_brake_key=(k)v
left_key=(k)left
right_key=(k)right
clutch_key=(k)z
upshift_key=(k)up
downshift_key=(k)down
dab_key=(k)right ctrl
back_up_key=(k)b
lean_forward_key=(k)n
lean_backward_key=(k)m
pause_key=(k)pause
step_key=(k).
rewind_key=(k)\
skip_key=(k)/
prev_key=(k)[
next_key=(k)]
console_key=(k)t
screenshot_key=(k)s
)";

TEST(SettingsWrite, FreshSettingsWriteTheWholeFileInOrder) {
    EXPECT_EQ(written(Settings()), kDefaultConfig);
}

TEST(SettingsWrite, FormatsAndRoundTrip) {
    Settings s;
    set_binding(s.bindings[bind_pause], "");  // neither key nor axis: no line
    set_binding(s.bindings[bind_throttle], "(0.25,-1)Joystick1.axis[3]");
    s.server_name_hist[2] = "race.example";
    const std::string out = written(s);
    EXPECT_EQ(out.find("pause_key"), std::string::npos);
    EXPECT_EQ(out.find("use_fbo"), std::string::npos);
    EXPECT_TRUE(has_line(out, "throttle_key=(0.250000,-1.000000)Joystick1.axis[3]"));
    EXPECT_TRUE(has_line(out, "server_name_hist02=race.example"));

    // What was written reads back to the same file, except the missing
    // binding, which comes back as its default key.
    Settings back = read_text(out);
    std::string again = written(back);
    EXPECT_TRUE(has_line(again, "pause_key=(k)pause"));
    again.erase(again.find("pause_key=(k)pause\n"), 19);
    EXPECT_EQ(again, out);
}

// The bike keys sit between "time_trial_abort" and "video_mode" and the bike
// side sees every line first.
std::string g_bike_seen;
bool take_bike_key(const char* key, const char* value) {
    if (std::string(key) != "bike_name") return false;
    g_bike_seen = value;
    return true;
}
void write_bike_keys(DataStream* s) {
    data_printf(s, "bike_name=%s\n", g_bike_seen.c_str());
}

TEST(SettingsWrite, BikeKeysGoThroughTheHook) {
    set_bike_settings_hook(take_bike_key, write_bike_keys);
    Settings s = read_text("bike_name=Red Rocket\nfov=100\n");
    std::string out = written(s);
    set_bike_settings_hook(nullptr, nullptr);
    EXPECT_EQ(g_bike_seen, "Red Rocket");
    EXPECT_NE(out.find("time_trial_abort=Yes\nbike_name=Red Rocket\nvideo_mode="),
              std::string::npos);
}

TEST(SettingsFile, GameCallsUseConfigInTheHomeFolder) {
    DataFolders f;
    settings() = Settings();
    EXPECT_FALSE(settings_read());  // no file: defaults stay
    settings().fov.value = 95;
    ASSERT_TRUE(settings_write());
    EXPECT_TRUE(has_line(DataFolders::get(f.home + "config"), "fov=95.000000"));
    settings() = Settings();
    EXPECT_TRUE(settings_read());
    EXPECT_DOUBLE_EQ(settings().fov.value, 95);
    settings() = Settings();
}

TEST(GraphicsPresets, LabelFollowsTheCurrentValues) {
    Settings s;
    EXPECT_STREQ(graphics_preset_label(s), "Current Settings: Compatibility");
    apply_graphics_preset(s, preset_high_detail);
    EXPECT_STREQ(graphics_preset_label(s), "Current Settings: High Detail");
    EXPECT_STREQ(s.render_texture.text(), "Shaders/Direct");
    EXPECT_DOUBLE_EQ(s.ground_detail.value, 90);
    apply_graphics_preset(s, preset_high_fps);
    EXPECT_STREQ(graphics_preset_label(s), "Current Settings: High FPS");
    EXPECT_DOUBLE_EQ(s.roost_density.value, 0);
    s.fov.value = 60;  // not a graphics preset setting
    EXPECT_STREQ(graphics_preset_label(s), "Current Settings: High FPS");
    s.roost_density.value = 10;
    EXPECT_STREQ(graphics_preset_label(s), "Current Settings: Custom");
}

TEST(RenderValues, DerivedFromTheSettings) {
    struct Case {
        double model_detail;
        float lod_scale, lod_bias;
    };
    for (Case c : {Case{0, 8, 50}, Case{10, 5.832f, 50}, Case{50, 1, 0}, Case{60, 0.8f, 0},
                   Case{100, 0, 0}, Case{20, 4.096f, 25}}) {
        Settings s;
        s.model_detail.value = c.model_detail;
        RenderValues r = derived_render_values(s);
        EXPECT_NEAR(r.lod_scale, c.lod_scale, 1e-4) << c.model_detail;
        EXPECT_NEAR(r.lod_bias, c.lod_bias, 1e-4) << c.model_detail;
    }
    Settings s;
    set_choice(s.ground_texture_dim, "1024x1024");
    s.ground_texture_detail.value = 7.5;
    RenderValues r = derived_render_values(s);
    EXPECT_FLOAT_EQ(r.ground_detail_scale, 0.125f / 70);
    EXPECT_EQ(r.ground_tile_texture_size, 1024);
    EXPECT_EQ(r.ground_texture_reduction, 2);
    EXPECT_EQ(r.model_texture_reduction, 1);
    EXPECT_EQ(r.roost_particles, 1000);
    s.ground_detail.value = 0;
    EXPECT_TRUE(std::isfinite(derived_render_values(s).ground_detail_scale));
}

TEST(VideoModes, ListTakesTheFirstModesDepth) {
    Settings s = read_text("video_mode=1024x768\n");
    EXPECT_EQ(s.video_mode.index, video_mode_default_fullscreen);  // not listed yet: ignored
    build_video_mode_list(s, {{1920, 1080, 32, 60}, {1024, 768, 32, 60}, {800, 600, 16, 60}});
    ASSERT_EQ(s.video_mode.choices.size(), 4u);
    EXPECT_EQ(s.video_mode.choices[3], "1024x768");
    ASSERT_TRUE(set_choice(s.video_mode, "1024x768"));
    int w, h;
    bool full;
    video_mode_size(s, &w, &h, &full);
    EXPECT_EQ(w * 10000 + h, 1024 * 10000 + 768);
    EXPECT_TRUE(full);
    set_choice(s.video_mode, "Windowed");
    video_mode_size(s, &w, &h, &full);
    EXPECT_EQ(w, 640);
    EXPECT_FALSE(full);
}

TEST(Bindings, AxisValueSpansTheRange) {
    Binding b;
    // Raw axis readings run -32768 .. 32767 (1/32768 each); the value is
    // where the reading lies within the binding's range, held to 0 .. 1.
    struct Case {
        const char* binding;
        float raw, value;
    } cases[] = {
        {"(0.5,1)Joystick1.axis[2]", 16384, 0},           // the low end
        {"(0.5,1)Joystick1.axis[2]", 20000, 0.2207031f},  // 0.6103516 is 22% of the way
        {"(0.5,1)Joystick1.axis[2]", 24576, 0.5f},
        {"(0.5,1)Joystick1.axis[2]", 32767, 0.9999390f},  // one step short of the high end
        {"(0.5,1)Joystick1.axis[2]", -32768, 0},
        // Reversed: low above high runs the other way.
        {"(1,-1)Joystick1.axis[0]", 32768, 0},
        {"(1,-1)Joystick1.axis[0]", 8192, 0.375f},
        {"(1,-1)Joystick1.axis[0]", -16384, 0.75f},
        {"(1,-1)Joystick1.axis[0]", -32768, 1},
        // No width: a switch at that point, never a division by zero.
        {"(0.2,0.2)Joystick1.axis[0]", 6553, 0},
        {"(0.2,0.2)Joystick1.axis[0]", 6554, 1},
    };
    for (const Case& c : cases) {
        set_binding(b, c.binding);
        EXPECT_NEAR(axis_binding_value(b, c.raw), c.value, 1e-6) << c.binding << " " << c.raw;
    }
}

}  // namespace

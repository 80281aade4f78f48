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

TEST(SettingsWrite, OrderFormatsAndRoundTrip) {
    Settings s;
    set_binding(s.bindings[bind_pause], "");  // neither key nor axis: no line
    const std::string out = written(s);
    EXPECT_EQ(
        out.rfind(
            "xres=640\nyres=480\ndraw_fps=0\ndraw_time=0\ndraw_ping=1\nspy=0\ntrack=\nrecord=No\n",
            0),
        0u);
    EXPECT_TRUE(has_line(out, "slot19=Human"));
    EXPECT_TRUE(has_line(out, "slot17=Robot"));
    EXPECT_TRUE(has_line(out, "minutes=0.000000"));
    EXPECT_TRUE(has_line(out, "dab_key=(k)right ctrl"));
    EXPECT_EQ(out.find("pause_key"), std::string::npos);
    EXPECT_EQ(out.find("use_fbo"), std::string::npos);
    EXPECT_LT(out.find("time_trial_abort="), out.find("video_mode="));
    EXPECT_LT(out.find("demo_backups="), out.find("throttle_key="));
    const std::string tail = out.substr(out.size() - 50);
    EXPECT_NE(tail.find("screenshot_key=(k)s\n"), std::string::npos);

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
    set_binding(b, "(0.5,1)Joystick1.axis[2]");
    EXPECT_FLOAT_EQ(axis_binding_value(b, 0.5f * 32768), 0);
    EXPECT_FLOAT_EQ(axis_binding_value(b, 0.75f * 32768), 0.5f);
    EXPECT_FLOAT_EQ(axis_binding_value(b, 32767), 32767 / 32768.0f * 2 - 1);
    EXPECT_FLOAT_EQ(axis_binding_value(b, -32768), 0);
    set_binding(b, "(1,-1)Joystick1.axis[0]");  // reversed
    EXPECT_FLOAT_EQ(axis_binding_value(b, 32768), 0);
    EXPECT_FLOAT_EQ(axis_binding_value(b, -32768), 1);
    set_binding(b, "(0.2,0.2)Joystick1.axis[0]");  // no width: a switch, never a division by zero
    EXPECT_FLOAT_EQ(axis_binding_value(b, 0), 0);
    EXPECT_FLOAT_EQ(axis_binding_value(b, 16384), 1);
}

}  // namespace

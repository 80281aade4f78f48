// The player's settings: every menu value, the key and axis bindings, and the
// settings file "config" in the home folder that keeps them between runs.
//
// The file is lines "key=value". It is read once at start-up (after the
// defaults and the graphics preset, before the command line) and written
// back in full at shutdown through a temporary file, so a failed write never
// loses the old one. The bike and rider keys of the same file belong to the
// bike setup, which installs a hook (set_bike_settings_hook).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DataStream;
struct DisplayMode;

// A menu choice: one label out of a fixed list. The file stores the label.
struct ChoiceSetting {
    const char* label = "";
    std::vector<std::string> choices;
    int index = 0;

    const char* text() const {
        return index >= 0 && index < static_cast<int>(choices.size()) ? choices[index].c_str() : "";
    }
};

// A menu number: a double kept within minimum..maximum. The file stores "%f".
struct NumberSetting {
    const char* label = "";
    double value = 0;
    double step = 1;
    double minimum = 0;
    double maximum = 0;
};

// A control binding: a key, an axis with its range, or neither. Names are
// interned texts; codes and handles are filled by resolve_bindings.
struct Binding {
    const char* label = "";
    const char* key_name = nullptr;
    uint32_t key_code = 0;
    bool key_resolved = false;
    const char* axis_name = nullptr;
    int axis = -1;  // handle from the platform layer, -1 when none
    float low = 0;
    float high = 1;
};

// The bindings, in the order the file lists them.
enum BindingId {
    bind_throttle,
    bind_front_brake,
    bind_rear_brake,
    bind_left,
    bind_right,
    bind_clutch,
    bind_upshift,
    bind_downshift,
    bind_dab,
    bind_back_up,
    bind_lean_forward,
    bind_lean_backward,
    bind_pause,
    bind_step,
    bind_rewind,
    bind_skip,
    bind_prev,
    bind_next,
    bind_console,
    bind_screenshot,
    binding_count
};
// "throttle_key", ... for a binding id.
const char* binding_key(int id);

constexpr int kGateSlots = 40;
constexpr int kServerHistory = 16;
constexpr int kServerNameMax = 127;
constexpr int kServerHistoryMax = 126;

// Slot kinds of the starting gates, as the "slot%02d" choices name them.
enum SlotKindChoice { slot_empty, slot_human, slot_robot, slot_robot_2stroke, slot_robot_4stroke };

struct Settings {
    int xres = 640, yres = 480;
    int draw_fps = 0, draw_time = 0, draw_ping = 1;
    int spy = 0;
    std::string track;  // folder name of the wanted (or chosen) track; empty for none
    ChoiceSetting record, skill;
    NumberSetting minutes, laps;
    ChoiceSetting slots[kGateSlots];
    NumberSetting ghost_fade_distance;
    ChoiceSetting time_trial_abort;
    ChoiceSetting video_mode;
    std::string server_name;
    std::string server_name_hist[kServerHistory];
    NumberSetting ground_detail, ground_texture_detail;
    ChoiceSetting ground_texture_dim, ground_mipmaps, texture_compress, render_texture, use_shader;
    NumberSetting roost_density;
    ChoiceSetting lens_flare, reflections, hide_rider, rigid_camera;
    NumberSetting model_detail, model_texture_detail, fov;
    NumberSetting first_person_height, first_person_angle, third_person_height,
        third_person_distance;
    NumberSetting volume, comp_volume;
    ChoiceSetting playback_mode;
    int billboard_optimize_lookahead = 8;
    int message_lines = 5;
    int demo_backups = 0;
    int sim_threads = 0;  // tick threads (1..16; 1: one; 0: the processor cores, at most 4)
    ChoiceSetting use_fbo;  // read from older files, never written
    Binding bindings[binding_count];

    Settings();  // every setting at its default
};

// The process-wide settings the game runs with.
Settings& settings();

// The race server offered until the player names another.
extern const char kDefaultServerName[];

// Setters with the file's rules. A choice takes only one of its labels
// exactly (letter case matters); a number reads one single-precision "%f"
// value and clamps it; both give false and change nothing otherwise.
bool set_choice(ChoiceSetting& setting, const char* text);
bool set_number(NumberSetting& setting, const char* text);
// "(low,high)axis name" binds an axis, "(k)key name" or "key name" a key;
// an empty text leaves the binding with neither.
void set_binding(Binding& binding, const char* text);

// Video modes: "Default Fullscreen", "Windowed", then "%dx%d" for every mode
// of the first mode's colour depth. Built before the file is read.
void build_video_mode_list(Settings& s, const std::vector<DisplayMode>& modes);
enum { video_mode_default_fullscreen = 0, video_mode_windowed = 1 };
// The chosen mode's size (0 x 0 for "Default Fullscreen", the window size
// settings for "Windowed"); fullscreen tells which of the two it is.
void video_mode_size(const Settings& s, int* width, int* height, bool* fullscreen);

// Graphics presets: the columns Compatibility, High FPS, Normal, High Detail.
enum { preset_compatibility, preset_high_fps, preset_normal, preset_high_detail, preset_count };
void apply_graphics_preset(Settings& s, int column);
// The last column all twelve preset settings match, or -1 (custom).
int matching_graphics_preset(const Settings& s);
// "Current Settings: Normal", ..., or "Current Settings: Custom".
const char* graphics_preset_label(const Settings& s);

// The renderer's working values derived from the settings; the command line
// may override them afterwards.
struct RenderValues {
    float ground_detail_scale = 0;
    int ground_texture_reduction = 0;
    int ground_tile_texture_size = 32;
    float lod_scale = 1;
    float lod_bias = 0;
    int model_texture_reduction = 0;
    int texture_compression = 0;
    int reflections = 0;
    int roost_particles = 0;
};
RenderValues derived_render_values(const Settings& s);

// The bike setup's share of the settings file: read offers every line first
// (true: taken); write adds the bike keys at their place. The sim installs it.
using BikeSettingReader = bool (*)(const char* key, const char* value);
using BikeSettingWriter = void (*)(DataStream* stream);
void set_bike_settings_hook(BikeSettingReader reader, BikeSettingWriter writer);

// Reads settings lines from a stream / a named file ("@config" for the game).
// A missing file changes nothing and gives false.
void read_settings_stream(Settings& s, DataStream* stream);
bool read_settings_file(Settings& s, const char* name);
// Writes every setting in the file's order. False when the file could not be
// written (the old file is then kept).
void write_settings_stream(const Settings& s, DataStream* stream);
bool write_settings_file(const Settings& s, const char* name);

// The game's calls: "@config" into and from settings().
bool settings_read();
bool settings_write();

// Binding resolution through the platform's control names, at start-up once
// the window and its devices are open: key names to codes, axis names to
// handles. Unknown names stay stored and leave the control unbound.
void resolve_bindings(Settings& s);
void close_binding_axes(Settings& s);
// An axis binding's value for a raw axis reading (-32768..32767 scale):
// 0 at the low end of its range, 1 at the high end, clamped.
float axis_binding_value(const Binding& b, float raw);

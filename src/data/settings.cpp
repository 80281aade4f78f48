// Settings defaults, setters, the file reader and writer, graphics presets,
// derived render values and binding resolution.
#include "data/settings.h"

#include "data/datafile.h"
#include "core/log.h"
#include "platform/controls.h"
#include "platform/window.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The server name the constructor puts into server_name; the header declares it extern so other
// code can offer the same default.
const char kDefaultServerName[] = "localhost";

namespace {

// ------------------------------------------------------------- constants ---

const std::vector<std::string> kNoYes = {"No", "Yes"};
// Labels of every gate slot choice, in the order of SlotKindChoice, so index slot_human (1) is
// "Human" and slot_robot (2) is "Robot".
const std::vector<std::string> kSlotKinds = {"Empty", "Human", "Robot", "Robot (2 stroke)",
                                             "Robot (4 stroke)"};

// One binding's file key, menu label and default key name.
struct BindingDefault {
    const char* key;
    const char* label;
    const char* default_key;
};
// Indexed by BindingId and sized binding_count, so the rows must stay in the enum's order;
// fields_of, the constructor and binding_key all look rows up by that index.
const BindingDefault kBindingDefaults[binding_count] = {
    {"throttle_key", "Throttle", "x"},
    {"front_brake_key", "Front Brake", "c"},
    {"rear_brake_key", "Rear Brake", "v"},
    {"left_key", "Left", "left"},
    {"right_key", "Right", "right"},
    {"clutch_key", "Clutch", "z"},
    {"upshift_key", "Upshift", "up"},
    {"downshift_key", "Downshift", "down"},
    {"dab_key", "Sit/Dab", "right ctrl"},
    {"back_up_key", "Back up", "b"},
    {"lean_forward_key", "Lean Forward", "n"},
    {"lean_backward_key", "Lean Backward", "m"},
    {"pause_key", "Pause", "pause"},
    {"step_key", "Step", "."},
    {"rewind_key", "Rewind", "\\"},
    {"skip_key", "Skip", "/"},
    {"prev_key", "Previous Bike", "["},
    {"next_key", "Next Bike", "]"},
    {"console_key", "Chat", "t"},
    {"screenshot_key", "Screenshot", "s"},
};

// choices is taken by value and moved in, so a braced list or a shared constant such as kNoYes
// gives each setting its own copy.
ChoiceSetting choice(const char* label, std::vector<std::string> choices, int index) {
    ChoiceSetting c;
    c.label = label;
    c.choices = std::move(choices);
    c.index = index;
    return c;
}

// Aggregate order is label, value, step, minimum, maximum; the value is not clamped here, so each
// default must already lie within its range.
NumberSetting number(const char* label, double value, double step, double minimum, double maximum) {
    return NumberSetting{label, value, step, minimum, maximum};
}

// Gate labels "Gate 1" .. "Gate 40", made once and kept for the run.
const char* gate_label(int i) {
    // The strings are static and never change once filled, so the pointers handed to
    // ChoiceSetting::label stay valid for the whole run; i must lie in 0..kGateSlots-1.
    static std::string labels[kGateSlots];
    if (labels[i].empty()) labels[i] = "Gate " + std::to_string(i + 1);
    return labels[i].c_str();
}

// ---------------------------------------------------------- file fields ---

enum class Kind {
    // Tells apply_line how to parse a field's value and write_settings_stream how to print it.
    integer,
    track,
    choice,
    number,
    server_name,
    history,
    // A placeholder with no key and no target; its place in the field list decides where the bike
    // writer's lines go.
    bike_keys,
    binding,
    use_fbo,
    // Keys that are recognised and dropped, so such a line matches a field and ends the search.
    ignored
};

// One key of the file and where its value lives; the list is in writing order.
struct Field {
    std::string key;
    Kind kind;
    // Points into the Settings given to fields_of, with the real type following from kind; it is
    // null for bike_keys and ignored.
    void* target;
};

// Rebuilt for each read and write; the target pointers are only valid while s lives.
std::vector<Field> fields_of(Settings& s) {
    std::vector<Field> f;
    auto add = [&f](std::string key, Kind kind, void* target) {
        f.push_back({std::move(key), kind, target});
    };
    // Keys made in the loops are formatted here; "server_name_hist15", the longest, fits in 32
    // bytes.
    char key[32];
    add("xres", Kind::integer, &s.xres);
    add("yres", Kind::integer, &s.yres);
    add("draw_fps", Kind::integer, &s.draw_fps);
    add("draw_time", Kind::integer, &s.draw_time);
    add("draw_ping", Kind::integer, &s.draw_ping);
    add("spy", Kind::integer, &s.spy);
    add("track", Kind::track, &s.track);
    add("record", Kind::choice, &s.record);
    add("skill", Kind::choice, &s.skill);
    add("minutes", Kind::number, &s.minutes);
    add("laps", Kind::number, &s.laps);
    // Gates are numbered from 0 in the file, slot00 .. slot39, while their labels run Gate 1 ..
    // Gate 40.
    for (int i = 0; i < kGateSlots; ++i) {
        std::snprintf(key, sizeof key, "slot%02d", i);
        add(key, Kind::choice, &s.slots[i]);
    }
    add("ghost_fade_distance", Kind::number, &s.ghost_fade_distance);
    add("time_trial_abort", Kind::choice, &s.time_trial_abort);
    // On write, the bike hook's lines land here, between time_trial_abort and video_mode;
    // apply_line skips this entry, so a line "=value" never reaches it.
    add("", Kind::bike_keys, nullptr);
    add("video_mode", Kind::choice, &s.video_mode);
    add("server_name", Kind::server_name, &s.server_name);
    for (int i = 0; i < kServerHistory; ++i) {
        std::snprintf(key, sizeof key, "server_name_hist%02d", i);
        add(key, Kind::history, &s.server_name_hist[i]);
    }
    add("ground_detail", Kind::number, &s.ground_detail);
    add("ground_texture_detail", Kind::number, &s.ground_texture_detail);
    add("ground_texture_dim", Kind::choice, &s.ground_texture_dim);
    add("ground_mipmaps", Kind::choice, &s.ground_mipmaps);
    add("texture_compress", Kind::choice, &s.texture_compress);
    add("render_texture", Kind::choice, &s.render_texture);
    add("use_shader", Kind::choice, &s.use_shader);
    add("roost_density", Kind::number, &s.roost_density);
    add("lens_flare", Kind::choice, &s.lens_flare);
    add("reflections", Kind::choice, &s.reflections);
    add("hide_rider", Kind::choice, &s.hide_rider);
    add("rigid_camera", Kind::choice, &s.rigid_camera);
    add("model_detail", Kind::number, &s.model_detail);
    add("model_texture_detail", Kind::number, &s.model_texture_detail);
    add("fov", Kind::number, &s.fov);
    add("first_person_height", Kind::number, &s.first_person_height);
    add("first_person_angle", Kind::number, &s.first_person_angle);
    add("third_person_height", Kind::number, &s.third_person_height);
    add("third_person_distance", Kind::number, &s.third_person_distance);
    add("volume", Kind::number, &s.volume);
    add("comp_volume", Kind::number, &s.comp_volume);
    add("playback_mode", Kind::choice, &s.playback_mode);
    add("billboard_optimize_lookahead", Kind::integer, &s.billboard_optimize_lookahead);
    add("message_lines", Kind::integer, &s.message_lines);
    add("demo_backups", Kind::integer, &s.demo_backups);
    add("sim_threads", Kind::integer, &s.sim_threads);
    // Binding keys come from kBindingDefaults in BindingId order.
    for (int i = 0; i < binding_count; ++i)
        add(kBindingDefaults[i].key, Kind::binding, &s.bindings[i]);
    // Accepted from older files, never written.
    add("use_fbo", Kind::use_fbo, &s.use_fbo);
    // Matched and dropped on read; nothing is written for it.
    add("ground_texture_distance", Kind::ignored, nullptr);
    return f;
}

// "%d" with the C library's meaning, without its overflow trouble: leading
// blanks, an optional sign, at least one digit; the rest is ignored.
bool parse_int(const char* text, int* out) {
    errno = 0;
    char* end = nullptr;
    // strtol skips leading blanks and stops at the first non-digit, so "12px" gives 12; on
    // overflow it saturates at LONG_MAX or LONG_MIN, which the clamps below fold into int, e.g.
    // "99999999999" becomes INT_MAX where long is 64 bits.
    long v = std::strtol(text, &end, 10);
    // With no digits *out is left as it was, so the field keeps its earlier value.
    if (end == text) return false;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    *out = static_cast<int>(v);
    return true;
}

// All process-wide state: the game's settings and the bike hook's two functions.
struct SettingsState {
    Settings values;
    BikeSettingReader bike_reader = nullptr;
    BikeSettingWriter bike_writer = nullptr;
};
// A function-local static, built on the first call rather than at load time.
SettingsState& state() {
    static SettingsState s;
    return s;
}

// The line goes to the bike reader first; only if it declines is the key looked up in fields. The
// first field with this key handles it and ends the search; an unknown key changes nothing, and a
// value that fails to parse leaves its target as it was.
void apply_line(Settings& s, std::vector<Field>& fields, const char* key, const char* value) {
    SettingsState& st = state();
    if (st.bike_reader && st.bike_reader(key, value)) return;
    for (Field& f : fields) {
        // The bike_keys entry has an empty key and is skipped, so a line with an empty key never
        // lands on it.
        if (f.kind == Kind::bike_keys || f.key != key) continue;
        switch (f.kind) {
            case Kind::integer:
                parse_int(value, static_cast<int*>(f.target));
                break;
            case Kind::track:
                *static_cast<std::string*>(f.target) = value;
                break;
            case Kind::choice:
                set_choice(*static_cast<ChoiceSetting*>(f.target), value);
                break;
            case Kind::number:
                set_number(*static_cast<NumberSetting*>(f.target), value);
                break;
            case Kind::server_name:
                *static_cast<std::string*>(f.target) = std::string(value).substr(0, kServerNameMax);
                break;
            case Kind::history:
                // History entries longer than kServerHistoryMax (126) are dropped whole, unlike
                // server_name, which is cut.
                if (std::strlen(value) <= static_cast<size_t>(kServerHistoryMax))
                    *static_cast<std::string*>(f.target) = value;
                break;
            case Kind::binding:
                set_binding(*static_cast<Binding*>(f.target), value);
                break;
            case Kind::use_fbo:
                // Older files chose the terrain method through this switch.
                set_choice(s.use_fbo, value);
                // Yes (index 1) maps to Hardware/Direct, anything else to Hardware/Copy; an
                // unknown value leaves use_fbo at its current index, which then picks the method.
                // Lines apply in file order, so whichever of use_fbo and render_texture comes
                // later in the file decides.
                set_choice(s.render_texture,
                           s.use_fbo.index == 1 ? "Hardware/Direct" : "Hardware/Copy");
                break;
            case Kind::ignored:
            case Kind::bike_keys:
                break;
        }
        // Reached after the first field with this key, whatever its kind.
        return;
    }
}

// ---------------------------------------------------------- presets ---

// One of the twelve graphics settings and its value in each preset column.
struct PresetRow {
    // Pointers to members, so one table serves any Settings object; preset_row_matches and
    // apply_graphics_preset test number to pick which member kind to use.
    NumberSetting Settings::*number;  // exactly one of the two is set
    ChoiceSetting Settings::*choice;
    // Texts in the preset enum's column order: Compatibility, High FPS, Normal, High Detail.
    const char* values[preset_count];
};

// Each value must be one of the setting's labels or an in-range number; set_choice would leave a
// setting unchanged for an unknown label, and set_number would clamp a number outside the range.
const PresetRow kPresets[] = {
    {&Settings::ground_detail, nullptr, {"70", "50", "70", "90"}},
    {nullptr, &Settings::ground_texture_dim, {"64x64", "64x64", "128x128", "256x256"}},
    {nullptr, &Settings::ground_mipmaps, {"Yes", "Yes", "Yes", "Yes"}},
    {nullptr, &Settings::texture_compress, {"No", "Yes", "Yes", "No"}},
    {&Settings::ground_texture_detail, nullptr, {"9", "7", "9", "10"}},
    {nullptr,
     &Settings::render_texture,
     {"Software", "Hardware/Direct", "Shaders/Direct", "Shaders/Direct"}},
    {&Settings::model_detail, nullptr, {"50", "25", "50", "75"}},
    {nullptr, &Settings::use_shader, {"Yes", "No", "Yes", "Yes"}},
    {&Settings::model_texture_detail, nullptr, {"9", "7", "9", "10"}},
    {nullptr, &Settings::lens_flare, {"Yes", "No", "Yes", "Yes"}},
    {nullptr, &Settings::reflections, {"Yes", "No", "Yes", "Yes"}},
    {&Settings::roost_density, nullptr, {"1000", "0", "1000", "1000"}},
};

// Numbers compare exactly: set_number stores the value read as a float, and whole numbers such as
// 70 or 1000 survive that unchanged, so an applied preset still matches. Choices compare by label
// text, letter case included.
bool preset_row_matches(const Settings& s, const PresetRow& row, int column) {
    const char* want = row.values[column];
    if (row.number) return (s.*row.number).value == std::atof(want);
    return std::strcmp((s.*row.choice).text(), want) == 0;
}

// A NaN passes through unchanged, as neither test holds; set_number refuses NaN before calling
// this.
double clamp(double v, double lo, double hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

// ------------------------------------------------------------- defaults ---

Settings::Settings() {
    // Every setting gets its label, choices and default here; labels are string literals or
    // gate_label's static strings, so their pointers stay valid.
    record = choice("Record Demo", kNoYes, 0);
    skill = choice("Robot Skill", {"Novice", "Amateur", "Expert"}, 0);
    minutes = number("Minutes", 0, 1, 0, 60);
    laps = number("Laps", 5, 1, 0, 50);
    for (int i = 0; i < kGateSlots; ++i) {
        int kind = slot_empty;
        // Gate 20 (index 19) holds the player with robots on both sides, at indexes 17, 18, 20, 21
        // and 22 (Gates 18, 19, 21, 22, 23); every other gate is empty.
        if (i == 19) kind = slot_human;
        if (i == 17 || i == 18 || i == 20 || i == 21 || i == 22) kind = slot_robot;
        slots[i] = choice(gate_label(i), kSlotKinds, kind);
    }
    ghost_fade_distance = number("Ghost Fade Distance", 10, 1, 0, 40);
    time_trial_abort = choice("Backing Up Aborts Attempt", kNoYes, 1);
    // Only the two fixed entries at first; build_video_mode_list appends the display sizes later
    // and keeps the chosen label.
    video_mode =
        choice("Video Mode", {"Default Fullscreen", "Windowed"}, video_mode_default_fullscreen);
    server_name = kDefaultServerName;
    ground_detail = number("Ground Geometric Detail", 70, 1, 0, 100);
    ground_texture_detail = number("Ground Texture Levels", 9, 1, 0, 10);
    ground_texture_dim =
        choice("Ground Texture Resolution",
               {"32x32", "64x64", "128x128", "256x256", "512x512", "1024x1024"}, 1);
    ground_mipmaps = choice("Enable Ground Mipmaps", kNoYes, 1);
    texture_compress = choice("Compress Textures", {"No", "Yes", "Always"}, 0);
    render_texture = choice(
        "Terrain Rendering Method",
        {"Software", "Hardware/Copy", "Hardware/Direct", "Shaders/Copy", "Shaders/Direct"}, 0);
    use_shader = choice("Use Shader Programs", kNoYes, 1);
    roost_density = number("Roost Density", 1000, 10, 0, 1000);
    lens_flare = choice("Enable Lens Flares", kNoYes, 1);
    reflections = choice("Enable Reflections", kNoYes, 1);
    hide_rider = choice("Hide 1st Person Rider", kNoYes, 0);
    rigid_camera = choice("Rigid 3rd person camera", kNoYes, 0);
    model_detail = number("Model Geometric Detail", 50, 1, 0, 100);
    model_texture_detail = number("Model Texture Detail", 9, 1, 0, 10);
    fov = number("Field Of View", 110, 1, 10, 170);
    // A step of 0.03125 (1/32) gives 32 steps across the 0..1 range.
    first_person_height = number("1st Person Height", 0, 0.03125, 0, 1);
    first_person_angle = number("1st Person Angle", 0, 1, 0, 40);
    third_person_height = number("3rd Person Height", 5, 1, 0, 20);
    third_person_distance = number("3rd Person Distance", 10, 1, 5, 40);
    volume = number("Volume", 10, 1, 0, 10);
    comp_volume = number("Competitor Volume", 8, 1, 0, 10);
    playback_mode = choice("Playback Mode", {"Playback Only", "Race Against"}, 0);
    // Only used when a file's use_fbo line is read; it is never written back.
    use_fbo = choice("Use Framebuffer Objects", kNoYes, 1);
    // Defaults are key names only: no axis is bound, and codes stay unresolved until
    // resolve_bindings runs.
    for (int i = 0; i < binding_count; ++i) {
        bindings[i].label = kBindingDefaults[i].label;
        bindings[i].key_name = kBindingDefaults[i].default_key;
    }
}

// The same object on every call, so references kept elsewhere see later reads.
Settings& settings() {
    return state().values;
}

const char* binding_key(int id) {
    // Out-of-range ids give an empty string rather than reading past the table.
    return id >= 0 && id < binding_count ? kBindingDefaults[id].key : "";
}

// -------------------------------------------------------------- setters ---

bool set_choice(ChoiceSetting& setting, const char* text) {
    // Linear search with exact, case-sensitive comparison; with duplicate labels the first wins,
    // and with no match the index is left as it was.
    for (size_t i = 0; i < setting.choices.size(); ++i) {
        if (setting.choices[i] == text) {
            setting.index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

bool set_number(NumberSetting& setting, const char* text) {
    float v;
    // %f reads one float and ignores anything after it, so "7abc" gives 7; "nan" is refused, while
    // infinities are clamped to an end of the range. Example: "250" for volume (0..10) stores 10.
    if (std::sscanf(text, "%f", &v) != 1 || std::isnan(v)) return false;
    setting.value = clamp(static_cast<double>(v), setting.minimum, setting.maximum);
    return true;
}

void set_binding(Binding& b, const char* text) {
    // Leading whitespace is skipped, so " (k)x" still reads as a key.
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n' || *text == '\v' ||
           *text == '\f')
        ++text;
    // Everything is reset first, so an empty text leaves no stale key or axis behind.
    b.key_name = nullptr;
    b.axis_name = nullptr;
    b.low = 0;
    b.high = 1;
    float low, high;
    // "(low,high)name" is an axis; "(k)" is excluded first, so a key written as "(k)name" is never
    // parsed as a range. Example: "(-1,1)Joy X" gives low -1, high 1 and axis "Joy X".
    const char* close = text[0] == '(' ? std::strchr(text, ')') : nullptr;
    if (close && std::strncmp(text, "(k)", 3) != 0 &&
        std::sscanf(text, "(%f,%f)", &low, &high) == 2) {
        b.low = low;
        b.high = high;
        // Only a non-empty name after the closing parenthesis binds an axis; low and high are kept
        // even when it is empty.
        if (close[1]) b.axis_name = intern_string(close + 1);
    }
    if (!b.axis_name) {
        // Anything not taken as an axis becomes a key name, with a "(k)" prefix stripped, so a
        // parenthesised text with no axis name after it is kept whole as a key name.
        const char* key = std::strncmp(text, "(k)", 3) == 0 ? text + 3 : text;
        if (*key) b.key_name = intern_string(key);
    }
}

// ---------------------------------------------------------- video modes ---

void build_video_mode_list(Settings& s, const std::vector<DisplayMode>& modes) {
    // The current choice is kept as text because the list is rebuilt and its indexes shift.
    std::string chosen = s.video_mode.text();
    s.video_mode.choices = {"Default Fullscreen", "Windowed"};
    for (const DisplayMode& m : modes) {
        // Only modes with the first mode's colour depth become entries; with no modes the list
        // keeps just the two fixed entries.
        if (m.bits != modes.front().bits) continue;
        s.video_mode.choices.push_back(std::to_string(m.width) + "x" + std::to_string(m.height));
    }
    // A size chosen earlier but no longer offered falls back to Default Fullscreen.
    if (!set_choice(s.video_mode, chosen.c_str()))
        s.video_mode.index = video_mode_default_fullscreen;
}

// Index 0 gives 0 x 0 and fullscreen; index 1 gives xres x yres, windowed; higher indexes parse
// their label, so "1024x768" gives 1024 and 768, fullscreen. A label that fails to parse yields 0
// x 0.
void video_mode_size(const Settings& s, int* width, int* height, bool* fullscreen) {
    int w = 0, h = 0;
    bool full = true;
    if (s.video_mode.index == video_mode_windowed) {
        w = s.xres;
        h = s.yres;
        full = false;
    } else if (s.video_mode.index > video_mode_windowed &&
               std::sscanf(s.video_mode.text(), "%dx%d", &w, &h) != 2) {
        w = h = 0;
    }
    *width = w;
    *height = h;
    *fullscreen = full;
}

// -------------------------------------------------------------- presets ---

void apply_graphics_preset(Settings& s, int column) {
    // Out-of-range columns change nothing.
    if (column < 0 || column >= preset_count) return;
    // Every row goes through the normal setters, so numbers are clamped to each setting's range.
    for (const PresetRow& row : kPresets) {
        if (row.number)
            set_number(s.*row.number, row.values[column]);
        else
            set_choice(s.*row.choice, row.values[column]);
    }
}

int matching_graphics_preset(const Settings& s) {
    int match = -1;
    // All preset_count columns are checked, and a later full match overwrites an earlier one.
    for (int column = 0; column < preset_count; ++column) {
        bool all = true;
        // && stops calling preset_row_matches after the first mismatch in a column.
        for (const PresetRow& row : kPresets) all = all && preset_row_matches(s, row, column);
        if (all) match = column;  // the later column's name wins
    }
    return match;
}

// The texts are static literals in preset column order, so the returned pointer stays valid.
const char* graphics_preset_label(const Settings& s) {
    static const char* const labels[preset_count] = {
        "Current Settings: Compatibility", "Current Settings: High FPS", "Current Settings: Normal",
        "Current Settings: High Detail"};
    int m = matching_graphics_preset(s);
    return m < 0 ? "Current Settings: Custom" : labels[m];
}

// --------------------------------------------------------- render values ---

RenderValues derived_render_values(const Settings& s) {
    RenderValues r;
    // Zero detail would make the scale infinite; the coarsest mesh the
    // terrain can draw is the one at detail 1.
    r.ground_detail_scale = static_cast<float>(0.125 / std::max(s.ground_detail.value, 1.0));
    // Levels become a reduction count: 9 levels give 1, 10 give 0, 0 give 10.
    r.ground_texture_reduction = static_cast<int>(clamp(10 - s.ground_texture_detail.value, 0, 10));
    // The size doubles with each choice index from 32x32 at index 0, so the default 64x64 (index
    // 1) gives 32 << 1 = 64 and 1024x1024 gives 1024.
    r.ground_tile_texture_size = 32 << s.ground_texture_dim.index;
    // lod runs from 0 at model detail 100 to 2 at detail 0 and is cubed above 1: detail 50 gives
    // 1.0, while detail 25 gives 1.5, cubed to 3.375.
    double lod = clamp(100 - s.model_detail.value, 0, 100) * 0.02;
    r.lod_scale = static_cast<float>(lod > 1 ? lod * lod * lod : lod);
    // The bias falls from 50 to 0 as model detail goes from 10 to 30: detail 20 gives 25, the
    // default 50 gives 0.
    r.lod_bias = static_cast<float>(50 - 50 * clamp((s.model_detail.value - 10) * 0.05, 0, 1));
    r.model_texture_reduction = static_cast<int>(clamp(10 - s.model_texture_detail.value, 0, 10));
    // Choice indexes pass through unchanged: texture_compress 0 No, 1 Yes, 2 Always; reflections 0
    // No, 1 Yes.
    r.texture_compression = s.texture_compress.index;
    r.reflections = s.reflections.index;
    // Truncated toward zero; set_number keeps roost_density within 0..1000.
    r.roost_particles = static_cast<int>(s.roost_density.value);
    return r;
}

// ---------------------------------------------------------------- file ---

void set_bike_settings_hook(BikeSettingReader reader, BikeSettingWriter writer) {
    // A null reader or writer is stored as given, and the bike part of reading or writing is then
    // skipped.
    state().bike_reader = reader;
    state().bike_writer = writer;
}

void read_settings_stream(Settings& s, DataStream* stream) {
    // One field list serves the whole stream, pointing into s.
    std::vector<Field> fields = fields_of(s);
    // 1023 characters plus the terminator is the longest line handled.
    char line[1024];
    int line_no = 0;
    bool in_long_line = false;
    while (data_gets(stream, line, sizeof line)) {
        size_t len = std::strlen(line);
        // A line that lacks a newline and does not fill the buffer, such as a short last line of
        // the file, is still read.
        const bool complete = len > 0 && line[len - 1] == '\n';
        // A line too long for any setting is junk: skip all of it, so its
        // tail is never taken for a line of its own.
        if (in_long_line) {
            // The skip ends with the chunk that carries the newline; line_no is not advanced for
            // these continuation chunks.
            in_long_line = !complete;
            continue;
        }
        ++line_no;
        // A chunk that fills the whole buffer without a newline is the start of an over-long line.
        if (!complete && len == sizeof line - 1) {
            log_printf("config: line %d is too long; skipped\n", line_no);
            in_long_line = true;
            continue;
        }
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
        char* eq = std::strchr(line, '=');
        // Lines without '=' are skipped; blanks around '=' stay part of the key or the value.
        if (!eq) continue;
        *eq = 0;
        apply_line(s, fields, line, eq + 1);
    }
}

bool read_settings_file(Settings& s, const char* name) {
    DataStreamPtr stream(data_open(name, "rb"));
    // Only an open failure gives false; malformed lines inside are skipped without notice.
    if (!stream) return false;
    read_settings_stream(s, stream.get());
    return true;
}

void write_settings_stream(const Settings& cs, DataStream* stream) {
    Settings& s = const_cast<Settings&>(cs);  // fields_of only takes addresses
    // Fields are written in fields_of's order, the bike writer's lines at the bike_keys entry;
    // use_fbo and ignored write nothing.
    for (const Field& f : fields_of(s)) {
        const char* key = f.key.c_str();
        switch (f.kind) {
            case Kind::integer:
                data_printf(stream, "%s=%d\n", key, *static_cast<int*>(f.target));
                break;
            case Kind::track:
            case Kind::server_name:
            case Kind::history:
                data_printf(stream, "%s=%s\n", key, static_cast<std::string*>(f.target)->c_str());
                break;
            case Kind::choice:
                data_printf(stream, "%s=%s\n", key, static_cast<ChoiceSetting*>(f.target)->text());
                break;
            case Kind::number:
                // "%f" prints six decimals: 0.03125 becomes 0.031250, which set_number reads back
                // exactly.
                data_printf(stream, "%s=%f\n", key, static_cast<NumberSetting*>(f.target)->value);
                break;
            case Kind::bike_keys:
                if (state().bike_writer) state().bike_writer(stream);
                break;
            case Kind::binding: {
                const Binding& b = *static_cast<Binding*>(f.target);
                // A key name takes precedence over an axis, and the "(k)" prefix keeps a key whose
                // name starts with "(" from being read back as a range. A binding with neither
                // name writes no line.
                if (b.key_name)
                    data_printf(stream, "%s=(k)%s\n", key, b.key_name);
                else if (b.axis_name)
                    data_printf(stream, "%s=(%f,%f)%s\n", key, b.low, b.high, b.axis_name);
                break;
            }
            case Kind::use_fbo:
            case Kind::ignored:
                break;
        }
    }
}

bool write_settings_file(const Settings& s, const char* name) {
    DataStream* stream = data_open(name, "wb");
    if (!stream) return false;
    write_settings_stream(s, stream);
    // The result of closing the stream is what the caller gets, so a failure on close counts as a
    // failed write.
    return data_close_checked(stream);
}

bool settings_read() {
    return read_settings_file(settings(), "@config");
}
bool settings_write() {
    return write_settings_file(settings(), "@config");
}

// ------------------------------------------------------------- bindings ---

void resolve_bindings(Settings& s) {
    for (Binding& b : s.bindings) {
        b.key_resolved = false;
        b.key_code = 0;
        // An axis handle from an earlier call is closed before reopening, so repeated calls do not
        // keep old handles open.
        if (b.axis >= 0) close_axis(b.axis);
        b.axis = -1;
        // An unknown key name leaves key_resolved false, with the stored name kept.
        if (b.key_name) b.key_resolved = code_for_name(b.key_name, &b.key_code);
        if (b.axis_name) b.axis = open_axis(b.axis_name);
    }
}

// Closes every open axis handle and marks each binding as having none; the names are kept, so
// resolve_bindings can reopen them.
void close_binding_axes(Settings& s) {
    for (Binding& b : s.bindings) {
        if (b.axis >= 0) close_axis(b.axis);
        b.axis = -1;
    }
}

float axis_binding_value(const Binding& b, float raw) {
    // Dividing by 32768 maps -32768..32767 to -1 up to just under 1.
    const float x = raw / 32768.0f;
    const float span = b.high - b.low;
    // A range of zero width acts as a switch at that point rather than
    // dividing by zero.
    if (span == 0) return x >= b.low ? 1.0f : 0.0f;
    // Example: raw 16384 gives x 0.5; with range -1..1 the span is 2 and the value is (0.5 + 1) /
    // 2 = 0.75. A high below low gives a negative span and so an inverted axis.
    float v = (x - b.low) / span;
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

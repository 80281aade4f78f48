// The bike setup: defaults, the key reader and writer, the stability preset,
// and turning the menu values into a bike's physical parameters.
#include "sim/setup.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "data/datafile.h"
#include "core/log.h"
#include "data/settings.h"

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMphToFtPerSec = 1.4666666666666666;
constexpr double kPi = 3.14159265358979323846;
constexpr double kForkSpringKgPerMm = 0.0007440819724087572;
constexpr double kShockSpringKgPerMm = 0.0014881639448175144;
constexpr double kFeetToMm = 304.8;

// Builds a number item whose value, step and range are stored as given, in that argument order.
SetupNumber numeric(const char* key, const char* label, double value, double step, double min,
                    double max) {
    return SetupNumber{key, label, value, step, min, max};
}

SetupChoice choice(const char* key, const char* label, std::vector<std::string> texts,
                   const char* initial) {
    // The index falls back to 0 when no text matches initial. If texts repeat, the last match
    // wins. The values list starts empty.
    SetupChoice c{key, label, std::move(texts), {}, 0};
    for (size_t i = 0; i < c.choices.size(); ++i)
        if (c.choices[i] == initial) c.index = int(i);
    return c;
}

SetupChoice no_yes(const char* key, const char* label, const char* initial) {
    return choice(key, label, {"No", "Yes"}, initial);
}

// Takes the first choice whose text matches. An unmatched text leaves the index unchanged and
// returns false.
bool select_choice(SetupChoice& c, const char* text) {
    for (size_t i = 0; i < c.choices.size(); ++i) {
        if (c.choices[i] == text) {
            c.index = int(i);
            return true;
        }
    }
    return false;
}

bool is_yes(const SetupChoice& c) {
    return std::strcmp(c.text(), "Yes") == 0;
}

template <typename T>
T clamp_to(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// The four old bike names that setups written before model years existed use.
const char* map_legacy_bike(const char* key) {
    static constexpr struct {
        const char* old_key;
        const char* new_key;
    } kLegacy[] = {
        {"crf250", "crf250(2008)"},
        {"kx250f", "kx250f(2008)"},
        {"rmz250", "rmz250(2008)"},
        {"yz250f", "yz250f(2008)"},
    };
    for (const auto& l : kLegacy)
        if (std::strcmp(key, l.old_key) == 0) return l.new_key;
    return key;
}

void fill_skin_choice(SetupChoice& c, const char* prefix, bool keep_label) {
    // The current label is copied before the lists are replaced, so it can be reselected
    // afterwards.
    std::string current = c.text();
    SkinList list = build_skin_list(prefix);
    c.choices = {"default"};
    c.values = {""};
    for (size_t i = 0; i < list.labels.size() && i < list.values.size(); ++i) {
        // List entries whose label or value is null are skipped, because "default", with an empty
        // value, is always placed first by hand.
        if (!list.labels[i] || !list.values[i]) continue;  // the "default" entry
        c.choices.push_back(list.labels[i]);
        c.values.push_back(list.values[i]);
    }
    // After a rebuild, keep_label reselects the old label by text. If that skin is gone, the
    // choice stays at "default".
    c.index = 0;
    if (keep_label) select_choice(c, current.c_str());
}

const BikeModel& setup_model(const BikeSetup& setup) {
    // An unknown bike name falls back to the first model rather than failing.
    if (const BikeModel* m = find_bike_model(setup.bike.text())) return *m;
    return bike_models()[0];
}

// The stability preset: each assist's value at stability 0, 20, 40, 60, 80, 100.
struct StabilityRow {
    // A pointer to the BikeSetup member that the row presets.
    SetupNumber BikeSetup::*item;
    // Values at stability 0, 20, 40, 60, 80 and 100. apply_stability_preset interpolates linearly
    // between neighbouring points.
    double points[6];
};
// These 15 rows are the numbers that set_setup_key overwrites whenever stability is set.
const StabilityRow kStabilityTable[] = {
    {&BikeSetup::leveling, {20, 20, 20, 20, 20, 20}},
    {&BikeSetup::roll_damping, {40, 50, 60, 70, 75, 80}},
    {&BikeSetup::roll_limit_angle, {90, 45, 45, 40, 35, 35}},
    {&BikeSetup::roll_limit_factor, {0, 5, 10, 32, 32, 32}},
    {&BikeSetup::steering_damping, {45, 45, 45, 45, 45, 45}},
    {&BikeSetup::steering_strength, {75, 75, 75, 75, 75, 75}},
    {&BikeSetup::direct_steering, {1, 1, 1, 1, 1, 0}},
    {&BikeSetup::max_steering_force, {400, 400, 400, 400, 400, 400}},
    {&BikeSetup::slow_damping_speed, {40, 40, 40, 40, 40, 40}},
    {&BikeSetup::slow_damping_factor, {1, 1, 1.5, 2, 2, 2}},
    {&BikeSetup::land_damping_falloff, {0, 0.125, 0.25, 0.25, 0.25, 0.25}},
    {&BikeSetup::land_damping_factor, {1, 1.5, 2, 2, 2, 2}},
    {&BikeSetup::full_lock_speed, {10, 10, 10, 10, 10, 10}},
    {&BikeSetup::restricted_lock_speed, {50, 50, 50, 50, 50, 50}},
    {&BikeSetup::restricted_lock, {45, 15, 10, 5, 5, 5}},
};

// Every number item and every choice item in the order the setup file is
// written. The first kAssistNumberCount numbers (stability and the assists it
// presets) come before the aid choices, the rest after them; the bike and its
// kSkinChoiceCount skins lead the choices.
constexpr SetupNumber BikeSetup::*kNumberItems[] = {
    &BikeSetup::stability,
    &BikeSetup::leveling,
    &BikeSetup::roll_damping,
    &BikeSetup::roll_limit_angle,
    &BikeSetup::roll_limit_factor,
    &BikeSetup::steering_damping,
    &BikeSetup::steering_strength,
    &BikeSetup::max_steering_force,
    &BikeSetup::direct_steering,
    &BikeSetup::slow_damping_speed,
    &BikeSetup::slow_damping_factor,
    &BikeSetup::land_damping_falloff,
    &BikeSetup::land_damping_factor,
    &BikeSetup::full_lock_speed,
    &BikeSetup::restricted_lock_speed,
    &BikeSetup::restricted_lock,
    &BikeSetup::auto_clutch_rpms,
    &BikeSetup::brake_torque,
    &BikeSetup::rear_brake_torque,
    &BikeSetup::max_dab_speed,
    &BikeSetup::front_sprocket_adjustment,
    &BikeSetup::rear_sprocket_adjustment,
    &BikeSetup::fork_compression_adjustment,
    &BikeSetup::fork_rebound_adjustment,
    &BikeSetup::fork_spring_rate_adjustment,
    &BikeSetup::fork_preload_adjustment,
    &BikeSetup::fork_oil_level_adjustment,
    &BikeSetup::shock_compression_adjustment,
    &BikeSetup::shock_rebound_adjustment,
    &BikeSetup::shock_spring_rate_adjustment,
    &BikeSetup::shock_preload_adjustment,
    &BikeSetup::rider_yspring,
    &BikeSetup::rider_ydamping,
    &BikeSetup::rider_zspring,
    &BikeSetup::rider_zdamping,
    &BikeSetup::rider_mass_distribution,
};
// Stability plus the 15 rows of kStabilityTable. format_setup splits kNumberItems at this index,
// so it must match the list above.
constexpr size_t kAssistNumberCount = 16;  // stability .. restricted_lock

// Index 0 is the bike, and indices 1..kSkinChoiceCount are the four skins. format_setup writes the
// rest, from arcade on, after the assist numbers.
constexpr SetupChoice BikeSetup::*kChoiceItems[] = {
    &BikeSetup::bike,         &BikeSetup::rider_texture,    &BikeSetup::head_texture,
    &BikeSetup::bike_texture, &BikeSetup::wheel_texture,    &BikeSetup::arcade,
    &BikeSetup::front_brake,  &BikeSetup::rear_brake,       &BikeSetup::stop_wheelies,
    &BikeSetup::auto_shift,   &BikeSetup::auto_dab,         &BikeSetup::auto_align,
    &BikeSetup::sticky_dab,   &BikeSetup::reverse_steering, &BikeSetup::lean_indicator,
};
constexpr size_t kSkinChoiceCount = 4;  // rider, helmet, bike and wheel graphics

// Pushing one value to the bike: clamped to the range the bike accepts. A
// value beyond its range by more than twice the range's width (or not a
// number at all) can only come from a tampered setup, and is remembered.
float push(double v, double lo, double hi, bool& wild) {
    // A NaN or infinity always sets wild and gives the bottom of the range.
    if (!std::isfinite(v)) {
        wild = true;
        return float(lo);
    }
    double span = hi - lo;
    // For example, with range 0..100 the span is 100, so values below -201 or above 301 set wild.
    // Any value is still clamped to 0..100.
    if (v < lo - 2 * span - 1 || v > hi + 2 * span + 1) wild = true;
    return float(clamp_to(v, lo, hi));
}

double fraction(double item) {
    // Maps a 0..100 menu item to 0..1. For example, 25 becomes 0.25, and values outside the range
    // are clamped.
    return clamp_to(item * 0.01, 0.0, 1.0);
}

// f = 0 gives a and f = 1 gives b. Values in between are linear.
float lerp(float a, float b, double f) {
    return float(a + f * (b - a));
}

double damping_factor(double item) {
    // Item 0 gives 0.5, 50 gives 1 and 100 gives 2: each 50 points doubles the factor. The clamp
    // holds results outside 0..100 to the same 0.5..2.
    return clamp_to(std::pow(2.0, item * 0.02 - 1.0), 0.5, 2.0);
}

}  // namespace

BikeSetup::BikeSetup() {
    // The bike menu is the first kBikeModelCount keys from bike_menu_keys.
    std::vector<std::string> bikes(bike_menu_keys(), bike_menu_keys() + kBikeModelCount);
    bike = choice("bike", "Bike", std::move(bikes), "450sxf(2013)");
    name = "Sam Holeshot";
    number = "999";
    // The skin choices start empty. rebuild_skin_lists fills them at the end, once the bike is
    // chosen, because the bike graphics list depends on the bike.
    rider_texture = SetupChoice{"rider_texture", "Riding Gear", {}, {}, 0};
    head_texture = SetupChoice{"head_texture", "Helmet", {}, {}, 0};
    bike_texture = SetupChoice{"bike_texture", "Bike Graphics", {}, {}, 0};
    wheel_texture = SetupChoice{"wheel_texture", "Wheel Graphics", {}, {}, 0};
    arcade = no_yes("arcade", "Arcade Physics", "Yes");
    front_brake = choice("front_brake", "Front Brake", {"Normal", "Antilock"}, "Antilock");
    rear_brake = choice("rear_brake", "Rear Brake", {"Normal", "Antilock"}, "Normal");
    stop_wheelies = choice("stop_wheelies", "Stop Wheelies", {"No", "Yes", "Front Only"}, "No");
    auto_shift = no_yes("auto_shift", "Automatic Shifting", "Yes");
    auto_dab = no_yes("auto_dab", "Dab When Stopped", "Yes");
    auto_align = no_yes("auto_align", "Realign After Fall", "Yes");
    sticky_dab = no_yes("sticky_dab", "Sticky Sit/Dab", "No");
    reverse_steering = no_yes("reverse_steering", "Reversed Steering", "Yes");
    lean_indicator = no_yes("lean_indicator", "Lean Indicator", "Yes");

    // The assist numbers below keep their listed defaults. The stability preset is applied only
    // when stability is set through set_setup_key.
    stability = numeric("stability", "Stability", 100, 1, 0, 100);
    leveling = numeric("leveling", "Leveling", 20, 1, 0, 100);
    roll_damping = numeric("roll_damping", "Roll Damping", 60, 1, 0, 100);
    roll_limit_angle = numeric("roll_limit_angle", "Roll Limit Angle", 45, 1, 0, 180);
    roll_limit_factor = numeric("roll_limit_factor", "Roll Limit Factor", 10, 1, 0, 64);
    steering_damping = numeric("steering_damping", "Steering Damping", 45, 1, 0, 100);
    steering_strength = numeric("steering_strength", "Steering Strength", 75, 1, 0, 100);
    max_steering_force = numeric("max_steering_force", "Max Steering Force", 400, 5, 0, 1000);
    direct_steering = numeric("direct_steering", "Direct Steering", 1, 0.125, 0, 1);
    slow_damping_speed = numeric("slow_damping_speed", "Slow Damping Speed", 40, 1, 0, 100);
    slow_damping_factor = numeric("slow_damping_factor", "Slow Damping Factor", 2, 0.25, 1, 10);
    land_damping_falloff =
        numeric("land_damping_falloff", "Landing Damping Falloff", 0.25, 0.0625, 0, 0.5);
    land_damping_factor = numeric("land_damping_factor", "Landing Damping Factor", 2, 0.25, 1, 3);
    full_lock_speed = numeric("full_lock_speed", "Full Lock Speed", 10, 1, 1, 100);
    restricted_lock_speed =
        numeric("restricted_lock_speed", "Restricted Lock Speed", 50, 1, 1, 100);
    restricted_lock = numeric("restricted_lock", "Restricted Lock Angle", 7.5, 0.125, 0, 45);
    auto_clutch_rpms = numeric("auto_clutch_rpms", "Auto Clutch RPMs", 5000, 100, 0, 5000);
    brake_torque = numeric("brake_torque", "Braking Torque (Front)", 250, 10, 0, 500);
    rear_brake_torque = numeric("rear_brake_torque", "Braking Torque (Rear)", 250, 10, 0, 500);
    max_dab_speed = numeric("max_dab_speed", "Max Dab Speed (MPH)", 20, 1, 5, 60);
    front_sprocket_adjustment =
        numeric("front_sprocket_adjustment", "Countershaft Sprocket", 0, 1, -2, 2);
    rear_sprocket_adjustment = numeric("rear_sprocket_adjustment", "Rear Sprocket", 0, 1, -2, 2);
    fork_compression_adjustment =
        numeric("fork_compression_adjustment", "Fork Compression Damping", 50, 1, 0, 100);
    fork_rebound_adjustment =
        numeric("fork_rebound_adjustment", "Fork Rebound Damping", 50, 1, 0, 100);
    fork_spring_rate_adjustment =
        numeric("fork_spring_rate_adjustment", "Fork Spring Rate", 50, 1, 0, 100);
    fork_preload_adjustment = numeric("fork_preload_adjustment", "Fork Preload", 50, 1, 0, 100);
    fork_oil_level_adjustment =
        numeric("fork_oil_level_adjustment", "Fork Oil Level", 50, 1, 0, 100);
    shock_compression_adjustment =
        numeric("shock_compression_adjustment", "Shock Compression Damping", 50, 1, 0, 100);
    shock_rebound_adjustment =
        numeric("shock_rebound_adjustment", "Shock Rebound Damping", 50, 1, 0, 100);
    shock_spring_rate_adjustment =
        numeric("shock_spring_rate_adjustment", "Shock Spring Rate", 50, 1, 0, 100);
    shock_preload_adjustment = numeric("shock_preload_adjustment", "Shock Preload", 50, 1, 0, 100);
    rider_yspring = numeric("rider_yspring", "Rider Vertical Spring", 50, 1, 0, 100);
    rider_ydamping = numeric("rider_ydamping", "Rider Vertical Damping", 50, 1, 0, 100);
    rider_zspring = numeric("rider_zspring", "Rider Forward Spring", 50, 1, 0, 100);
    rider_zdamping = numeric("rider_zdamping", "Rider Forward Damping", 50, 1, 0, 100);
    rider_mass_distribution =
        numeric("rider_mass_distribution", "Rider Mass Distribution", 0.33, 0.01, 0.33, 0.5);

    rebuild_skin_lists(*this);
}

std::string bike_skin_prefix(const BikeModel& model) {
    // "@crf450v2013.png" -> "crf450v2013-"
    std::string t = model.files.bike_texture ? model.files.bike_texture : "";
    if (!t.empty() && t[0] == '@') t.erase(0, 1);
    // Only the last '.' and what follows it is removed. A name with no '.' keeps its full text.
    if (size_t dot = t.rfind('.'); dot != std::string::npos) t.erase(dot);
    return t + "-";
}

void rebuild_bike_skin_list(BikeSetup& setup) {
    // The label is not kept: a different bike has different graphics, so the choice resets to
    // "default". A bike_texture key must therefore come after the bike key when a setup is read.
    fill_skin_choice(setup.bike_texture, bike_skin_prefix(setup_model(setup)).c_str(), false);
}

void rebuild_skin_lists(BikeSetup& setup) {
    fill_skin_choice(setup.rider_texture, "rider_body-", true);
    fill_skin_choice(setup.head_texture, "rider_head-", true);
    fill_skin_choice(setup.bike_texture, bike_skin_prefix(setup_model(setup)).c_str(), true);
    fill_skin_choice(setup.wheel_texture, "wheels-", true);
}

std::vector<SetupNumber*> setup_numbers(BikeSetup& s) {
    std::vector<SetupNumber*> out;
    // The pointers point into s and stay valid only while s lives. They follow the order of
    // kNumberItems.
    for (SetupNumber BikeSetup::*item : kNumberItems) out.push_back(&(s.*item));
    return out;
}

std::vector<SetupChoice*> setup_choices(BikeSetup& s) {
    std::vector<SetupChoice*> out;
    for (SetupChoice BikeSetup::*item : kChoiceItems) out.push_back(&(s.*item));
    return out;
}

bool set_setup_key(BikeSetup& setup, const char* key, const char* value) {
    // Returns true whenever the key is recognised, even when the value is rejected. False means a
    // null argument or an unknown key.
    if (!key || !value) return false;
    if (std::strcmp(key, "bike") == 0) {
        // An unmatched bike name leaves the current bike selected, but the bike graphics list is
        // still rebuilt and reset.
        select_choice(setup.bike, map_legacy_bike(value));
        rebuild_bike_skin_list(setup);
        return true;
    }
    if (std::strcmp(key, "name") == 0) {
        // The name and number are cut to their capacities. For example, with a capacity of 20, a
        // 30-character name keeps its first 20 characters.
        setup.name.assign(value, strnlen(value, kRiderNameCapacity));
        return true;
    }
    if (std::strcmp(key, "number") == 0) {
        setup.number.assign(value, strnlen(value, kRiderNumberCapacity));
        return true;
    }
    // Choices are matched before numbers. A choice value that matches no text leaves that choice
    // unchanged.
    for (SetupChoice* c : setup_choices(setup)) {
        if (std::strcmp(key, c->key) == 0) {
            select_choice(*c, value);
            return true;
        }
    }
    for (SetupNumber* n : setup_numbers(setup)) {
        if (std::strcmp(key, n->key) != 0) continue;
        float f = 0;
        // sscanf takes a leading number, so "12abc" reads as 12. Text with no number leaves the
        // item unchanged.
        if (std::sscanf(value, "%f", &f) != 1) return true;
        if (!std::isfinite(f)) {
            // "nan" and "inf" read as numbers; neither may reach the bike.
            show_message("Bike setup: '%.40s' is not a usable value for %s", value, n->key);
            return true;
        }
        // The value is clamped to the item's own menu range, which can be narrower than the range
        // push later uses.
        n->value = clamp_to(double(f), n->min, n->max);
        // The preset overwrites the 15 assist numbers, so stability must come before them in a
        // setup file. format_setup writes it first.
        if (n == &setup.stability) apply_stability_preset(setup, n->value);
        return true;
    }
    return false;
}

void apply_stability_preset(BikeSetup& setup, double stability) {
    // Scales stability 0..100 to 0..5. NaN passes the clamp unchanged, so the next line maps it to
    // 5, the full-stability end.
    double s = clamp_to(stability * 5 * 0.01, 0.0, 5.0);
    if (!std::isfinite(s)) s = 5.0;
    // i is clamped to 4 so that i + 1 stays in the table. For example, stability 70 gives s = 3.5,
    // i = 3, t = 0.5, so roll damping is 70 + 0.5 × (75 − 70) = 72.5. Stability 100 gives i = 4, t
    // = 1, which is exactly the last point.
    int i = clamp_to(int(std::floor(s)), 0, 4);
    double t = s - i;
    for (const StabilityRow& row : kStabilityTable) {
        SetupNumber& item = setup.*row.item;
        item.value = row.points[i] + t * (row.points[i + 1] - row.points[i]);
    }
}

std::string format_setup(const BikeSetup& setup) {
    std::string out;
    // Each line is formatted into this buffer, so one longer than 1199 characters is cut by
    // snprintf.
    char line[1200];
    auto text = [&](const char* key, const std::string& v) {
        std::snprintf(line, sizeof line, "%s=%s\n", key, v.c_str());
        out += line;
    };
    auto pick = [&](const SetupChoice& c) { text(c.key, c.text()); };
    auto num = [&](const SetupNumber& n) {
        // "%f" writes six decimals, which read_setup_text parses back through sscanf.
        std::snprintf(line, sizeof line, "%s=%f\n", n.key, n.value);
        out += line;
    };
    // The bike, the rider's name and number and the skins; the assist
    // numbers; the aid choices; the drivetrain, suspension and rider numbers.
    const std::span<SetupChoice BikeSetup::*const> choices(kChoiceItems);
    const std::span<SetupNumber BikeSetup::*const> numbers(kNumberItems);
    pick(setup.bike);
    // The name and number are written as plain text between the bike and the skins. They are not
    // in kChoiceItems.
    text("name", setup.name);
    text("number", setup.number);
    // Indices 1..kSkinChoiceCount of kChoiceItems are the four skins.
    for (SetupChoice BikeSetup::*c : choices.subspan(1, kSkinChoiceCount)) pick(setup.*c);
    for (SetupNumber BikeSetup::*n : numbers.first(kAssistNumberCount)) num(setup.*n);
    // The remaining choices, from arcade to lean_indicator.
    for (SetupChoice BikeSetup::*c : choices.subspan(1 + kSkinChoiceCount)) pick(setup.*c);
    for (SetupNumber BikeSetup::*n : numbers.subspan(kAssistNumberCount)) num(setup.*n);
    return out;
}

void write_setup(DataStream* stream, const BikeSetup& setup) {
    // A null stream writes nothing.
    if (!stream) return;
    std::string text = format_setup(setup);
    data_write(stream, text.data(), text.size());
}

int read_setup_text(BikeSetup& setup, const char* bytes, size_t len) {
    constexpr size_t kMaxLine = 1023;
    int taken = 0;
    size_t pos = 0;
    while (pos < len) {
        size_t end = pos;
        while (end < len && bytes[end] != '\n') ++end;
        // A line longer than the reader's buffer is cut; its tail is dropped
        // rather than read as a line of its own.
        std::string line(bytes + pos, std::min(end - pos, kMaxLine));
        // A final line without '\n' is still read, and pos then stops at len.
        pos = end < len ? end + 1 : len;
        // An embedded NUL ends the line there, since set_setup_key reads C strings.
        if (size_t nul = line.find('\0'); nul != std::string::npos) line.erase(nul);
        size_t eq = line.find('=');
        // Lines without '=' are skipped. The key is not trimmed, so spaces around it keep it from
        // matching.
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        // Counts lines whose key was recognised, including those whose value was then rejected.
        if (set_setup_key(setup, key.c_str(), value.c_str())) ++taken;
    }
    return taken;
}

namespace {
std::string setup_file_name(const char* name) {
    // Trailing whitespace is trimmed from the name. A null name gives just the "@setups/" prefix.
    std::string n = name ? name : "";
    while (!n.empty() && std::isspace(static_cast<unsigned char>(n.back()))) n.pop_back();
    return "@setups/" + n;
}
}  // namespace

bool read_setup_file(BikeSetup& setup, const char* name) {
    std::vector<uint8_t> bytes;
    // Returns true whenever the file could be read, even if none of its lines set a key.
    if (!data_read_all(setup_file_name(name).c_str(), bytes)) return false;
    read_setup_text(setup, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
}

bool write_setup_file(const BikeSetup& setup, const char* name) {
    std::string text = format_setup(setup);
    return data_write_all(setup_file_name(name).c_str(), text.data(), text.size());
}

float final_drive_ratio(const BikeModel& model, double countershaft_adjustment,
                        double rear_adjustment) {
    // A non-finite adjustment counts as 0. Both adjustments are clamped to ±2 teeth.
    double front =
        clamp_to(std::isfinite(countershaft_adjustment) ? countershaft_adjustment : 0.0, -2.0, 2.0);
    double rear = clamp_to(std::isfinite(rear_adjustment) ? rear_adjustment : 0.0, -2.0, 2.0);
    // Tooth counts are floored and kept at no fewer than 3. For example, 48 rear teeth +1 over 13
    // countershaft teeth −1 gives 49 / 12 ≈ 4.08.
    double rear_teeth = std::max(std::floor(model.rear_sprocket_teeth + rear), 3.0);
    double front_teeth = std::max(std::floor(model.countershaft_teeth + front), 3.0);
    return float(rear_teeth / front_teeth);
}

BikeTuning compute_bike_tuning(const BikeSetup& s, const BikeModel& m, bool server_no_arcade,
                               uint8_t keep_assists, bool* wild_out) {
    // wild only accumulates: any one out-of-bounds value among all the pushes below marks the
    // whole result.
    bool wild = false;
    BikeTuning t;
    t.leveling = push(s.leveling.value, 0, 100, wild);
    t.roll_damping = push(s.roll_damping.value, 0, 100, wild);
    // Degrees are converted to radians before the range check, so the accepted range is 0..pi,
    // that is 0..180 degrees.
    t.roll_limit_angle = push(s.roll_limit_angle.value * kDegToRad, 0, kPi, wild);
    t.roll_limit_factor = push(s.roll_limit_factor.value, 0, 64, wild);
    t.steering_damping = push(s.steering_damping.value, 0, 100, wild);
    t.steering_strength = push(s.steering_strength.value, 0, 100, wild);
    t.max_steering_force = push(s.max_steering_force.value, 0, 1000, wild);
    t.direct_steering = push(s.direct_steering.value, 0, 1, wild);
    t.slow_damping_speed = push(s.slow_damping_speed.value, 0, 100, wild);
    t.slow_damping_factor = push(s.slow_damping_factor.value, 1, 10, wild);
    t.land_damping_falloff = push(s.land_damping_falloff.value, 0, 0.5, wild);
    t.land_damping_factor = push(s.land_damping_factor.value, 1, 3, wild);
    t.full_lock_speed = push(s.full_lock_speed.value, 1, 100, wild);
    t.restricted_lock_speed = push(s.restricted_lock_speed.value, 1, 100, wild);
    // Clamped to pi/4, the menu's 45-degree limit.
    t.restricted_lock = push(s.restricted_lock.value * kDegToRad, 0, kPi / 4, wild);
    t.auto_clutch_rpm = push(s.auto_clutch_rpms.value, 0, 5000, wild);
    t.front_brake_torque = push(s.brake_torque.value, 0, 500, wild);
    t.rear_brake_torque = push(s.rear_brake_torque.value, 0, 500, wild);
    // mph becomes ft/s before clamping to 7..100. The menu's 5 mph (about 7.3 ft/s) and 60 mph (88
    // ft/s) both fit.
    t.max_dab_speed = push(s.max_dab_speed.value * kMphToFtPerSec, 7, 100, wild);

    // A server that forbids arcade physics overrides the rider's choice.
    t.arcade = (!server_no_arcade && is_yes(s.arcade)) ? 1 : 0;

    int wheelies = 0;
    if (std::strcmp(s.stop_wheelies.text(), "Yes") == 0) wheelies = 3;
    if (std::strcmp(s.stop_wheelies.text(), "Front Only") == 0) wheelies = 2;
    // Of the previous assists, only the kAssistAirSteer bit survives. Every other bit is rebuilt
    // from the choices below.
    uint8_t assists = keep_assists & kAssistAirSteer;
    // "Yes" adds the value 6 and "Front Only" adds 4 to the assists byte. "No" adds nothing.
    assists |= uint8_t((wheelies & 3) * 2);
    if (std::strcmp(s.front_brake.text(), "Antilock") == 0) assists |= kAssistAntilockFront;
    if (std::strcmp(s.rear_brake.text(), "Antilock") == 0) assists |= kAssistAntilockRear;
    if (is_yes(s.auto_shift)) assists |= kAssistAutoShift;
    if (is_yes(s.auto_dab)) assists |= kAssistAutoDab;
    if (is_yes(s.auto_align)) assists |= kAssistRealign;
    t.assists = assists;

    // The pushed adjustments are already within ±2. final_drive_ratio then floors the tooth
    // counts, so a fractional adjustment from a file is rounded down.
    float front_adj = push(s.front_sprocket_adjustment.value, -2, 2, wild);
    float rear_adj = push(s.rear_sprocket_adjustment.value, -2, 2, wild);
    t.final_drive = final_drive_ratio(m, front_adj, rear_adj);

    // Every suspension and rider item is pushed into 0..100, which also feeds the wild check.
    auto item = [&](const SetupNumber& n) { return double(push(n.value, 0, 100, wild)); };
    t.fork_compression =
        float(damping_factor(item(s.fork_compression_adjustment)) * m.fork_compression_base);
    t.fork_rebound = float(damping_factor(item(s.fork_rebound_adjustment)) * m.fork_rebound_base);
    t.fork_spring = lerp(m.fork_spring_soft, m.fork_spring_stiff,
                         fraction(item(s.fork_spring_rate_adjustment)));
    t.fork_preload =
        lerp(m.fork_preload_min, m.fork_preload_max, fraction(item(s.fork_preload_adjustment)));
    t.fork_air_gap =
        lerp(m.fork_air_gap_low, m.fork_air_gap_high, fraction(item(s.fork_oil_level_adjustment)));

    t.shock_compression =
        float(damping_factor(item(s.shock_compression_adjustment)) * m.shock_compression_base);
    t.shock_rebound =
        float(damping_factor(item(s.shock_rebound_adjustment)) * m.shock_rebound_base);
    t.shock_spring = lerp(m.shock_spring_soft, m.shock_spring_stiff,
                          fraction(item(s.shock_spring_rate_adjustment)));
    t.shock_preload =
        lerp(m.shock_preload_min, m.shock_preload_max, fraction(item(s.shock_preload_adjustment)));

    // The rider's spring and damping become 0..1 fractions rather than physical units.
    t.rider_vspring = float(fraction(item(s.rider_yspring)));
    t.rider_vdamping = float(fraction(item(s.rider_ydamping)));
    t.rider_fspring = float(fraction(item(s.rider_zspring)));
    t.rider_fdamping = float(fraction(item(s.rider_zdamping)));
    t.rider_mass_distribution = push(s.rider_mass_distribution.value, 0.33, 0.5, wild);

    if (wild_out) *wild_out = wild;
    return t;
}

bool refuse_setup_while_moving(float speed, double now, SetupRefusal& refusal) {
    // Speeds at or below 0.125, and NaN, are not refused.
    if (!(speed > 0.125f)) return false;
    // The message appears only when a refusal follows another one within 10 seconds. The time of
    // every refusal is recorded either way.
    if (now - refusal.last < 10.0)
        show_message("Settings not applied.  Mechanic can't keep up error.");
    refusal.last = now;
    return true;
}

bool apply_setup(BikeState& bike, const BikeSetup& setup, double now, SetupRefusal& refusal) {
    // A bike without a frame body is left untouched.
    if (!bike.body[kFrameBody]) return false;
    if (refuse_setup_while_moving(frame_speed(bike), now, refusal)) return false;
    BikeSetupGlobals& g = bike_setup_globals();
    bool wild = false;
    // The bike's current assists are passed in so that the air-steer bit is carried over.
    bike.tuning =
        compute_bike_tuning(setup, bike.model, g.server_no_arcade, bike.tuning.assists, &wild);
    // The flag in the globals is only ever set here, never cleared, so one wild request stays on
    // record.
    if (wild) g.wild_value_requested = true;
    set_rider_mass_distribution(bike, bike.tuning.rider_mass_distribution);
    return true;
}

bool apply_setup(BikeState& bike, const BikeSetup& setup, double now) {
    // Uses the refusal timer shared in the globals.
    return apply_setup(bike, setup, now, bike_setup_globals().refusal);
}

BikeSetupGlobals& bike_setup_globals() {
    // A function-local static, constructed on the first call, so any caller gets the same
    // instance.
    static BikeSetupGlobals globals;
    return globals;
}

bool read_bike_setting(const char* key, const char* value) {
    // Settings keys are read into the player's setup, with set_setup_key's rules and return value.
    return set_setup_key(bike_setup_globals().player, key, value);
}

void write_bike_settings(DataStream* stream) {
    write_setup(stream, bike_setup_globals().player);
}

void install_bike_settings_hook() {
    set_bike_settings_hook(read_bike_setting, write_bike_settings);
}

PlateColours number_plate_colours(const char* sidecar) {
    PlateColours c;
    if (!sidecar) return c;
    auto read = [&](const char* tag, unsigned char out[3]) {
        // Each tag is looked up separately. A missing tag, a failed parse or any non-finite
        // channel leaves that colour at its default.
        const char* at = std::strstr(sidecar, tag);
        if (!at) return;
        float rgb[3];
        if (std::sscanf(at + std::strlen(tag), "%f,%f,%f", &rgb[0], &rgb[1], &rgb[2]) != 3) return;
        for (float v : rgb)
            if (!std::isfinite(v)) return;  // a broken sidecar keeps the default colours
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<unsigned char>(clamp_to(rgb[i], 0.0f, 1.0f) * 255);
    };
    read("[numberbackground:", c.background);
    read("[numberforeground:", c.digits);
    return c;
}

float fork_spring_kg_per_mm(const BikeModel& m, double item) {
    // This is the same interpolation compute_bike_tuning uses for the fork spring, converted for
    // display. The fraction clamps the item to 0..100 itself.
    return float(lerp(m.fork_spring_soft, m.fork_spring_stiff, fraction(item)) *
                 kForkSpringKgPerMm);
}

float shock_spring_kg_per_mm(const BikeModel& m, double item) {
    return float(lerp(m.shock_spring_soft, m.shock_spring_stiff, fraction(item)) *
                 kShockSpringKgPerMm);
}

float fork_preload_mm(const BikeModel& m, double item) {
    // The preset and air-gap lengths are in feet here and converted to millimetres.
    return float(lerp(m.fork_preload_min, m.fork_preload_max, fraction(item)) * kFeetToMm);
}

float fork_oil_level_mm(const BikeModel& m, double item) {
    return float(lerp(m.fork_air_gap_low, m.fork_air_gap_high, fraction(item)) * kFeetToMm);
}

float shock_preload_mm(const BikeModel& m, double item) {
    return float(lerp(m.shock_preload_min, m.shock_preload_max, fraction(item)) * kFeetToMm);
}

float countershaft_teeth(const BikeModel& m, double adjustment) {
    // Unlike final_drive_ratio, the adjustment is neither floored nor limited, so a fractional
    // setting displays as fractional teeth.
    return float(m.countershaft_teeth + adjustment);
}

float rear_sprocket_teeth(const BikeModel& m, double adjustment) {
    return float(m.rear_sprocket_teeth + adjustment);
}

std::string describe_setup_item(const BikeSetup& setup, const SetupNumber& item) {
    const BikeModel& m = setup_model(setup);
    char text[64];
    const char* key = item.key;
    double v = item.value;
    // Items with physical units are shown converted from the setup's bike model. Every other item
    // is shown as its raw value through "%g".
    if (std::strcmp(key, "fork_spring_rate_adjustment") == 0)
        std::snprintf(text, sizeof text, "%.3f kg/mm", fork_spring_kg_per_mm(m, v));
    else if (std::strcmp(key, "shock_spring_rate_adjustment") == 0)
        std::snprintf(text, sizeof text, "%.2f kg/mm", shock_spring_kg_per_mm(m, v));
    else if (std::strcmp(key, "fork_preload_adjustment") == 0)
        std::snprintf(text, sizeof text, "%.2f mm", fork_preload_mm(m, v));
    else if (std::strcmp(key, "fork_oil_level_adjustment") == 0)
        std::snprintf(text, sizeof text, "%.2f mm", fork_oil_level_mm(m, v));
    else if (std::strcmp(key, "shock_preload_adjustment") == 0)
        std::snprintf(text, sizeof text, "%.2f mm", shock_preload_mm(m, v));
    else if (std::strcmp(key, "front_sprocket_adjustment") == 0)
        std::snprintf(text, sizeof text, "%.2f teeth", countershaft_teeth(m, v));
    else if (std::strcmp(key, "rear_sprocket_adjustment") == 0)
        std::snprintf(text, sizeof text, "%.2f teeth", rear_sprocket_teeth(m, v));
    else
        std::snprintf(text, sizeof text, "%g", v);
    return text;
}

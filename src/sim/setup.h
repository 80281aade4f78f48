// The bike setup: the player's named, bounded numbers and choices (assists,
// brakes, gearing, suspension clickers, rider springs) that the "Bike Setup"
// and "Suspension and Gearing" menus edit. Stored as "key=value" lines in the
// settings file (through the bike-key hook) and in "@setups/<name>" files.
// Applying a setup turns the menu values into a live bike's BikeTuning.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sim/bike.h"
#include "sim/catalogue.h"

struct DataStream;

// A menu-editable number: clamped to min..max whenever it is set.
struct SetupNumber {
    const char* key;
    const char* label;
    double value;
    double step;
    double min;
    double max;
};

// A menu-editable choice: one text out of a list. Skin choices also carry the
// texture file behind each label (empty for "default": the model's own).
struct SetupChoice {
    const char* key;
    const char* label;
    std::vector<std::string> choices;
    std::vector<std::string> values;  // skins only: "@..." texture names, parallel to choices
    int index = 0;

    const char* text() const {
        return index >= 0 && index < int(choices.size()) ? choices[index].c_str() : "";
    }
};

constexpr size_t kRiderNameCapacity = 31;   // characters kept of the rider name
constexpr size_t kRiderNumberCapacity = 7;  // characters kept of the plate number

struct BikeSetup {
    SetupChoice bike;
    std::string name;
    std::string number;
    SetupChoice rider_texture, head_texture, bike_texture, wheel_texture;
    SetupChoice arcade, front_brake, rear_brake, stop_wheelies, auto_shift, auto_dab, auto_align;
    SetupChoice sticky_dab, reverse_steering, lean_indicator;

    SetupNumber stability, leveling, roll_damping, roll_limit_angle, roll_limit_factor;
    SetupNumber steering_damping, steering_strength, max_steering_force, direct_steering;
    SetupNumber slow_damping_speed, slow_damping_factor, land_damping_falloff, land_damping_factor;
    SetupNumber full_lock_speed, restricted_lock_speed, restricted_lock;
    SetupNumber auto_clutch_rpms, brake_torque, rear_brake_torque, max_dab_speed;
    SetupNumber front_sprocket_adjustment, rear_sprocket_adjustment;
    SetupNumber fork_compression_adjustment, fork_rebound_adjustment, fork_spring_rate_adjustment;
    SetupNumber fork_preload_adjustment, fork_oil_level_adjustment;
    SetupNumber shock_compression_adjustment, shock_rebound_adjustment,
        shock_spring_rate_adjustment;
    SetupNumber shock_preload_adjustment;
    SetupNumber rider_yspring, rider_ydamping, rider_zspring, rider_zdamping,
        rider_mass_distribution;

    BikeSetup();  // every item at its default; skin lists built from the skin source
};

// Skin choices come from the data files' skin lists for the prefixes
// "rider_body-", "rider_head-", the bike's prefix and "wheels-"; the first
// entry is always "default" (the model's own texture, empty value).
// The bike-graphics skin prefix of a model ("crf450v2013-").
std::string bike_skin_prefix(const BikeModel& model);
// Rebuilds the bike-graphics choices for the current bike (index back to the
// first entry), or all four skin choices (once the data files are indexed).
// rebuild_skin_lists keeps each current label when it is still offered.
void rebuild_bike_skin_list(BikeSetup& setup);
void rebuild_skin_lists(BikeSetup& setup);

// Every number item and every choice item, in the order the setup file is
// written (name and number are text items and not listed here).
std::vector<SetupNumber*> setup_numbers(BikeSetup& setup);
std::vector<SetupChoice*> setup_choices(BikeSetup& setup);

// Sets one "key=value" pair. True for every setup key (also when a number
// does not parse or is not finite: the old value stays, with a message for
// the latter), false for any other key so the settings reader tries its own.
bool set_setup_key(BikeSetup& setup, const char* key, const char* value);

// Presets the fifteen stability assists from the stability value (0..100).
void apply_stability_preset(BikeSetup& setup, double stability);

// The setup as "key=value\n" lines in the fixed order.
std::string format_setup(const BikeSetup& setup);
// Writes those lines to an open stream (the settings file writer's hook).
void write_setup(DataStream* stream, const BikeSetup& setup);

// Reads "key=value" lines from a setup file's bytes; lines without "=" are
// skipped, lines are cut at 1024 characters. Returns the number of lines the
// setup took.
int read_setup_text(BikeSetup& setup, const char* bytes, size_t len);
// "@setups/" + name (trailing blanks removed). False when the file cannot be
// read ("Error reading setup" is the caller's message).
bool read_setup_file(BikeSetup& setup, const char* name);
// Writes "@setups/" + name in the home folder through a temporary file.
bool write_setup_file(const BikeSetup& setup, const char* name);

// The physical parameters of a setup for a model (the clamping setters of
// applying a setup, without the live bike). With server_no_arcade the arcade
// flag is forced off. Assist bit 0 is carried over from keep_assists.
// wild is set when an item lies far outside its range (see the globals).
BikeTuning compute_bike_tuning(const BikeSetup& setup, const BikeModel& model,
                               bool server_no_arcade = false, uint8_t keep_assists = 0,
                               bool* wild = nullptr);
// Final drive ratio with sprocket adjustments (each clamped -2..2, teeth
// never below 3).
float final_drive_ratio(const BikeModel& model, double countershaft_adjustment,
                        double rear_adjustment);

// Applying the setup to a live bike refuses while the frame moves faster than
// 0.125 ft/s; two refusals within 10 s tell the player the mechanic can't keep
// up. The refusal clock lives in the setup globals; `now` is in seconds.
struct SetupRefusal {
    double last = -20.0;
};
// The refusal rule alone: true (and the clock updated, the message printed on
// a second refusal within 10 s) when a bike at this frame speed must not be
// changed.
bool refuse_setup_while_moving(float frame_speed, double now, SetupRefusal& refusal);
bool apply_setup(BikeState& bike, const BikeSetup& setup, double now, SetupRefusal& refusal);
bool apply_setup(BikeState& bike, const BikeSetup& setup, double now);

// Process-wide bike-setup state: the player's setup, the refusal clock, the
// multiplayer server's no-arcade switch and the out-of-range marker that the
// state encoder reads.
struct BikeSetupGlobals {
    BikeSetup player;
    SetupRefusal refusal;
    bool server_no_arcade = false;
    bool wild_value_requested = false;  // a value far outside its range was ever pushed to a bike
};
BikeSetupGlobals& bike_setup_globals();

// Settings-file hook: offers a settings line to the player's setup; writes the
// player's setup keys at their place in the settings file.
bool read_bike_setting(const char* key, const char* value);
void write_bike_settings(DataStream* stream);
// Hands the two to the settings file (core/settings.h); start-up calls this
// before the settings file is read.
void install_bike_settings_hook();

// Number plate colours (0..255 red, green, blue): white with black digits,
// unless the bike graphics' sidecar text says "[numberbackground:r,g,b" or
// "[numberforeground:r,g,b" (each 0..1). The plate shows the number's first
// seven characters.
struct PlateColours {
    unsigned char background[3] = {255, 255, 255};
    unsigned char digits[3] = {0, 0, 0};
};
PlateColours number_plate_colours(const char* sidecar_text);

// Display helpers for the "Suspension and Gearing" menu (fraction = item x 0.01
// clamped 0..1).
float fork_spring_kg_per_mm(const BikeModel& model, double item);
float shock_spring_kg_per_mm(const BikeModel& model, double item);
float fork_preload_mm(const BikeModel& model, double item);
float fork_oil_level_mm(const BikeModel& model, double item);
float shock_preload_mm(const BikeModel& model, double item);
float countershaft_teeth(const BikeModel& model, double adjustment);
float rear_sprocket_teeth(const BikeModel& model, double adjustment);
// The same as menu text: "%.3f kg/mm", "%.2f kg/mm", "%.2f mm", "%.2f teeth".
std::string describe_setup_item(const BikeSetup& setup, const SetupNumber& item);

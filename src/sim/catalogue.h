// The bike catalogue: the 45 built-in bike models as constant records.
//
// Units throughout the simulation: feet, slugs, seconds, radians, pounds-force,
// foot-pounds; engine speed in rad/s inside the simulation, rpm in the torque
// tables. Bike-local axes: x along the axles, y up, z backwards (the front
// axle has the smaller z). A model's positions are world positions at build
// time; the race setup then translates the bike onto the start line.
//
// The numbers live in bike_table.inc, one readable row per model.
#pragma once

#include "core/vec.h"

constexpr int kBikeModelCount = 45;
constexpr int kTorqueTableSize = 50;  // entries at 0, 500, 1000 ... 24500 rpm
constexpr int kGearCount = 6;         // a ratio of 0 or less: the gear does not exist
constexpr double kRpmPerRadPerSec = 9.549296585513721;

// One wheel: a hub sphere plus a tyre torus (ring of tyre mass around the axle).
struct BikeWheelModel {
    Vec3 axle;          // ft, bike-local
    float ring_radius;  // ft, major radius of the tyre torus; the tyre mass sits on it
    float tube_radius;  // ft, minor radius of the torus and radius of each tyre mass element
    float tyre_mass;    // slug
    float hub_radius;   // ft
    float hub_mass;     // slug
};

// Model, shape and texture files that draw the bike and rider (all data-file
// names, "@" prefixed). Model-specific names share a per-model stem.
struct BikePartFiles {
    const char* frame_model;
    const char* frame_shape;
    const char* bike_texture;  // default bike graphics
    const char* fork_upper_model;
    const char* fork_upper_shape;
    const char* fork_lower_model;
    const char* fork_lower_shape;
    const char* swingarm_model;
    const char* swingarm_shape;
    const char* front_wheel_model;
    const char* front_wheel_shape;
    const char* rear_wheel_model;
    const char* rear_wheel_shape;
    const char* wheel_texture;  // default wheel graphics
    const char* rider_head_model;
    const char* helmet_texture;  // default helmet
    const char* rider_body_model;
    const char* rider_body_fp_model;  // first-person rider body
    const char* rider_shape;
    const char* rider_texture;  // default riding gear
    const char* side_plates_model;
    const char* front_plate_model;
    const char* rider_plate_model;
};

// One catalogue entry. Field order is the order the bike state copies it in.
struct BikeModel {
    const char* key;         // e.g. "crf450(2013)"
    const char* bike_class;  // "450f", "250f", "250", "125" or "50"

    BikeWheelModel front;
    BikeWheelModel rear;

    Vec3 frame_position;
    float frame_mass;  // slug, without the rider
    Vec3 frame_box;    // ft, sides of the frame's inertia box

    Vec3 steering_head;      // upper fork body position, top of the steering axis
    Vec3 swingarm_position;  // swing-arm body position
    Vec3 swingarm_pivot;
    Vec3 lower_fork_position;  // lower end of the steering axis

    float fork_spacing;      // ft between the two legs
    float fork_length;       // ft
    float fork_mass;         // slug (each fork body gets this mass)
    float fork_spring_soft;  // lbf/ft for the pair of legs
    float fork_spring_stiff;
    float fork_preload_min;  // ft
    float fork_preload_max;
    float fork_air_gap_low;       // ft, oil level setting 0
    float fork_air_gap_high;      // ft, oil level setting 100
    float fork_compression_base;  // lbf per ft/s
    float fork_rebound_base;
    float fork_travel;  // ft

    float swingarm_mass;      // slug
    float shock_spring_soft;  // lbf/ft
    float shock_spring_stiff;
    float shock_preload_min;  // ft
    float shock_preload_max;
    float shock_compression_base;  // lbf per ft/s
    float shock_rebound_base;
    float swingarm_travel;  // rad
    float leverage_top;     // shock ft per unit of travel fraction
    float leverage_bottom;

    float primary_ratio;
    float countershaft_teeth;   // stock
    float rear_sprocket_teeth;  // stock
    float gear_ratios[kGearCount];

    float engine_inertia;                   // slug ft^2
    float clutch_stiffness;                 // ft lbf per rad of wind-up
    float clutch_damping;                   // ft lbf per rad/s of slip
    float closed_torque[kTorqueTableSize];  // ft lbf, throttle shut
    float full_torque[kTorqueTableSize];    // ft lbf, throttle wide open
    float downshift_rpm;                    // automatic shifting
    float upshift_rpm;
    float rpm_limit;  // shown only; the torque tables bound the revs

    float reserved0;
    float small_lengths[2];  // ft, 0.0833 in every model
    Vec3 rider_rest;         // rider body rest position, bike-local
    float rider_pose[2];     // -0.6667, 0.5 in every model
    float rider_mass;        // slug

    BikePartFiles files;

    float reserved1;
    float rider_pose_pair[2];  // 0.8084, -0.9434 in every model
    Vec3 left_hand;            // on the rider body, body coordinates
    Vec3 right_hand;
    Vec3 left_hand2;  // second pair on the rider body
    Vec3 right_hand2;
    Vec3 left_grip;  // on the upper fork (steering) body, body coordinates
    Vec3 right_grip;
    Vec3 left_grip2;  // second pair on the bike (foot pegs), frame coordinates
    Vec3 right_grip2;
    float upper_arm_length;  // ft
    float forearm_length;
    float limb_lengths[2];  // ft, thigh and shin
};

// The catalogue in lookup order (the order fallback searches walk).
const BikeModel* bike_models();
// The 45 keys in bike-menu order; the first is the default bike.
const char* const* bike_menu_keys();

// Exact key match, walking the catalogue in order; null when absent.
const BikeModel* find_bike_model(const char* key);

// For building a new bike: as find_bike_model; when absent, the first model
// whose key contains "125" if the requested key does, else the first whose key
// contains "250f", else the first model. A fallback prints
// "bike info for '%.20s' not found using '%.20s' instead". Never null.
const BikeModel* resolve_bike_model(const char* key);

// Default engine sound table for a class ("@default450f.braap" ...), or null.
const char* default_sound_table(const char* bike_class);

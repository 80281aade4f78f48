// The bike catalogue: assembles the 45 constant model records from the rows
// of bike_table.inc once, on first use.
#include "sim/catalogue.h"

#include <cstring>
#include <string>

#include "core/log.h"

namespace {

// A low/high pair; fill_model copies the low bound into a record's min or low field and the high
// bound into its max or high field.
struct Range {
    float low, high;
};

// Values shared by every model, read from kEveryModel. fill_model copies them unchanged into each
// record, so changing one here changes all 45 bikes.
struct BikeCommonValues {
    float fork_travel;
    float swingarm_travel;
    float fork_compression_base;
    float fork_rebound_base;
    float shock_compression_base;
    float shock_rebound_base;
    float leverage_top;
    float leverage_bottom;
    Range fork_preload;
    Range fork_air_gap;
    Range shock_preload;
    float small_length;
    float rider_pose[2];
    float rider_pose_pair[2];
    Vec3 grip;
    Vec3 shoulder;
    Vec3 hip;
    Vec3 peg;
    float upper_arm;
    float forearm;
    float thigh;
    float shin;
};

// Values shared by every model of one class. A BikeRow's values field names the class, and
// class_row finds it by exact string match. closed_torque must point at kTorqueTableSize floats,
// since fill_model copies that many.
struct BikeClassRow {
    const char* name;
    float frame_mass;
    float rider_mass;
    float fork_spring_soft, fork_spring_stiff;
    float shock_spring_soft, shock_spring_stiff;
    float engine_inertia;
    float downshift_rpm, upshift_rpm, rpm_limit;
    float clutch_stiffness, clutch_damping;
    const float* closed_torque;
};

// One model's own numbers. full_torque must point at kTorqueTableSize floats. A zero inertia or
// rpm_limit means the record takes the class value instead.
struct BikeRow {
    const char* key;
    const char* values;       // class whose shared values the model takes
    const char* sound_class;  // class text of the record (picks the default sound)
    const char* stem;         // per-model part file stem
    BikeWheelModel front;
    BikeWheelModel rear;
    Vec3 frame;
    Vec3 frame_box;
    Vec3 steering_head;
    Vec3 swingarm;
    Vec3 pivot;
    Vec3 lower_fork;
    float fork_spacing;
    float fork_length;
    float fork_mass;
    float swingarm_mass;
    Vec3 rider_rest;
    float primary;
    float countershaft;
    float rear_sprocket;
    float gears[kGearCount];
    const float* full_torque;
    float inertia = 0;    // 0: the class value
    float rpm_limit = 0;  // 0: the class value
};

#include "sim/bike_table.inc"

// Menu order is kept apart from the row order of kBikeRows. bike_menu_keys returns this list,
// while find_bike_model and the fallback search walk the catalogue's row order.
constexpr const char* kMenuOrder[kBikeModelCount] = {
    "450sxf(2013)",    "crf450(2013)", "kx450f(2013)", "rmz450(2013)", "yz450f(2013)",
    "350sxf(2013)",    "450sxf(2011)", "crf450(2011)", "kx450f(2011)", "rmz450(2011)",
    "yz450f(2011)",    "350sxf(2011)", "250sx(2012)",  "cr250(2007)",  "kx250(2006)",
    "rm250(2008)",     "yz250(2012)",  "250sxf(2013)", "crf250(2013)", "kx250f(2013)",
    "rmz250(2013)",    "yz250f(2013)", "250sxf(2009)", "crf250(2009)", "kx250f(2009)",
    "rmz250(2009)",    "yz250f(2009)", "crf250(2008)", "kx250f(2008)", "rmz250(2008)",
    "yz250f(2008)",    "crf250(2007)", "kx250f(2007)", "rmz250(2007)", "yz250f(2007)",
    "yz250f_se(2006)", "125sx",        "cr125",        "kx125",        "rm125",
    "yz125",           "rs50cr",       "rs50kx",       "rs50rm",       "rs50yz",
};

// Process-wide catalogue: the assembled records and the storage of the part
// file names they point at.
struct BikeCatalogue {
    // Indexed like kBikeRows: entry i is built from row i.
    BikeModel models[kBikeModelCount];
    // Storage for each model's seven stem-based part file names. The records' files fields point
    // into these strings, so the catalogue must stay in place and the strings must not be
    // reassigned after filling.
    std::string names[kBikeModelCount][7];
};

// Linear search by name. An unknown class name does not fail: it quietly returns the first class,
// so a misspelt values field gives a bike with the wrong class numbers.
const BikeClassRow& class_row(const char* name) {
    for (const BikeClassRow& c : kBikeClasses)
        if (std::strcmp(c.name, name) == 0) return c;
    return kBikeClasses[0];
}

void fill_model(const BikeRow& row, std::string names[7], BikeModel& m) {
    const BikeClassRow& cls = class_row(row.values);
    const BikeCommonValues& all = kEveryModel;
    // Clears the record first, so any field not set below stays zero or null.
    m = BikeModel{};
    m.key = row.key;
    m.bike_class = row.sound_class;
    m.front = row.front;
    m.rear = row.rear;
    m.frame_position = row.frame;
    m.frame_mass = cls.frame_mass;
    m.frame_box = row.frame_box;
    m.steering_head = row.steering_head;
    m.swingarm_position = row.swingarm;
    m.swingarm_pivot = row.pivot;
    m.lower_fork_position = row.lower_fork;
    m.fork_spacing = row.fork_spacing;
    m.fork_length = row.fork_length;
    m.fork_mass = row.fork_mass;
    m.fork_spring_soft = cls.fork_spring_soft;
    m.fork_spring_stiff = cls.fork_spring_stiff;
    m.fork_preload_min = all.fork_preload.low;
    m.fork_preload_max = all.fork_preload.high;
    m.fork_air_gap_low = all.fork_air_gap.low;
    m.fork_air_gap_high = all.fork_air_gap.high;
    m.fork_compression_base = all.fork_compression_base;
    m.fork_rebound_base = all.fork_rebound_base;
    m.fork_travel = all.fork_travel;
    m.swingarm_mass = row.swingarm_mass;
    m.shock_spring_soft = cls.shock_spring_soft;
    m.shock_spring_stiff = cls.shock_spring_stiff;
    m.shock_preload_min = all.shock_preload.low;
    m.shock_preload_max = all.shock_preload.high;
    m.shock_compression_base = all.shock_compression_base;
    m.shock_rebound_base = all.shock_rebound_base;
    m.swingarm_travel = all.swingarm_travel;
    m.leverage_top = all.leverage_top;
    m.leverage_bottom = all.leverage_bottom;
    m.primary_ratio = row.primary;
    m.countershaft_teeth = row.countershaft;
    m.rear_sprocket_teeth = row.rear_sprocket;
    for (int g = 0; g < kGearCount; ++g) m.gear_ratios[g] = row.gears[g];
    // Example: a row inertia of 0 takes the class engine_inertia, while any positive row value
    // replaces it.
    m.engine_inertia = row.inertia > 0 ? row.inertia : cls.engine_inertia;
    m.clutch_stiffness = cls.clutch_stiffness;
    m.clutch_damping = cls.clutch_damping;
    for (int i = 0; i < kTorqueTableSize; ++i) {
        m.closed_torque[i] = cls.closed_torque[i];
        m.full_torque[i] = row.full_torque[i];
    }
    m.downshift_rpm = cls.downshift_rpm;
    m.upshift_rpm = cls.upshift_rpm;
    m.rpm_limit = row.rpm_limit > 0 ? row.rpm_limit : cls.rpm_limit;
    m.reserved0 = 0;
    // Both entries get the same single shared value.
    m.small_lengths[0] = m.small_lengths[1] = all.small_length;
    m.rider_rest = row.rider_rest;
    m.rider_pose[0] = all.rider_pose[0];
    m.rider_pose[1] = all.rider_pose[1];
    m.rider_mass = cls.rider_mass;

    // The stem gets the "@" data-file prefix. A row stem of "abc" yields "@abc_frame.km",
    // "@abc.png" and so on; the remaining part files are generic names shared by every model.
    const std::string stem = std::string("@") + row.stem;
    names[0] = stem + "_frame.km";
    names[1] = stem + ".png";
    names[2] = stem + "_fork_upper.km";
    names[3] = stem + "_fork_lower.km";
    names[4] = stem + "_swingarm.km";
    names[5] = stem + "_side_plates.km";
    names[6] = stem + "_front_plate.km";
    BikePartFiles& f = m.files;
    // c_str pointers into the names array; they stay valid only while those strings are left
    // unchanged.
    f.frame_model = names[0].c_str();
    f.frame_shape = "@generic_frame.shp";
    f.bike_texture = names[1].c_str();
    f.fork_upper_model = names[2].c_str();
    f.fork_upper_shape = "@generic_fork_upper.shp";
    f.fork_lower_model = names[3].c_str();
    f.fork_lower_shape = "@generic_fork_lower.shp";
    f.swingarm_model = names[4].c_str();
    f.swingarm_shape = "@generic_swingarm.shp";
    f.front_wheel_model = "@front_wheel.km";
    f.front_wheel_shape = "@front_wheel.shp";
    f.rear_wheel_model = "@rear_wheel.km";
    f.rear_wheel_shape = "@rear_wheel.shp";
    f.wheel_texture = "@wheels.png";
    f.rider_head_model = "@rider_head.km";
    f.helmet_texture = "@rider_head.png";
    f.rider_body_model = "@rider_body.km";
    f.rider_body_fp_model = "@rider_body_fp.km";
    f.rider_shape = "@generic_rider.shp";
    f.rider_texture = "@rider_body.png";
    f.side_plates_model = names[5].c_str();
    f.front_plate_model = names[6].c_str();
    f.rider_plate_model = "@rider_plate.km";

    m.reserved1 = 0;
    m.rider_pose_pair[0] = all.rider_pose_pair[0];
    m.rider_pose_pair[1] = all.rider_pose_pair[1];

    // The rider's hands (shoulder points) and grips, hips and pegs, mirrored
    // left (negative x) and right. Grips sit on the bars above the steering
    // head, so at rest a tether from shoulder to grip spans the arm.
    auto mirror = [](Vec3 v) { return Vec3{-v.x, v.y, v.z}; };
    // The stored shared points are the right side, and the left side negates x. Hands come from
    // the shoulder, hand2 from the hip, grip from the grip and grip2 from the peg.
    m.right_hand = all.shoulder;
    m.left_hand = mirror(all.shoulder);
    m.right_hand2 = all.hip;
    m.left_hand2 = mirror(all.hip);
    m.right_grip = all.grip;
    m.left_grip = mirror(all.grip);
    m.right_grip2 = all.peg;
    m.left_grip2 = mirror(all.peg);
    m.upper_arm_length = all.upper_arm;
    m.forearm_length = all.forearm;
    m.limb_lengths[0] = all.thigh;
    m.limb_lengths[1] = all.shin;
}

// Both locals are function statics. The lambda runs once, on the first call, and C++ guarantees
// that this initialisation happens only once even across threads. Every later call returns the
// same filled object.
const BikeCatalogue& catalogue() {
    // Filled in place: the records point into the name strings beside them.
    static BikeCatalogue built;
    static const bool filled = [] {
        for (int i = 0; i < kBikeModelCount; ++i)
            fill_model(kBikeRows[i], built.names[i], built.models[i]);
        return true;
    }();
    (void)filled;
    return built;
}

}  // namespace

// Returns kBikeModelCount records in kBikeRows order. The first call triggers the one-time build.
const BikeModel* bike_models() {
    return catalogue().models;
}

const char* const* bike_menu_keys() {
    return kMenuOrder;
}

// A null key returns null. Otherwise it does an exact strcmp against each key in catalogue order,
// and the first match wins.
const BikeModel* find_bike_model(const char* key) {
    if (!key) return nullptr;
    const BikeModel* models = bike_models();
    for (int i = 0; i < kBikeModelCount; ++i)
        if (std::strcmp(models[i].key, key) == 0) return &models[i];
    return nullptr;
}

// Trace: the key "foo125" is not found, so family becomes "125" and the first catalogue key
// containing "125" is chosen. A null or unmatched key without "125" looks for "250f". If nothing
// contains the family string, models[0] is used. The message cuts both keys to 20 characters.
const BikeModel* resolve_bike_model(const char* key) {
    if (const BikeModel* m = find_bike_model(key)) return m;
    const char* wanted = key ? key : "";
    const char* family = std::strstr(wanted, "125") ? "125" : "250f";
    const BikeModel* models = bike_models();
    const BikeModel* chosen = &models[0];
    for (int i = 0; i < kBikeModelCount; ++i) {
        if (std::strstr(models[i].key, family)) {
            chosen = &models[i];
            break;
        }
    }
    show_message("bike info for '%.20s' not found using '%.20s' instead", wanted, chosen->key);
    return chosen;
}

// Exact match only, so "250" and "250f" are separate entries. A null class or an unlisted class
// returns null.
const char* default_sound_table(const char* bike_class) {
    static constexpr struct {
        const char* bike_class;
        const char* table;
    } kTables[] = {
        {"50", "@default50.braap"},     {"125", "@default125.braap"},
        {"250f", "@default250f.braap"}, {"250", "@default250.braap"},
        {"450f", "@default450f.braap"},
    };
    if (!bike_class) return nullptr;
    for (const auto& t : kTables)
        if (std::strcmp(t.bike_class, bike_class) == 0) return t.table;
    return nullptr;
}

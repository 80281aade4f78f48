/*
 * Checks the table of bike models. Key order and the menu list must hold the same distinct keys,
 * selected rows and class values must match exact numbers, every model must pass checks that the
 * physics can ride it, and the classes must differ in torque. resolve_bike_model must fall back to
 * a model with one message for unknown keys, while find_bike_model returns null.
 * default_sound_table maps class text to a sound file.
 */
#include "sim/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "core/log.h"

namespace {

const BikeModel& model(const char* key) {
    // On a missing key the test records a failure and goes on with the first model, so one bad key
    // does not abort the remaining checks.
    const BikeModel* m = find_bike_model(key);
    EXPECT_NE(m, nullptr) << key;
    return m ? *m : bike_models()[0];
}

float torque_at(const float* table, double rpm) {
    // Bins are 500 rpm wide and the index truncates: 4000 rpm reads entry 8, 6000 entry 12, 10500
    // entry 21.
    return table[int(rpm / 500)];
}

float peak(const float* table) {
    // Largest entry over all kTorqueTableSize bins, including negative braking entries.
    return *std::max_element(table, table + kTorqueTableSize);
}

bool last_message_is(const std::string& text) {
    int n = shown_message_count();
    // Looks only at the newest message, so earlier ones do not affect the result.
    return n > 0 && text == shown_message(n - 1);
}

TEST(Catalogue, OrderAndMenuHoldTheSameFortyFiveKeys) {
    const char* first_keys[] = {"crf450(2013)", "kx450f(2013)", "rmz450(2013)", "yz450f(2013)",
                                "450sxf(2013)"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(bike_models()[i].key, first_keys[i]);
    EXPECT_STREQ(bike_models()[31].key, "cr125");
    EXPECT_STREQ(bike_models()[44].key, "rs50yz");
    // The menu has its own order but must hold the same set; lookup having kBikeModelCount
    // distinct keys and equalling the menu set shows neither list repeats a key.
    EXPECT_STREQ(bike_menu_keys()[0], "450sxf(2013)");

    std::set<std::string> lookup, menu;
    for (int i = 0; i < kBikeModelCount; ++i) {
        lookup.insert(bike_models()[i].key);
        menu.insert(bike_menu_keys()[i]);
    }
    EXPECT_EQ(lookup.size(), size_t(kBikeModelCount));
    EXPECT_EQ(lookup, menu);
}

TEST(Catalogue, TellingRowsAreExact) {
    const BikeModel& c = model("crf450(2013)");
    EXPECT_FLOAT_EQ(c.front.axle.y, 1.09f);
    EXPECT_FLOAT_EQ(c.front.axle.z, 1.11f);
    EXPECT_FLOAT_EQ(c.rear.axle.z, 6.0f);
    EXPECT_FLOAT_EQ(c.frame_position.y, 1.98f);
    EXPECT_FLOAT_EQ(c.frame_box.x, 0.8333f);
    EXPECT_FLOAT_EQ(c.frame_box.z, 1.6667f);
    EXPECT_FLOAT_EQ(c.steering_head.z, 2.16f);
    EXPECT_FLOAT_EQ(c.swingarm_position.z, 4.99f);
    EXPECT_FLOAT_EQ(c.swingarm_pivot.y, 1.58f);
    EXPECT_FLOAT_EQ(c.lower_fork_position.y, 1.77f);
    EXPECT_FLOAT_EQ(c.fork_mass, 0.703125f);
    EXPECT_FLOAT_EQ(c.swingarm_mass, 0.5025f);
    EXPECT_FLOAT_EQ(c.front.tyre_mass, 0.40625f);
    EXPECT_FLOAT_EQ(c.front.hub_mass, 0.15625f);
    EXPECT_FLOAT_EQ(c.rear.ring_radius, 0.75f);
    EXPECT_FLOAT_EQ(c.rear.hub_mass, 0.3125f);
    EXPECT_FLOAT_EQ(c.rider_rest.y, 4.5f);
    EXPECT_FLOAT_EQ(c.primary_ratio, 2.7391305f);
    EXPECT_EQ(c.countershaft_teeth, 13);
    EXPECT_EQ(c.rear_sprocket_teeth, 48);
    EXPECT_FLOAT_EQ(c.gear_ratios[1], 1.4705882f);
    // A ratio at or below zero marks an absent gear, and with at least five required, this model
    // has exactly five.
    EXPECT_LE(c.gear_ratios[5], 0);
    EXPECT_FLOAT_EQ(c.full_torque[7], 14.1f);
    EXPECT_FLOAT_EQ(c.full_torque[14], 31.0f);
    EXPECT_FLOAT_EQ(c.full_torque[23], 14.4f);
    // Entry 24 is 12000 rpm, where full-throttle torque reaches zero; entries 25 and 49 are
    // negative.
    EXPECT_EQ(c.full_torque[24], 0);
    EXPECT_EQ(c.full_torque[25], -10);
    EXPECT_EQ(c.full_torque[49], -34);
    const float closed_head[] = {2, 2, 1, 0, -1, -1, -2, -2, -3, -3};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(c.closed_torque[i], closed_head[i]) << i;
    EXPECT_EQ(c.closed_torque[49], -23);
    EXPECT_STREQ(c.files.frame_model, "@crf450v2013_frame.km");
    EXPECT_STREQ(c.files.fork_upper_shape, "@generic_fork_upper.shp");
    EXPECT_STREQ(c.files.front_plate_model, "@crf450v2013_front_plate.km");
    EXPECT_STREQ(c.files.bike_texture, "@crf450v2013.png");

    const BikeModel& sx = model("125sx");
    EXPECT_FLOAT_EQ(sx.primary_ratio, 3.0434783f);
    EXPECT_EQ(sx.countershaft_teeth, 13);
    EXPECT_EQ(sx.rear_sprocket_teeth, 50);
    EXPECT_FLOAT_EQ(sx.gear_ratios[0], 2.4615f);
    EXPECT_FLOAT_EQ(sx.gear_ratios[5], 1.0909f);

    const BikeModel& rs = model("rs50cr");
    EXPECT_FLOAT_EQ(rs.primary_ratio, 3.7142857f);
    EXPECT_EQ(rs.countershaft_teeth, 12);
    EXPECT_EQ(rs.rear_sprocket_teeth, 55);
    EXPECT_FLOAT_EQ(rs.gear_ratios[0], 3.0909f);
    EXPECT_FLOAT_EQ(peak(rs.full_torque), 4.31f);
}

TEST(Catalogue, ClassValuesHoldForEveryMember) {
    // Columns after the class are frame and rider mass, soft fork spring, stiff shock spring,
    // engine inertia, downshift, upshift and limit rpm, and clutch stiffness; the two 350sxf years
    // sit in different classes, which the sound table test relies on.
    struct Row {
        const char* key;
        const char* bike_class;
        float frame_mass, rider_mass, fork_soft, shock_stiff, inertia, down, up, limit, clutch_k;
    } rows[] = {
        {"kx450f(2011)", "450f", 4.735f, 5.46875f, 376.30f, 5174.16f, 0.00885f, 6000, 10500, 12000,
         7500},
        {"350sxf(2013)", "250f", 4.735f, 5.46875f, 376.30f, 5174.16f, 0.00684f, 6000, 10500, 12000,
         7500},
        {"350sxf(2011)", "450f", 4.735f, 5.46875f, 376.30f, 5174.16f, 0.00684f, 6000, 10500, 12000,
         7500},
        {"kx250(2006)", "250", 4.3656f, 5.46875f, 322.55f, 4770.98f, 0.00684f, 6000, 9000, 10500,
         7500},
        {"yz250f_se(2006)", "250f", 4.24f, 4.6875f, 335.98f, 4905.37f, 0.00488f, 8000, 12500, 13250,
         7500},
        {"kx125", "125", 3.6537f, 4.6875f, 322.55f, 4502.19f, 0.00488f, 9400, 12000, 12750, 7500},
        {"rm125", "125", 3.6537f, 4.6875f, 322.55f, 4502.19f, 0.00488f, 9400, 12000, 13750, 7500},
        {"rs50yz", "50", 3.3412f, 4.6875f, 309.11f, 4502.19f, 0.00119f, 9400, 12000, 12750, 1200},
        {"rs50rm", "50", 3.3412f, 4.6875f, 309.11f, 4502.19f, 0.00119f, 9400, 12000, 13750, 1200},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        const BikeModel& m = model(r.key);
        EXPECT_STREQ(m.bike_class, r.bike_class);
        EXPECT_FLOAT_EQ(m.frame_mass, r.frame_mass);
        EXPECT_FLOAT_EQ(m.rider_mass, r.rider_mass);
        EXPECT_FLOAT_EQ(m.fork_spring_soft, r.fork_soft);
        EXPECT_FLOAT_EQ(m.shock_spring_stiff, r.shock_stiff);
        EXPECT_FLOAT_EQ(m.engine_inertia, r.inertia);
        EXPECT_EQ(m.downshift_rpm, r.down);
        EXPECT_EQ(m.upshift_rpm, r.up);
        EXPECT_EQ(m.rpm_limit, r.limit);
        EXPECT_EQ(m.clutch_stiffness, r.clutch_k);
        // Travels, preload maximum and low air gap are the same for every row listed.
        EXPECT_FLOAT_EQ(m.fork_travel, 1.0f);
        EXPECT_FLOAT_EQ(m.swingarm_travel, 0.55f);
        EXPECT_FLOAT_EQ(m.shock_preload_max, 0.0275f);
        EXPECT_FLOAT_EQ(m.fork_air_gap_low, 0.4166667f);
    }
}

// Data written by hand goes wrong quietly: every record must be something the
// physics can ride, and each class must feel like its class.
TEST(Catalogue, EveryModelIsRideable) {
    for (int i = 0; i < kBikeModelCount; ++i) {
        const BikeModel& m = bike_models()[i];
        SCOPED_TRACE(m.key);
        EXPECT_GT(m.front.tyre_mass, 0);
        EXPECT_GT(m.rear.hub_mass, 0);
        EXPECT_GT(m.fork_mass, 0);
        EXPECT_GT(m.swingarm_mass, 0);
        // Ordering checks on z and y catch swapped or mistyped coordinates without pinning values.
        EXPECT_LT(m.front.axle.z, m.lower_fork_position.z);
        EXPECT_LT(m.swingarm_pivot.z, m.rear.axle.z);
        EXPECT_GT(m.steering_head.y, m.lower_fork_position.y);
        EXPECT_GT(m.rider_rest.y, m.frame_position.y);
        // Gears: at least five, strictly falling, absent ones only at the top.
        int gears = 0;
        while (gears < kGearCount && m.gear_ratios[gears] > 0) ++gears;
        EXPECT_GE(gears, 5);
        // The count stops at the first ratio at or below zero, and every later slot must be absent
        // too, so no gap can sit between gears: 3.0, 2.0, 0, 1.5 counts two gears and then fails
        // on 1.5.
        for (int g = gears; g < kGearCount; ++g) EXPECT_LE(m.gear_ratios[g], 0);
        for (int g = 1; g < gears; ++g) EXPECT_LT(m.gear_ratios[g], m.gear_ratios[g - 1]);
        // Torque: opening the throttle never loses torque within the rev range,
        // and past the limit the engine brakes so the revs stay bounded.
        for (int t = 0; t < kTorqueTableSize; ++t) {
            EXPECT_TRUE(std::isfinite(m.full_torque[t]) && std::isfinite(m.closed_torque[t]));
            // Only bins below rpm_limit are compared: a 12000 limit checks bins 0 to 23.
            if (t * 500 < m.rpm_limit) {
                EXPECT_GE(m.full_torque[t], m.closed_torque[t]) << t;
            }
        }
        // The upshift point must still pull, and 1000 rpm past the limit, two bins on, the engine
        // must brake.
        EXPECT_GT(torque_at(m.full_torque, m.upshift_rpm), 0);
        EXPECT_LT(torque_at(m.full_torque, m.rpm_limit + 1000), 0);
        EXPECT_LT(m.closed_torque[kTorqueTableSize - 1], 0);
    }
}

TEST(Catalogue, ClassesHaveTheirCharacter) {
    const BikeModel& big = model("yz450f(2013)");
    const BikeModel& small = model("yz125");
    const BikeModel& mini = model("rs50yz");
    // A 450 pulls hard low down: at 4000 rpm it already gives most of its peak.
    EXPECT_GT(torque_at(big.full_torque, 4000), 0.6f * peak(big.full_torque));
    // A 125 two-stroke has a narrow band: weak at 6000 rpm, strong at 10500.
    EXPECT_LT(torque_at(small.full_torque, 6000), 0.4f * peak(small.full_torque));
    EXPECT_GT(torque_at(small.full_torque, 10500), 0.9f * peak(small.full_torque));
    // A 50 is gentle.
    EXPECT_LT(peak(mini.full_torque), 5.0f);
    EXPECT_LT(peak(small.full_torque), peak(big.full_torque));
}

TEST(Catalogue, UnknownKeysFallBackWithAMessage) {
    struct Case {
        const char* wanted;
        const char* chosen;
    } cases[] = {
        {"crf450(2013)", "crf450(2013)"},
        {"rm125(1999)", "cr125"},
        {"super450", "kx250f(2013)"},
        {"", "kx250f(2013)"},
    };
    for (const Case& c : cases) {
        // Messages are cleared before each case so the count reflects only this resolve: none for
        // an exact key, exactly one for a fallback.
        clear_messages();
        const BikeModel* m = resolve_bike_model(c.wanted);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->key, c.chosen) << c.wanted;
        bool exact = std::strcmp(c.wanted, c.chosen) == 0;
        EXPECT_EQ(shown_message_count(), exact ? 0 : 1) << c.wanted;
    }
    clear_messages();
    resolve_bike_model("rm125(1999)");
    // The fallback message names both the wanted and the chosen key.
    EXPECT_TRUE(last_message_is("bike info for 'rm125(1999)' not found using 'cr125' instead"));
    // find_bike_model does no fallback: unknown and null keys give null, unlike
    // resolve_bike_model, which returned a model in every case above.
    EXPECT_EQ(find_bike_model("crf250"), nullptr);
    EXPECT_EQ(find_bike_model(nullptr), nullptr);
}

TEST(Catalogue, DefaultSoundTableFollowsTheClassText) {
    EXPECT_STREQ(default_sound_table(model("350sxf(2013)").bike_class), "@default250f.braap");
    EXPECT_STREQ(default_sound_table(model("350sxf(2011)").bike_class), "@default450f.braap");
    EXPECT_STREQ(default_sound_table("250"), "@default250.braap");
    EXPECT_STREQ(default_sound_table("50"), "@default50.braap");
    // A class with no default table gives null instead of a fallback.
    EXPECT_EQ(default_sound_table("500"), nullptr);
}

}  // namespace

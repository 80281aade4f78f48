// Track folders a hostile modder might ship, loaded and ridden: whatever
// loads must ride finitely, whatever cannot be ridden must be refused.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "sim/controls.h"
#include "sim/step.h"
#include "track/track.h"
#include "track/track_fixture.h"

namespace {

// Two seconds at full throttle from the first gate (else the middle of the
// ground); the fastest any body moved, or infinity once one is not finite.
float ride_two_seconds(const Track& track) {
    auto sim = std::make_unique<SimState>();
    open_sim(*sim, &track.terrain);
    sim->track = &track;
    BikeState& bike = add_rider(*sim, 0, "crf450(2013)");
    Vec3 start{track.terrain.extent / 2, 0, track.terrain.extent / 2};
    if (!track.timing.gates.empty()) start = track.timing.gates[0].position;
    Vec3 at = body_position(bike.body[kFrameBody]);
    translate_bike(bike, start.x - at.x, terrain_height_at(track.terrain, start.x, start.z) + 0.5f,
                   start.z - at.z);
    float fastest = 0;
    for (int tick = 0; tick < 2 * kTicksPerSecond; ++tick) {
        set_throttle(bike, 1.0f);
        sim_tick(*sim);
        for (dBodyID b : bike.body) {
            Vec3 p = body_position(b), v = body_velocity(b);
            if (!std::isfinite(p.x + p.y + p.z + v.x + v.y + v.z)) return INFINITY;
            fastest = std::max(fastest, length(v));
        }
    }
    return fastest;
}

TEST(HostileTrack, LoadsWithAMessageAndRidesFinitelyOrIsRefused) {
    struct Case {
        const char* file;
        const char* text;
        bool loads;
    };
    const Case cases[] = {
        {"tileinfo", "texture @dirt.png\nroll_resist 1e12 1e12 1\nfriction 1e9 1\naddtile\n", true},
        {"tileinfo", "texture @dirt.png\nroll_resist 1e6 1e6 1\naddtile\n", true},
        {"statues", "[16 0 16] nan @barn.km null @generic_frame.shp\n", true},
        {"timing_gates", "startinggate:\n[1e30 0 4] 0\n[1e30 1e30 1e30] nan\n", true},
        {"terrain.hf", "3 2.0 -3e38 3e38\n", false},
        {"terrain.hf", "3 1e-30 0 4\n", false},
        {"terrain.hf", "3 1e30 0 4\n", false},
        {"terrain.hf", "3 2.0 0 1e38\n", false},
    };
    for (const Case& c : cases) {
        std::string folder = fixture::temp_folder("hostile-ride");
        fixture::write_sample_track(folder);
        fixture::write_text(folder + "/" + c.file, c.text);
        if (std::string(c.file) == "terrain.hf") std::filesystem::remove(folder + "/terrain.png");
        auto track = std::make_unique<Track>();
        ASSERT_EQ(load_track_folder(*track, folder), c.loads) << c.text;
        if (!c.loads) continue;
        // 100 ft/s is about 68 mph: more than two seconds of full throttle
        // from rest could give on this bike.
        EXPECT_LT(ride_two_seconds(*track), 100.0f) << c.text;
    }
}

}  // namespace

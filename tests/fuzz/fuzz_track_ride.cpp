// Loads a whole mutated track folder and rides a bike on it for two simulated
// seconds at full throttle, from the first starting gate (else the middle of
// the ground). This catches what memory checks cannot: values that make the
// physics library give up, with ruts dug and roost thrown. The parts,
// separated by "@@@" lines, are `terrain.hf`, `tileinfo`, `tilemap`,
// `timing_gates`, `statues`,
// `billboards`, `flaggers`, `decals`, `lighting` and `cameras`; an empty part
// is a missing file. Shading of the right size is supplied; sizes above 2^5
// tiles are skipped.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "data/datafile.h"
#include "sections.h"
#include "sim/controls.h"
#include "sim/step.h"
#include "sim/terrain_effects.h"
#include "track/track.h"

namespace {

const char* const kParts[] = {"terrain.hf", "tileinfo", "tilemap",  "timing_gates", "statues",
                              "billboards", "flaggers", "decals",   "lighting",     "cameras"};
constexpr size_t kPartCount = sizeof kParts / sizeof kParts[0];

// Game data lives in the scratch folder: nothing on the machine is read.
const std::string& folder() {
    static const std::string f = [] {
        const std::string& root = fuzz::scratch_folder();
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setenv("QZ_HOME", root.c_str(), 1);
        data_reset();
        std::string track = root + "/track";
        std::filesystem::create_directories(track);
        return track;
    }();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> part = fuzz::sections(data, size, kPartCount);
    int k = 0;
    if (std::sscanf(part[0].substr(0, 64).c_str(), "%d", &k) != 1 || k < 0 || k > 5) return 0;
    const std::string& dir = folder();
    for (size_t i = 0; i < kPartCount; ++i) {
        std::string path = dir + "/" + kParts[i];
        if (part[i].empty())
            std::remove(path.c_str());
        else
            fuzz::write_file(path, part[i]);
    }
    int n = (2 << k) + 1;
    std::string ppm = "P6\n" + std::to_string(n) + " " + std::to_string(n) + "\n255\n";
    ppm.append(size_t(n) * n * 3, '\x40');
    fuzz::write_file(dir + "/shadingx2.ppm", ppm);

    auto track = std::make_unique<Track>();
    if (!load_track_folder(*track, dir)) return 0;
    auto sim = std::make_unique<SimState>();
    open_sim(*sim, &track->terrain);
    sim->track = track.get();
    // Wheels dig the mutated ground and throw its roost as in a race.
    auto deform = std::make_unique<DeformState>();
    bind_deform_track(*deform, &track->terrain, &track->roost);
    sim->erosion_rate = 100;
    install_terrain_effects(*sim, *deform);
    BikeState& bike = add_rider(*sim, 0, "crf450(2013)");
    Vec3 start{track->terrain.extent / 2, 0, track->terrain.extent / 2};
    float heading = 0;
    if (!track->timing.gates.empty()) {
        start = track->timing.gates[0].position;
        heading = track->timing.gates[0].heading;
    }
    turn_bike(bike, heading);
    Vec3 at = body_position(bike.body[kFrameBody]);
    // The record pose stands on ground at height 0.
    translate_bike(bike, start.x - at.x, terrain_height_at(track->terrain, start.x, start.z) + 0.5f,
                   start.z - at.z);
    for (int tick = 0; tick < 2 * kTicksPerSecond; ++tick) {
        set_throttle(bike, 1.0f);
        set_steer(bike, tick % 64 < 32 ? 0.5f : -0.5f);
        sim_tick(*sim);
    }
    return 0;
}

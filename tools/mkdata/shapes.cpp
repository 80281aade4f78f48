// Collision shapes: the bike and rider shapes (the physics model's own
// fitted spheres, so the game and its data agree), the starting gate's and
// the scenery's. Prints the physics-shape digest the game must carry.
#include <cstdio>
#include <string>

#include "data/datafile.h"
#include "core/digest.h"
#include "mkdata.h"
#include "sim/shape.h"

void make_shapes(Output& out) {
    // In the order the game digests them; wheels have no shape file.
    static const char* const kPhysicsShapes[] = {
        "@generic_frame.shp",  "@generic_fork_upper.shp", "@generic_fork_lower.shp", "@generic_swingarm.shp",
        "@front_wheel.shp",    "@rear_wheel.shp",         "@generic_rider.shp",
    };
    DigestHasher h;
    digest_start(h);
    for (const char* name : kPhysicsShapes) {
        const char* text = builtin_shape_text(name);
        if (!text) continue;
        std::string s = text;
        write_text(out, name + 1, s);
        digest_feed(h, s.data(), s.size());
    }
    std::string hex = digest_hex(digest_finish(h));
    if (hex != kShippedShapeDigest)
        std::printf("physics-shape digest %s differs from the game's kShippedShapeDigest %s\n", hex.c_str(),
                    kShippedShapeDigest);

    // The gate machine's solid part: a wall 3 ft wide and 2 ft high across
    // the gate, hinged 0.15 ft up. It is given in the machine's rest pose
    // (down), leaning away from the riders by the raised tilt, so that the
    // raised machine stands it upright in front of the front tyre: a slope
    // would let a tyre roll up and over it. The race makes it solid only
    // while the gate is up. Spheres 0.75 ft apart leave no gap a tyre fits
    // through.
    write_text(out, "startgate.shp",
               "16\n"
               "-1.125 0.399 -0.167 0.3 0.5 2500 250\n"
               "-0.375 0.399 -0.167 0.3 0.5 2500 250\n"
               "0.375 0.399 -0.167 0.3 0.5 2500 250\n"
               "1.125 0.399 -0.167 0.3 0.5 2500 250\n"
               "-1.125 0.815 -0.444 0.3 0.5 2500 250\n"
               "-0.375 0.815 -0.444 0.3 0.5 2500 250\n"
               "0.375 0.815 -0.444 0.3 0.5 2500 250\n"
               "1.125 0.815 -0.444 0.3 0.5 2500 250\n"
               "-1.125 1.231 -0.722 0.3 0.5 2500 250\n"
               "-0.375 1.231 -0.722 0.3 0.5 2500 250\n"
               "0.375 1.231 -0.722 0.3 0.5 2500 250\n"
               "1.125 1.231 -0.722 0.3 0.5 2500 250\n"
               "-1.125 1.647 -1.000 0.3 0.5 2500 250\n"
               "-0.375 1.647 -1.000 0.3 0.5 2500 250\n"
               "0.375 1.647 -1.000 0.3 0.5 2500 250\n"
               "1.125 1.647 -1.000 0.3 0.5 2500 250\n");
    write_text(out, "scenery/tuffblock.shp",
               "3\n"
               "0 0.55 -1.05 0.55 0.4 2500 250\n"
               "0 0.55 0 0.55 0.4 2500 250\n"
               "0 0.55 1.05 0.55 0.4 2500 250\n");
    write_text(out, "scenery/haybale.shp",
               "3\n"
               "0 0.65 -0.8 0.7 0.7 2500 250\n"
               "0 0.65 0 0.7 0.7 2500 250\n"
               "0 0.65 0.8 0.7 0.7 2500 250\n");
}

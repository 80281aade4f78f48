/*
 * Builds each test ground on a flat terrain by raising whole rows of samples: for the ledge, every
 * row at or past kLedgeZ; for the wall, every row up to kWallZ. It then records the height range
 * and sets the hard-pack friction. Parsing matches names through test_ground_name, so the two stay
 * in step.
 */
#include "sim/testground.h"

#include <cstring>

namespace {

constexpr int kExponent = 9;  // 512 tiles, 1025 samples a side
constexpr float kSpacing = 2.0f;

}  // namespace

bool make_test_ground(TestGround kind, Terrain& t) {
    if (!make_flat_terrain(t, kExponent, kSpacing, 0.0f)) return false;
    int n = t.samples;
    for (int j = 0; j < n; ++j) {
        // Row j lies at world z = j × spacing.
        float z = j * kSpacing;
        float h = 0;
        if (kind == TestGround::kLedge && z >= kLedgeZ) h = kLedgeHeight;
        if (kind == TestGround::kWall && z <= kWallZ) h = kWallHeight;
        if (h == 0) continue;
        // Samples are row-major: one row per z, with i running along x.
        for (int i = 0; i < n; ++i) t.heights[size_t(j) * n + i] = h;
    }
    t.lowest = 0;
    // The range must match the raised rows.
    t.highest = kind == TestGround::kLedge ? kLedgeHeight : (kind == TestGround::kWall ? kWallHeight : 0.0f);
    // Hard-pack grips a little better than the default dirt.
    for (FrictionPoint& p : t.tile_table.types[0].friction) p.coefficient = 1.1f;
    return true;
}

bool parse_test_ground(const char* name, TestGround& out) {
    for (TestGround k : {TestGround::kFlat, TestGround::kLedge, TestGround::kWall})
        if (!std::strcmp(name, test_ground_name(k))) {
            out = k;
            return true;
        }
    return false;
}

const char* test_ground_name(TestGround kind) {
    switch (kind) {
        case TestGround::kLedge: return "ledge";
        case TestGround::kWall: return "wall";
        default: return "flat";
    }
}

Vec3 test_ground_start(TestGround kind) {
    return {kTestGroundStartX, kind == TestGround::kLedge ? kLedgeHeight : 0.0f, kTestGroundStartZ};
}

// Built-in test grounds for the headless runner and the riding tests: a flat
// hard-pack field, a 6 ft ledge and a wall. Each is a 2048 ft square height
// field with 2 ft cells; bikes start at the ground's start point facing -z.
#pragma once

#include "core/vec.h"
#include "track/terrain.h"

enum class TestGround {
    kFlat,   // flat hard-pack at height 0
    kLedge,  // a 6 ft plateau ending in a drop to 0 at z = kLedgeZ
    kWall,   // flat, with a 12 ft wall rising at z = kWallZ
};

constexpr float kTestGroundStartX = 1024.0f;
constexpr float kTestGroundStartZ = 1800.0f;
constexpr float kLedgeZ = 1600.0f;
constexpr float kLedgeHeight = 6.0f;
constexpr float kWallZ = 1700.0f;
constexpr float kWallHeight = 12.0f;

// Builds the ground; false only when the terrain could not be made.
bool make_test_ground(TestGround kind, Terrain& out);
// "flat", "ledge", "wall".
bool parse_test_ground(const char* name, TestGround& out);
const char* test_ground_name(TestGround kind);
// The ground height at the start point (bikes are translated onto it).
Vec3 test_ground_start(TestGround kind);

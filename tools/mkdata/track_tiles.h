// The ground tiles shared by every generated track: the tile table
// ("tileinfo"), painting the tile map from the course, and the textures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "course.h"

// Tile-type index of a plain surface, and of the transition from a course
// surface to grass with the given corner mask (bit 8: -x -z corner, 4: +x -z,
// 2: -x +z, 1: +x +z; a set bit shows grass).
int plain_tile(Surface s);
int transition_tile(Surface s, int mask);
int tile_type_count();

std::string tileinfo_text();
std::vector<uint8_t> paint_tiles(const TerrainField& t);

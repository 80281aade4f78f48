// Collision shapes (".shp"): a handful of spheres fixed to one part of the bike
// or the rider, colliding with the ground, track objects and other riders.
//
// File format, text: the sphere count N, then N spheres of seven numbers each
// (centre x y z in the part's body coordinates, radius, friction coefficient,
// contact spring constant, contact damping constant), separated by white
// space. A file that does not hold exactly that is refused whole: the part
// then has no shape.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/vec.h"

struct ShapeSphere {
    Vec3 centre;
    float radius = 0;
    float friction = 0;
    float spring = 0;
    float damping = 0;
};

struct Shape {
    std::vector<ShapeSphere> spheres;
};

// Parses a shape file's text. False with a reason in `error` when the count
// and the spheres disagree, a number is missing, not finite, or out of range.
bool parse_shape(std::string_view text, Shape& out, std::string& error);

// Loads a shape through the data-file layer, once per name (shared by every
// bike); null when the file is missing or refused (the message is shown once).
const Shape* load_shape(const char* name);
// The text of the generic part shapes the bikes use ("@generic_frame.shp",
// "@generic_fork_upper.shp", "@generic_fork_lower.shp", "@generic_swingarm.shp",
// "@generic_rider.shp"): written into the game data by the data generator and
// used in place of a missing file. Null for any other name.
const char* builtin_shape_text(const char* name);

// Forgets every cached shape (used by tests).
void clear_shape_cache();

// The sky and the fog. The sky is a dome round the eye, drawn first with no
// depth: a colour gradient, and over it the track's five pictures, four
// sides (north, east, south, west: each a quarter of the horizon, its bottom
// row at the horizon, its top towards the zenith) and the overhead one (the
// zenith in its middle). North is -z, east +x. Fog is the track's
// exponential fog.
#pragma once

#include <cstdint>

#include "render/camera.h"

struct SkyLook {
    uint32_t faces[5] = {0, 0, 0, 0, 0};  // n, e, s, w, up (GL textures, 0 = none)
    float zenith[3] = {0.30f, 0.50f, 0.85f};
    float horizon[3] = {0.72f, 0.82f, 0.95f};
    float ground[3] = {0.45f, 0.42f, 0.36f};  // below the horizon, seen only off the terrain's edge
    bool fog = false;
    float fog_colour[3] = {0.7f, 0.75f, 0.8f};
    float fog_density = 0;
};

// Horizon, zenith and ground blend for a direction's height (y of a unit
// vector, -1..1): the colour of the gradient sky there.
void sky_gradient_colour(const SkyLook& sky, float y, float out[3]);

// Draws the sky for a camera whose view matrix is loaded; `radius` must lie
// inside the far plane. It lies behind everything: drawn after the opaque
// scene it fills only the pixels nothing covers. Well below the horizon the
// gradient is the ground colour all the way down, and there the dome is left
// out: the frame is cleared to that colour (sky_clear_colour) instead, which
// spares the rasteriser a depth test over most of the ground.
void draw_sky(const ViewCamera& camera, const SkyLook& sky, float radius);
void sky_clear_colour(const SkyLook& sky, float out[3]);

// Switches the fog on for the scene (or off when the sky has none).
void apply_fog(const SkyLook& sky);

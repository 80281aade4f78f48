// Where each kind of surface lies in the model textures, shared by the
// models (their texture coordinates) and the skins painted for them. Each
// rectangle is inset a little so mip levels do not bleed across regions.
#pragma once

#include "mesh.h"

constexpr float kInset = 0.012f;
constexpr UvRect region(float u0, float top, float u1, float bottom) {
    return UvRect{u0 + kInset, top + kInset, u1 - kInset, bottom - kInset};
}

// Bike graphics ("<stem>.png" and its skins).
inline constexpr UvRect kBikePlastic = region(0, 0, 0.5f, 0.5f);
inline constexpr UvRect kBikeGraphics = region(0.5f, 0, 1, 0.5f);
inline constexpr UvRect kBikeFrame = region(0, 0.5f, 0.5f, 0.75f);
inline constexpr UvRect kBikeBlack = region(0.5f, 0.5f, 1, 0.75f);
inline constexpr UvRect kBikeEngine = region(0, 0.75f, 0.5f, 1);
inline constexpr UvRect kBikeChrome = region(0.5f, 0.75f, 1, 1);
// Wheels ("wheels.png").
inline constexpr UvRect kWheelTyre = region(0, 0, 0.5f, 1);
inline constexpr UvRect kWheelRim = region(0.5f, 0, 1, 0.5f);
inline constexpr UvRect kWheelHub = region(0.5f, 0.5f, 1, 1);
// Riding gear ("rider_body.png").
inline constexpr UvRect kRiderJersey = region(0, 0, 0.5f, 0.5f);
inline constexpr UvRect kRiderPants = region(0.5f, 0, 1, 0.5f);
inline constexpr UvRect kRiderGear = region(0, 0.5f, 0.5f, 1);
// Helmet ("rider_head.png").
inline constexpr UvRect kHelmetShell = region(0, 0, 1, 0.6f);
inline constexpr UvRect kHelmetGoggles = region(0, 0.6f, 1, 1);
// Starting gate ("startgate.ppm"): the frame's part; the plate shows it whole.
inline constexpr UvRect kGateFrame = region(0, 0.75f, 1, 1);

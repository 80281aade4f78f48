// Roost in the air: every live particle of the track's pool drawn in one
// batch as a square facing the camera, centred on the particle, its size and
// colour (alpha blended) from the particle, with its roost kind's texture.
// Particles are depth tested against the scene but write no depth, so the
// dirt and spray never cut holes into each other.
#pragma once

#include <cstdint>
#include <vector>

#include "render/camera.h"
#include "track/track.h"

// The quad of one particle: four corners (counter-clockwise seen from the
// camera) of a square of side `size` round `centre` in the camera's plane.
void roost_quad(Vec3 centre, float size, const ViewCamera& camera, Vec3 out[4]);

// Draws the live particles; returns how many were drawn.
int draw_roost(const std::vector<RoostParticle>& particles, const ViewCamera& camera);
void free_roost_drawing();

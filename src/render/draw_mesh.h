// Drawing ".km" models: the meshes before the first end marker, lit by the
// sun, with one texture over the whole model.
#pragma once

#include <cstdint>
#include <string>

#include "render/km.h"

// The parsed model of a data-file name, loaded once and kept for the run;
// null when it cannot be read.
const KmModel* load_mesh_model(const std::string& name);
void free_mesh_models();

// Radius of the sphere round the model's origin that holds every vertex.
float mesh_model_radius(const KmModel& model);

// Draws the model in the current modelview with the texture (0: untextured,
// coloured by the meshes' colours) and an overall alpha.
void draw_mesh_model(const KmModel& model, uint32_t texture, float alpha);

// Sets the fixed-function sun: light 0 from `sun_vector` (towards the sun).
void set_sun_light(const float sun_vector[3], const float sun_colour[3], const float ambient[3]);

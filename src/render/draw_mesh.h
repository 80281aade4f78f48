// Drawing ".km" models from the model cache: lit by the sun, with one
// texture over the whole model, optionally faded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/model.h"
#include "render/shaders.h"

// The cached model of a data-file name; null when it cannot be read.
const Model* load_mesh_model(const std::string& name);

// Radius of the sphere round the model's origin that holds every vertex
// (remembered per model).
float mesh_model_radius(const Model& model);

// Draws the model in the current modelview with the texture (0: untextured,
// coloured by the meshes' colours). Below alpha 1 the meshes are blended.
// Skinned meshes take `bones` (render/shaders.h), when given.
void draw_mesh_model(const Model& model, uint32_t texture, float alpha, float eye_distance,
                     const std::vector<BonePose>* bones = nullptr);

// Between begin_mesh_batch() and end_mesh_batch() the lit state every model
// is drawn with is set once, not for each model: the riders' parts come
// many to a frame, and every change of state costs the driver a look at
// its whole pipeline. A model with the texture and maps of the one before
// finds them (and its program) still bound. Nothing but models may be drawn
// in between.
void begin_mesh_batch();
void end_mesh_batch();

// The shader path's view of the world for this frame: the environment
// picture reflective parts mirror, the eye-to-world turn of the camera and
// whether reflections are wanted. Shader programs are used only when
// render/shaders.h has them built.
void set_mesh_environment(const std::string& env_texture, const float eye_to_world[9], bool reflections);

// How large the frame's view shows things (render/model.h,
// screen_detail_distance): the models' detail follows it. 0: by the eye
// distance alone.
void set_mesh_view_scale(float pixels_per_ft);
float mesh_view_scale();

// Sets the fixed-function sun: light 0 from `sun_vector` (towards the sun).
void set_sun_light(const float sun_vector[3], const float sun_colour[3], const float ambient[3]);

void forget_mesh_radii();
// Drops the shader path's lookups and its white picture (GL context current).
void forget_mesh_shading();

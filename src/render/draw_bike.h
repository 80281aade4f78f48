// Riders and bikes: every part model drawn at its body's pose, with the
// rider's skins and a number plate made from the rider's number.
#pragma once

#include <string>

#include "render/render.h"

// Where the rider's eyes are: the middle of the head model, carried by the
// rider body. False when the head model is missing.
bool rider_eye_position(const BikeState& bike, Vec3& eye);

// The texture a group of parts (bike, wheels, riding gear, helmet) is drawn
// with: the rider's chosen skin, or the model's own texture when none is
// chosen or the chosen one cannot be loaded (said once in the log per skin).
std::string rider_skin(const std::string& chosen, const char* model_default);

void init_bike_drawing();
void free_bike_drawing();

// Draws one rider and bike. In first person the rider's own head is left out
// (and the body too with "hide_rider"). Returns false when nothing was drawn.
bool draw_rider(const SceneRider& rider, bool first_person, bool hide_rider, Vec3 eye);

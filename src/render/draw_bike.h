// Riders and bikes: every part model drawn at its body's pose, with the
// rider's skins and a number plate made from the rider's number.
#pragma once

#include <string>
#include <vector>

#include "render/render.h"
#include "render/shaders.h"

// Where the rider's eyes are: the middle of the head model, carried by the
// rider body. False when the head model is missing.
bool rider_eye_position(const BikeState& bike, Vec3& eye);

// The texture a group of parts (bike, wheels, riding gear, helmet) is drawn
// with: the rider's chosen skin, or the model's own texture when none is
// chosen or the chosen one cannot be loaded (said once in the log per skin).
std::string rider_skin(const std::string& chosen, const char* model_default);

// The bone poses of a skinned part carried by body `part_body`: bone i is
// the bike's body i (frame, front wheel, rear wheel, fork upper, fork lower,
// swingarm, rider), taking the part's vertices from where the bike was built
// to where that body is now, relative to the part's own body (whose motion
// the whole part is drawn with). So a rider model skinned between the rider
// and the frame keeps its feet on the pegs while the body leans.
std::vector<BonePose> bike_bone_poses(const BikeState& bike, int part_body);

void init_bike_drawing();
void free_bike_drawing();

// Draws one rider and bike. In first person the rider's own head is left out
// (and the body too with "hide_rider"). The parts' detail follows how large
// they show (draw_mesh.h, set_mesh_view_scale), except on the followed rider
// (the one the camera is on), whose detail goes by the eye distance alone:
// the rider in front of the camera keeps its full detail in any window.
// Returns false when nothing was drawn.
bool draw_rider(const SceneRider& rider, bool first_person, bool hide_rider, Vec3 eye,
                bool followed = false);

// Opaque riders drawn together: after begin_rider_batch() draw_rider only
// gathers their parts (faded riders are still drawn at once), and
// draw_rider_batch() draws them grouped by texture and model, so a picture
// or program is set once for all the riders sharing it, not once a part.
// The parts are drawn in the current modelview as it is then.
void begin_rider_batch();
void draw_rider_batch();

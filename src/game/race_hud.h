// What the player sees over the race besides the scene: the heads-up display
// for the viewed rider (unless "--hidden-hud") and the results screen once
// the leader is finished, filled from the race state each frame.
#pragma once

#include "render/render.h"

struct AppState;

// Points the frame's hud and results at this frame's values (kept until the
// next call). Nothing without a track or in the title view.
void fill_race_overlay(AppState& app, RenderFrame& frame);

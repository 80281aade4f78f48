// What the player sees of the race: the scene the renderer draws, filled
// from the race state (track scenery, gates, flaggers, riders), and the
// graphics half of race setup (ground upload, loading screen, freeing what
// the last track used). The race itself runs without any of it.
#pragma once

#include "game/app_race.h"
#include "render/render.h"

// The scene of the race being drawn (empty without a track).
RenderScene& race_scene();

// Gives race setup its graphics: called once the window and renderer are up.
void install_race_graphics(RaceState& race);

// Rebuilds the scene from the race (track, gates, riders).
void fill_race_scene(RaceState& race);
// Refreshes what moves each frame: gate tilt, flaggers, roost, riders.
void update_race_scene();

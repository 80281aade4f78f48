// Sub-commands of rutline-sim, the headless runner. Each lives in its own
// cmd_*.cpp; main.cpp only dispatches.
#pragma once

int cmd_tracks(int argc, char** argv);  // list track folders
int cmd_info(int argc, char** argv);    // load a track, print its summary
int cmd_ride(int argc, char** argv);    // ride bikes headless from a script
int cmd_image(int argc, char** argv);   // decode a texture, write it as PNG
int cmd_model(int argc, char** argv);   // load a .km model, print its meshes
int cmd_race(int argc, char** argv);    // run a whole race through the race rules

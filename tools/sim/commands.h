// Sub-commands of rutline-sim, the headless runner. Each lives in its own
// cmd_*.cpp; main.cpp only dispatches.
#pragma once

int cmd_tracks(int argc, char** argv);  // list track folders
int cmd_info(int argc, char** argv);    // load a track, print its summary
int cmd_ride(int argc, char** argv);    // ride bikes headless from a script
int cmd_image(int argc, char** argv);   // decode a texture, write it as PNG
int cmd_model(int argc, char** argv);   // load a .km model, print its meshes
int cmd_sound(int argc, char** argv);   // engine voices through synthesis and mixer
int cmd_wavinfo(int argc, char** argv); // figures of a sound file
int cmd_demo(int argc, char** argv);    // a demo file: its contents, its riders played back

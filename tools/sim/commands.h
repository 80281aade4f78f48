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
int cmd_race(int argc, char** argv);    // run a whole race through the race rules
int cmd_series(int argc, char** argv);
int cmd_train(int argc, char** argv);
int cmd_lines(int argc, char** argv);   // a track's racing lines, analysed   // make a track's racing lines  // list points series, print one's table

// Points series for the runner (cmd_series.cpp).
#include <string>
#include <vector>
struct Series;
std::vector<Series> sim_series_list();
int sim_find_series(const std::vector<Series>& list, const std::string& name);
void print_series_table(const Series& s);

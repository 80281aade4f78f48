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
int cmd_series(int argc, char** argv);  // list points series, print one's table
int cmd_hud(int argc, char** argv);     // one frame of a race offscreen, with its display
int cmd_menu(int argc, char** argv);    // the menus headless, driven by key names
int cmd_console(int argc, char** argv); // chat-line commands on a race, headless
int cmd_join(int argc, char** argv);    // race on a race server, riding a script
int cmd_train(int argc, char** argv);    // make a track's racing lines
int cmd_lines(int argc, char** argv);    // a track's racing lines, analysed

// Points series for the runner (cmd_series.cpp).
#include <string>
#include <vector>
struct Series;
std::vector<Series> sim_series_list();
int sim_find_series(const std::vector<Series>& list, const std::string& name);
void print_series_table(const Series& s);

// The ride input script (cmd_ride.cpp): 'TIME KEY=VALUE ...' lines.
#include <utility>
struct ScriptLine {
    double time = 0;
    std::vector<std::pair<std::string, std::string>> keys;
};
struct Controls {
    float throttle = 0, clutch = 1, front = 0, rear = 0, steer = 0, lean = 0, dab = 0, backup = 0;
    int shift_pending = 0;
    float cruise_mph = -1;
};
bool parse_script(const std::string& text, std::vector<ScriptLine>& out, std::string& error);
bool apply_key(Controls& c, const std::string& key, const std::string& value, std::string& error);

// The run options and the command line that sets them.
//
// Parsing is a pure function of the argument list and the options filled in
// from the defaults and the settings file: it prints nothing and opens
// nothing, so the caller decides what goes to stderr and the exit status.
#pragma once

#include <string>
#include <vector>

struct RunOptions {
    bool flat_shading = false;      // --fugly
    bool sound_off = false;         // --nosound
    bool no_vertex_arrays = false;  // --novertexarrays
    bool line_learning = false;     // --learn / --nolearn
    bool mmx_blending = true;       // cleared by --nommx
    bool ignore_mmx = false;        // --nommx was given
    int debug_level = 0;            // --debug 1, --super-debug 2
    bool practice = false;
    bool warp = false;
    int model_texture_reduction = 0;  // 0..4 from the command line
    int ground_texture_reduction = 0;
    int roost_particles = 1000;  // 0..1000
    float erosion = 0.0f;        // 0..100
    int sim_threads = 0;         // --sim-threads: 1..16; 0: the processor cores (at most 4)
    float ground_detail_scale = 0.125f;
    float max_detail_distance = 70.0f;
    float detail_fade_end = 75.0f;  // max_detail_distance + 5
    float lod_scale = 1.0f;         // 1e-6..1e6
    float lod_bias = 0.0f;
    float lock_fps = 0.0f;     // 0 or less: off
    double fake_lag = 0.0;     // seconds, 0..1
    int fake_loss = 0;         // percent, 0..100
    std::string record_audio;  // file name, empty: none
    bool record_video = false;
    int rotate_lineup = 0;
    bool editor = false;
    bool show_pause = true;  // cleared by --hidden-pause
    bool show_hud = true;    // cleared by --hidden-hud
    int width = 640;
    int height = 480;
    int colour_depth = 16;
    int depth_bits = 16;
    int draw_fps = 0;
    int draw_time = 0;
    int draw_ping = 1;
    int draw_render_stats = 0;
    bool accurate_skip = false;
    std::string start_track;
    std::string server_address;
    std::string server_password;
    float chase_center[3] = {0.0f, 2.52f, 0.52f};
    bool gl_finish = false;
    bool print_orientation = false;
    std::string file_argument;
    bool open_home = false;  // --open-home: open the home folder and quit
};

struct CommandLineResult {
    // -1: go on starting the game; otherwise return this status at once.
    int exit_status = -1;
    // For standard error, in order: warnings and the error that stopped parsing.
    std::string messages;
    bool help = false;  // --help or -h: print the usage and stop with status 0
};

// One line per option: the name, its value's name, what it does.
std::string command_line_help();

// Parses args (without the program name) into opts.
CommandLineResult parse_command_line(const std::vector<std::string>& args, RunOptions& opts);

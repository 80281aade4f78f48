// Shared pieces of the replay tests: the game data folder and a bike ridden on
// a track.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "data/datafile.h"

namespace replay_fixture {

// Points the data layer at the generated game data; false when it is absent.
inline bool use_game_data() {
    std::string game;
    if (const char* env = std::getenv("RUTLINE_GAME_DIR")) {
        game = env;
    } else {
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return false;
        exe[n] = 0;
        game = std::string(exe);
        game = game.substr(0, game.rfind('/'));
        game = game.substr(0, game.rfind('/')) + "/game";
    }
    setenv("QZ_HOME", game.c_str(), 1);
    data_reset();
    std::vector<uint8_t> probe;
    return data_read_all("@motocross/terrain.hf", probe);
}

inline void drop_game_data() {
    unsetenv("QZ_HOME");
    data_reset();
}

}  // namespace replay_fixture

// The shipped tracks' racing lines. Nobody has ridden the generated tracks,
// so their lines are made by `rutline-sim train` (a guide rider on variants
// of the centreline, then computer riders crediting the pieces) and kept
// beside this generator; here they are copied into each track's folder.
// They are never written by hand: after a change to the tracks or the auto
// pilot, run tools/mkdata/train-lines.sh.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "mkdata.h"

#ifndef RUTLINE_MKDATA_LINES_DIR
#define RUTLINE_MKDATA_LINES_DIR ""
#endif

void copy_trained_lines(Output& out) {
    static const char* const kTracks[] = {"practice", "motocross", "stadium"};
    static const char* const kSkills[] = {"lines_novice", "lines_amateur", "lines_expert"};
    for (const char* track : kTracks) {
        for (const char* skill : kSkills) {
            std::string from = std::string(RUTLINE_MKDATA_LINES_DIR) + "/" + track + "/" + skill;
            std::ifstream in(from, std::ios::binary);
            if (!in) continue;  // not trained yet: robots on this track have nothing to ride
            std::ostringstream text;
            text << in.rdbuf();
            write_text(out, std::string(track) + "/" + skill, text.str());
        }
    }
}

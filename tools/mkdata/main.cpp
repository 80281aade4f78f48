// rutline-mkdata OUTPUT_FOLDER [--preview FOLDER]: writes the default game
// data (tracks, bike and rider models and shapes, textures, engine sounds, the heads-up
// display, the font, a points series) into OUTPUT_FOLDER, then the marker
// file "gamedata" that the build waits for. With --preview it also writes
// pictures for inspection (heights and courses) into FOLDER.
// rutline-mkdata --icons FOLDER ID: writes only the desktop icons, in the
// layout of an icon theme (FOLDER/64x64/apps/ID.png and larger).
#include <cstdio>
#include <cstring>
#include <string>

#include "mkdata.h"

int main(int argc, char** argv) {
    Output out;
    if (argc == 4 && !std::strcmp(argv[1], "--icons")) {
        out.root = argv[2];
        make_icons(out, argv[3]);
        return out.failed ? 1 : 0;
    }
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--preview") && i + 1 < argc) {
            out.preview = argv[++i];
        } else if (out.root.empty() && argv[i][0] != '-') {
            out.root = argv[i];
        } else {
            out.root.clear();
            break;
        }
    }
    if (out.root.empty()) {
        std::fprintf(stderr,
                     "usage: rutline-mkdata OUTPUT_FOLDER [--preview FOLDER]\n"
                     "       rutline-mkdata --icons FOLDER ID\n");
        return 1;
    }
    while (out.root.size() > 1 && out.root.back() == '/') out.root.pop_back();
    if (!prepare_output(out)) return 1;

    make_tracks(out);
    copy_trained_lines(out);
    make_tile_textures(out);
    make_shapes(out);
    make_models(out);
    make_bike_textures(out);
    make_misc_textures(out);
    make_hud(out);
    make_font(out);
    make_series(out);
    make_engine_sounds(out);
    if (out.failed) {
        std::fprintf(stderr, "rutline-mkdata: the game data is incomplete\n");
        return 1;
    }
    // Written last: its presence tells the build (and the game's data check)
    // that everything before it is complete.
    write_text(out, "gamedata", "Rutline game data\n");
    if (out.failed) return 1;
    std::printf("rutline-mkdata: %zu files in %s\n", out.written.size(), out.root.c_str());
    return 0;
}

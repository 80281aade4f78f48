// rutline-mkdata OUTPUT_FOLDER: writes the default game data.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rutline-mkdata OUTPUT_FOLDER\n");
        return 1;
    }
    std::string marker = std::string(argv[1]) + "/gamedata";
    FILE* f = std::fopen(marker.c_str(), "wb");
    if (!f) {
        std::perror(marker.c_str());
        return 1;
    }
    std::fputs("Rutline game data\n", f);
    std::fclose(f);
    return 0;
}

// What the data-file layer does once per run at start-up and on request: the
// home folder and the log, the game-data check, the physics-shape digest, the
// skin lists, and showing the home folder to the player.
#include "data/datafile.h"

#include "core/digest.h"
#include "core/log.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace {

// The physics shapes every installation must share, in digest order.
const char* const kShapeFiles[] = {
    "@generic_frame.shp",    "@generic_fork_upper.shp", "@generic_fork_lower.shp",
    "@generic_swingarm.shp", "@front_wheel.shp",        "@rear_wheel.shp",
    "@generic_rider.shp",
};

struct DataStartup {
    bool shapes_match = false;
};
DataStartup g_startup;

bool make_home_folder() {
    const char* home = home_folder();
    if (!home) return false;
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    return !ec;
}

bool ends_with(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

bool game_data_present() {
    // The home folder holds player files, not game data, unless it is the
    // only folder there is.
    int folders = 0;
    while (data_folder(folders)) ++folders;
    for (int i = folders > 1 ? 1 : 0; i < folders; ++i) {
        // A plain "gamedata" (or a compressed one) right in the folder...
        if (DataStreamPtr s{data_open((std::string(data_folder(i)) + "gamedata").c_str(), "rb")})
            return true;
        // ...or a member of an archive that lies in the folder.
        for (const DataIndexEntry& e : data_index())
            if (e.folder == i && e.source >= folders &&
                (e.name == "gamedata" || e.name == "gamedata.gz"))
                return true;
    }
    return false;
}

bool datafile_startup() {
    if (make_home_folder()) {
        log_printf("VEKT_LOGFILE=%slastlog.txt", home_folder());
        remove_stray_temporary_files();
    }
    return game_data_present();
}

std::string physics_shape_digest_hex() {
    DigestHasher h;
    digest_start(h);
    for (const char* name : kShapeFiles) {
        DataStreamPtr s{data_open(name, "rb")};
        if (!s) continue;
        uint8_t block[1024];
        size_t got;
        while ((got = data_read(s.get(), block, sizeof block)) > 0) digest_feed(h, block, got);
    }
    return digest_hex(digest_finish(h));
}

bool check_physics_shapes() {
    g_startup.shapes_match = physics_shape_digest_hex() == kShippedShapeDigest;
    if (!g_startup.shapes_match) log_printf("Physics shapes differ from the shipped ones\n");
    return g_startup.shapes_match;
}

bool physics_shapes_match() {
    return g_startup.shapes_match;
}

SkinList build_skin_list(const char* prefix) {
    SkinList list;
    list.values.push_back(nullptr);
    list.labels.push_back(intern_string("default"));
    const size_t prefix_len = std::strlen(prefix);
    for (const std::string& name : data_name_list()) {
        std::string value = name;
        const bool scrambled = ends_with(value, ".scram");
        if (scrambled) value.resize(value.size() - 6);
        if (!ends_with(value, ".png") || ends_with(value, "_norm.png") ||
            ends_with(value, "_spec.png"))
            continue;
        size_t slash = value.rfind('/');
        std::string base = slash == std::string::npos ? value : value.substr(slash + 1);
        if (base.compare(0, prefix_len, prefix) != 0) continue;
        std::string label = base.substr(prefix_len, base.size() - prefix_len - 4);
        list.values.push_back(intern_string(("@" + value).c_str()));
        list.labels.push_back(intern_string(label.c_str()));
    }
    return list;
}

bool open_home_folder() {
    if (!make_home_folder()) {
        show_message("Can't create the home folder %s",
                     home_folder() ? home_folder() : "(unknown)");
        return false;
    }
    std::string folder = home_folder();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // No shell in between: the folder name is passed as one argument.
    char* argv[] = {const_cast<char*>("xdg-open"), folder.data(), nullptr};
    pid_t pid;
    int status = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        show_message("Can't open a file browser (xdg-open is missing); the home folder is %s",
                     folder.c_str());
        return false;
    }
    if (WEXITSTATUS(status) != 0) {
        show_message("The file browser could not show %s", folder.c_str());
        return false;
    }
    return true;
}

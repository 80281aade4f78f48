// The demo list start-up builds from the data-file names, and the choice of
// the start track.
#include "game/app.h"

namespace {

// Compares only the last strlen(tail) characters; the size check comes first, so a tail longer
// than s gives false and the compare offset never underflows.
bool ends_with(const std::string& s, const char* tail) {
    size_t n = std::char_traits<char>::length(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

std::vector<DemoEntry> build_demo_list(const std::vector<std::string>& names) {
    std::vector<DemoEntry> demos;
    for (const std::string& name : names) {
        // rfind at position 0 only tests the prefix; a name is kept only with both the "demos/"
        // prefix and the ".qzdemo" suffix.
        if (name.rfind("demos/", 0) != 0 || !ends_with(name, ".qzdemo")) continue;
        DemoEntry d;
        d.name = name;
        size_t slash = name.rfind('/');
        size_t dot = name.rfind('.');
        // The display name sits between the last slash and the last dot, so "demos/x/run1.qzdemo"
        // shows as "run1".
        d.display = name.substr(slash + 1, dot - slash - 1);
        demos.push_back(std::move(d));
    }
    return demos;
}

int choose_start_track(const std::vector<TrackEntry>& tracks, const std::string& wanted,
                       const std::string& from_settings) {
    // No tracks gives -1; otherwise wanted is tried before from_settings, empty names are skipped,
    // and no match falls back to track 0.
    if (tracks.empty()) return -1;
    for (const std::string& name : {wanted, from_settings}) {
        if (name.empty()) continue;
        for (size_t i = 0; i < tracks.size(); i++)
            if (tracks[i].folder == name) return static_cast<int>(i);
    }
    return 0;
}

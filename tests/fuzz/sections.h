// Splits one fuzz input into the files of a track folder or a reader's
// several inputs: parts are separated by the line "@@@".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::vector<std::string> sections(const uint8_t* data, size_t size, size_t count) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> out;
    size_t pos = 0;
    while (out.size() + 1 < count) {
        size_t cut = all.find("\n@@@\n", pos);
        if (cut == std::string_view::npos) break;
        out.emplace_back(all.substr(pos, cut - pos));
        pos = cut + 5;
    }
    out.emplace_back(all.substr(std::min(pos, all.size())));
    out.resize(count);
    return out;
}

// One scratch folder per fuzzing process, removed at exit.
// (Kept alive to the very end: the exit handler that removes it runs after
// every static has been destroyed.)
inline const std::string& scratch_folder() {
    static const std::string& folder = *[] {
        std::string pattern =
            std::filesystem::temp_directory_path().string() + "/rutline-fuzz-XXXXXX";
        char* made = mkdtemp(pattern.data());
        auto* f = new std::string(made ? std::string(made) : std::string("/tmp/rutline-fuzz"));
        std::atexit([] { std::filesystem::remove_all(scratch_folder()); });
        return f;
    }();
    return folder;
}

inline void write_file(const std::string& path, std::string_view bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

}  // namespace fuzz

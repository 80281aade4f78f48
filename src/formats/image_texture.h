// Everything about a texture that happens before the graphics card: the name
// conventions, the sidecar ".info" markers, the mip chain built on the
// processor, animated sequences ("ANIM1"), link files ("LINK") and the one
// loader that turns a texture name into decoded levels. The GL texture cache
// (texture.h) uploads what load_texture_image() returns; rutline-sim's
// "image" command prints it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "formats/image.h"

// ---------------------------------------------------------------------------
// Mip chain

// Levels from w x h down to 1 x 1 (each side halves, a side of 1 stays 1).
int mip_level_count(int width, int height);
// Size of level `level` of a w x h base.
void mip_level_size(int width, int height, int level, int& level_width, int& level_height);
// Byte offset of a level inside Image::pixels.
size_t mip_level_offset(const Image& image, int level);

// Replaces whatever levels `image` holds by its base level and every mip level
// computed from it: RGBA colours weighted by alpha (plain mean when all four
// alphas are 0 or all 255), alpha the mean or, with max_alpha, the maximum;
// RGB and grey the plain mean rounded down.
void build_mip_chain(Image& image, bool max_alpha);

// Pulls a hand-drawn mip chain out of an image laid out for "[mip_custom]":
// the base in the top two thirds, the smaller levels in the bottom third.
// Returns false (with a warning text) when the layout does not fit; the image
// is then left untouched.
bool extract_custom_mips(Image& image, const std::string& name, std::string& warning);

// ---------------------------------------------------------------------------
// Names and sidecars

struct TextureName {
    std::string name;     // without the leading "!"
    bool mipmap = true;   // false with a leading "!"
    bool wrap_s = false;  // "-repeat." or "-hrepeat."
    bool wrap_t = false;  // "-repeat." or "-vrepeat."
};
TextureName parse_texture_name(const std::string& requested);

// "foo/bar.png" -> "foo/bar.info" (appended when there is no extension).
std::string sidecar_name(const std::string& image_name);
bool sidecar_has(const std::string& sidecar, const char* marker);  // "[mip_max_alpha]" ...

// Texture compression setting: 0 never, 1 when the sidecar asks ("[compress]"), 2 always.
bool texture_wants_compression(int setting, const std::string& sidecar);

// Companion maps of a base name (without extension), in the order to try.
enum class CompanionKind { normal, specular };
std::vector<std::string> companion_names(const std::string& base, CompanionKind kind,
                                         bool repeating);
std::vector<std::string> terrain_companion_names(const std::string& base, CompanionKind kind);

bool is_power_of_two(int n);

// ---------------------------------------------------------------------------
// Animated sequences ("ANIM1") and links ("LINK")

struct AnimSequence {
    int frame_count = 0;
    int image_count = 0;
    int timing[2] = {0, 0};   // the header's two timing integers, kept as read
    std::vector<int> frames;  // image index per sequence entry
    std::vector<Image> images;
    int position = 0;  // current sequence entry
};

// Reads the bytes of another file by name (PNG frames of a sequence, link
// targets). Returns false when the file cannot be read.
using FileReader = std::function<bool(const std::string& name, std::vector<uint8_t>& bytes)>;

// Decodes an "ANIM1" file. PNG frames are fetched through `read`.
bool decode_anim(std::span<const uint8_t> bytes, const FileReader& read, AnimSequence& out,
                 std::string& error);

// The target of a "LINK" file: the text after the magic, trimmed.
bool parse_link(std::span<const uint8_t> bytes, std::string& target);

// The texture shown while a link's target loads, and when it fails.
inline constexpr const char* kLinkPlaceholder = "@colors/white.png";

// ---------------------------------------------------------------------------
// The loader

struct TextureLoadOptions {
    bool mipmapping = true;  // the global setting; a leading "!" turns it off per texture
    FileReader read;         // empty: the data-file layer (data_read_all)
};

struct TextureImage {
    TextureName name;     // the requested name, parsed
    std::string source;   // the file the pixels came from (after links)
    Image image;          // base level plus the mip chain when mip-mapped
    std::string sidecar;  // text of the ".info" file, empty when none
    bool has_sidecar = false;
    bool animated = false;
    AnimSequence anim;  // when animated: every frame's image (base level only)
    std::vector<std::pair<std::string, std::string>> links;  // (requested, target) followed
    std::vector<std::string> warnings;                       // also written to the log
};

// Reads, decodes and prepares a texture by name: K7, K6, P6/P3, ANIM1, LINK or
// PNG (anything else) with its sidecar. Returns false with a message when
// nothing could be loaded.
bool load_texture_image(const std::string& requested, const TextureLoadOptions& options,
                        TextureImage& out, std::string& error);

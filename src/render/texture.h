// The texture cache: every picture the game draws is loaded by name here,
// decoded on the processor (image_texture.h), uploaded with its whole mip
// chain, cached for the run and freed by load generation. Needs a current GL
// context for loading; lookups and the totals work without one.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "formats/image_texture.h"

// Load generation: advanced by every restart (race setup). Textures and
// models carry the generation that last used them; what is created or used
// while the generation is 0 (fonts, menus, the placeholder) is never freed.
int load_generation();
void set_load_generation(int generation);

struct TextureSettings {
    bool mipmapping = true;  // global mip-mapping (a leading "!" turns it off per texture)
    int compression = 0;     // 0 never, 1 when the sidecar says "[compress]", 2 always
};
void set_texture_settings(const TextureSettings& settings);
const TextureSettings& texture_settings();

// Where the cache reads files from; empty (the default) is the data-file
// layer. Tests point it at files in memory.
void set_texture_file_reader(FileReader read);

// GL texture id for a name, loading it on first use; 0 when nothing could be
// loaded. A cached name returns its id (an exact match first, then one that
// differs in letter case only, with a warning in the log).
unsigned load_texture(const char* name);

// The normal or specular map that goes with a texture, trying the companion
// names in order ("@bike.png" -> "@bike_norm.seq", ".png", ".ppm";
// "@mud-repeat.png" -> "@mud_norm-repeat.seq", ...); 0 when none loads.
// Terrain tiles use "_tnorm" / "_tspec" with ".png" then ".ppm".
unsigned load_companion_texture(const char* texture_name, CompanionKind kind);
unsigned load_terrain_companion_texture(const char* tile_name, CompanionKind kind);

// Deletes every texture and animation whose generation is neither 0 nor the
// current one. Debug output names each deletion.
void free_textures();
// Deletes everything (shutdown, or a lost context). The GL names are freed
// only when `delete_gl` is true and a context is current.
void free_all_textures(bool delete_gl = true);

// Texture memory in use by cached textures, in bytes.
size_t texture_memory_total();
int cached_texture_count();

struct TextureInfo {
    unsigned id = 0;
    std::string name;
    size_t memory = 0;
    int generation = 0;
    std::string sidecar;
    int width = 0, height = 0, levels = 0;
    bool compressed = false;
};
// The cached record of an id, or false when the id is not cached.
bool find_texture(unsigned id, TextureInfo& out);

// Animated textures: the renderer decides when a sequence advances (from the
// timing fields) and calls show_texture_frame() to upload the image of a
// sequence entry into the texture. Null / false for a still texture.
const AnimSequence* find_texture_anim(unsigned id);
bool show_texture_frame(unsigned id, int sequence_position);
// Shows every cached sequence's entry for a moment of the game clock: the
// first timing integer is the entries shown per second, the sequence looping
// from entry 0 at time 0; 0 or less keeps a sequence on its first entry.
// The renderer calls it once a frame.
void advance_texture_animations(double seconds);

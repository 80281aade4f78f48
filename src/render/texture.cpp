// The texture cache: name lookup, link table, upload of the mip chain,
// texture memory accounting and freeing by load generation.
#include "render/texture.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <strings.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "core/log.h"

namespace {

// A link may point at a link; following stops after this many steps.
constexpr int kMaxLinkSteps = 8;

// The cached record callers may read, plus what only the cache needs.
struct TextureEntry : TextureInfo {
    // Set only when the entry got its whole decoded chain and a mip-mapped minifying filter;
    // `levels` on the public record then holds that chain length, otherwise 1.
    bool mipmapped = false;
    // Owned by the entry, which makes entries move-only, so free_textures() moves the kept ones
    // into a new vector rather than copying them.
    std::unique_ptr<AnimSequence> anim;  // animated textures only
};

// The one cache instance, reached only through cache(); both tables are searched linearly, and
// memory_total is kept as the sum of the entries' `memory`, falling to zero on
// free_all_textures().
struct TextureCacheState {
    std::vector<TextureEntry> textures;
    // A target may itself be a requested name further on, which resolve_links() follows;
    // set_link() keeps one pair per requested name by replacing its target.
    std::vector<std::pair<std::string, std::string>> links;  // (requested, target)
    size_t memory_total = 0;
    int generation = 0;
    TextureSettings settings;
    // Copied into the load options of every load; replacing it through set_texture_file_reader()
    // also forgets the recorded misses.
    FileReader read;
    // Names that could not be loaded, with the generation that tried: asked
    // for every frame (a missing skin, a tile without a specular map) they
    // are not read again until the next restart.
    std::map<std::string, int> misses;
};

// Function-local static, so the state exists from the first call on, whatever the order in which
// other statics start up.
TextureCacheState& cache() {
    static TextureCacheState state;
    return state;
}

bool have_context() {
    return SDL_GL_GetCurrentContext() != nullptr;
}

// True when the extension string names the ARB extension or the version string reads 1.3 or later,
// judged from its first and third characters: "1.3.0" gives '1' and '3', "2.1" passes on '2'
// alone, "1.2.1" fails.
bool compression_supported() {
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (ext && std::strstr(ext, "GL_ARB_texture_compression")) return true;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return version && (version[0] > '1' || (version[0] == '1' && version[2] >= '3'));
}

GLenum pixel_format(int channels) {
    // Any channel count other than 3 or 4 is uploaded as luminance.
    return channels == 4 ? GL_RGBA : channels == 3 ? GL_RGB : GL_LUMINANCE;
}

GLenum internal_format(int channels, bool compressed) {
    if (compressed) return channels == 4 ? GL_COMPRESSED_RGBA_ARB : GL_COMPRESSED_RGB_ARB;
    return channels == 4 ? GL_RGBA8 : channels == 3 ? GL_RGB8 : GL_LUMINANCE8;
}

// Uploads `levels` levels of an image into the bound texture; returns the
// bytes the card holds for them.
size_t upload_levels(const Image& image, int levels, bool compressed) {
    // Rows of an RGB image or of an odd-width level need not be a multiple of four bytes, so with
    // the default alignment GL would read each row as if padded.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    size_t bytes = 0;
    for (int level = 0; level < levels; ++level) {
        int w, h;
        // Every level lives in the one pixel buffer; mip_level_offset() finds where this level
        // starts in it.
        mip_level_size(image.width, image.height, level, w, h);
        glTexImage2D(GL_TEXTURE_2D, level, GLint(internal_format(image.channels, compressed)), w, h,
                     0, pixel_format(image.channels), GL_UNSIGNED_BYTE,
                     image.pixels.data() + mip_level_offset(image, level));
        // The driver may keep a generic compressed format uncompressed; only a
        // level it really compressed has a compressed size to ask for.
        GLint stored = 0, is_compressed = 0;
        if (compressed)
            glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_ARB,
                                     &is_compressed);
        if (is_compressed)
            glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB,
                                     &stored);
        // Without a compressed size the uncompressed size is counted, e.g. a 256 x 256 RGB level
        // is 256 * 256 * 3 = 196608 bytes.
        bytes += stored > 0 ? size_t(stored) : size_t(w) * h * image.channels;
    }
    return bytes;
}

// Follows the link table from a name to the name that serves it.
std::string resolve_links(std::string name) {
    // At most eight hops, so a cycle such as a -> b -> a ends on whichever name the eighth hop
    // reached rather than looping forever.
    for (int step = 0; step < kMaxLinkSteps; ++step) {
        bool found = false;
        for (const auto& link : cache().links)
            if (link.first == name) {
                name = link.second;
                found = true;
                break;
            }
        if (!found) break;
    }
    return name;
}

void set_link(const std::string& requested, const std::string& target) {
    for (auto& link : cache().links)
        if (link.first == requested) {
            link.second = target;
            return;
        }
    cache().links.emplace_back(requested, target);
}

// Exact match first, in insertion order; only when none exists does a case-insensitive match
// count, logged as a warning each time it is used.
TextureEntry* find_cached(const std::string& name) {
    for (TextureEntry& t : cache().textures)
        if (t.name == name) return &t;
    for (TextureEntry& t : cache().textures)
        if (strcasecmp(t.name.c_str(), name.c_str()) == 0) {
            log_printf("Warning: case mismatch on '%.900s'\n", name.c_str());
            return &t;
        }
    return nullptr;
}

TextureEntry* find_by_id(unsigned id) {
    // Id 0 is the "nothing loaded" result of load_texture(), so it never names an entry.
    if (!id) return nullptr;
    for (TextureEntry& t : cache().textures)
        if (t.id == id) return &t;
    return nullptr;
}

void touch(TextureEntry& t) {
    // Entries of generation 0 stay permanent; any other entry moves to the current generation so
    // the next free_textures() keeps it.
    if (t.generation != 0) t.generation = cache().generation;
}

void delete_entry(TextureEntry& t, bool delete_gl) {
    if (delete_gl && t.id && have_context()) glDeleteTextures(1, &t.id);
    // The subtraction is clamped so the unsigned total cannot wrap below zero.
    cache().memory_total -= std::min(cache().memory_total, t.memory);
}

}  // namespace

int load_generation() {
    return cache().generation;
}
void set_load_generation(int generation) {
    cache().generation = generation;
}

void set_texture_settings(const TextureSettings& settings) {
    cache().settings = settings;
}
const TextureSettings& texture_settings() {
    return cache().settings;
}
void set_texture_file_reader(FileReader read) {
    cache().read = std::move(read);
    cache().misses.clear();  // other files now
}

unsigned load_texture(const char* requested) {
    // A null or empty name is rejected before any lookup or logging.
    if (!requested || !*requested) return 0;
    TextureName parsed = parse_texture_name(requested);
    std::string name = resolve_links(parsed.name);
    // The cache key is the resolved name alone, so the mipmap flag does not take part in it:
    // whichever form of a name loads first decides whether the shared entry is mip-mapped.
    if (TextureEntry* hit = find_cached(name)) {
        touch(*hit);
        return hit->id;
    }
    // Without a context nothing is recorded as a miss, so the same name is tried again once a
    // context exists.
    if (!have_context()) {
        log_printf("Can't load texture \"%.900s\" with no graphics context\n", name.c_str());
        return 0;
    }
    // Misses are kept per form: a failed "!grass" does not stop a later "grass" from being tried.
    const std::string miss_key = (parsed.mipmap ? "" : "!") + name;
    // A recorded miss blocks only within its own generation; after set_load_generation() moves on,
    // the name is read again.
    if (auto miss = cache().misses.find(miss_key);
        miss != cache().misses.end() && miss->second == cache().generation)
        return 0;

    TextureLoadOptions options;
    options.mipmapping = cache().settings.mipmapping;
    options.read = cache().read;
    TextureImage loaded;
    std::string error;
    // The loader gets the "!" form back, so it still sees that mip-mapping is off for this
    // texture.
    bool ok = load_texture_image(parsed.mipmap ? name : "!" + name, options, loaded, error);
    // Links enter the table pointing at the placeholder until their target
    // has loaded, so a broken link shows white rather than failing forever.
    for (const auto& link : loaded.links)
        set_link(link.first, ok ? loaded.source : kLinkPlaceholder);
    if (!ok) {
        // Errors that begin "Can't open texture" are not logged; every other load error is.
        if (error.rfind("Can't open texture", 0) != 0) log_printf("%s\n", error.c_str());
        cache().misses[miss_key] = cache().generation;
        return 0;
    }
    // A name that went through a link may be served by a target already cached under
    // loaded.source, whose id is reused instead of uploading a second copy.
    if (!loaded.links.empty()) {
        if (TextureEntry* hit = find_cached(loaded.source)) {
            touch(*hit);
            return hit->id;
        }
    }

    const Image& image = loaded.image;
    // Mip-mapped only when the global setting, the name's own flag and a decoded chain of more
    // than one level all agree.
    bool mipmapped = options.mipmapping && parsed.mipmap && image.levels > 1;
    bool compressed = texture_wants_compression(cache().settings.compression, loaded.sidecar) &&
                      image.channels >= 3 && compression_supported();
    TextureEntry entry;
    glGenTextures(1, &entry.id);
    // A failed glGenTextures returns 0 without caching the entry or recording a miss.
    if (!entry.id) return 0;
    glBindTexture(GL_TEXTURE_2D, entry.id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S,
                    loaded.name.wrap_s ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T,
                    loaded.name.wrap_t ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    // Caps sampling at the last uploaded level, e.g. 4 for a five-level chain, so a chain that
    // stops before 1 x 1 still leaves the texture complete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, mipmapped ? image.levels - 1 : 0);
    entry.memory = upload_levels(image, mipmapped ? image.levels : 1, compressed);
    // A linked load is stored under its target name, where later requests that resolve through the
    // link table find it.
    entry.name = loaded.links.empty() ? name : loaded.source;
    entry.generation = cache().generation;
    entry.sidecar = loaded.sidecar;
    entry.width = image.width;
    entry.height = image.height;
    entry.levels = mipmapped ? image.levels : 1;
    entry.compressed = compressed;
    entry.mipmapped = mipmapped;
    if (loaded.animated) entry.anim = std::make_unique<AnimSequence>(std::move(loaded.anim));
    cache().memory_total += entry.memory;
    // The id is read before the move leaves `entry` empty.
    unsigned id = entry.id;
    cache().textures.push_back(std::move(entry));
    return id;
}

namespace {

// Splits "!@mud-repeat.png" into the prefix "!", the base "@mud" and whether
// it repeats.
void split_companion_base(const std::string& name, std::string& prefix, std::string& base,
                          bool& repeating) {
    prefix = !name.empty() && name[0] == '!' ? "!" : "";
    base.assign(name, prefix.size(), std::string::npos);
    size_t slash = base.find_last_of('/');
    size_t dot = base.rfind('.');
    // The extension is cut only when its dot follows the last slash, so "dir.v2/tex" keeps its
    // whole name.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
    const std::string repeat = "-repeat";
    // The name must be longer than "-repeat", so a base that is exactly "-repeat" does not count
    // as repeating.
    repeating = base.size() > repeat.size() &&
                base.compare(base.size() - repeat.size(), repeat.size(), repeat) == 0;
    if (repeating) base.resize(base.size() - repeat.size());
}

unsigned load_first(const std::string& prefix, const std::vector<std::string>& names) {
    // The first name that loads wins; each one that fails is recorded as a miss, so later calls
    // skip it until the generation changes.
    for (const std::string& n : names)
        if (unsigned id = load_texture((prefix + n).c_str())) return id;
    return 0;
}

}  // namespace

unsigned load_companion_texture(const char* texture_name, CompanionKind kind) {
    if (!texture_name) return 0;
    std::string prefix, base;
    bool repeating = false;
    split_companion_base(texture_name, prefix, base, repeating);
    return load_first(prefix, companion_names(base, kind, repeating));
}

unsigned load_terrain_companion_texture(const char* tile_name, CompanionKind kind) {
    if (!tile_name) return 0;
    std::string prefix, base;
    bool repeating = false;
    split_companion_base(tile_name, prefix, base, repeating);
    // Unlike load_companion_texture(), the suffix goes back onto the base, which
    // terrain_companion_names() receives whole.
    if (repeating) base += "-repeat";  // tile names keep their own spelling
    return load_first(prefix, terrain_companion_names(base, kind));
}

void free_textures() {
    TextureCacheState& st = cache();
    std::vector<TextureEntry> kept;
    for (TextureEntry& t : st.textures) {
        // Generation 0 is never freed; entries still at the current generation were created or
        // touched since the last restart.
        if (t.generation == 0 || t.generation == st.generation) {
            kept.push_back(std::move(t));
            continue;
        }
        if (t.anim)
            log_debug(1, "deleting anim %d for tid %d\n", int(&t - st.textures.data()), int(t.id));
        log_debug(1, "deleting tid %d (%.900s)\n", int(t.id), t.name.c_str());
        delete_entry(t, true);
    }
    st.textures = std::move(kept);
}

void free_all_textures(bool delete_gl) {
    // Links and misses are cleared along with the textures, and the total is reset to 0 outright
    // rather than trusted to reach it by subtraction.
    for (TextureEntry& t : cache().textures) delete_entry(t, delete_gl);
    cache().textures.clear();
    cache().links.clear();
    cache().misses.clear();
    cache().memory_total = 0;
}

size_t texture_memory_total() {
    return cache().memory_total;
}
int cached_texture_count() {
    return int(cache().textures.size());
}

bool find_texture(unsigned id, TextureInfo& out) {
    const TextureEntry* t = find_by_id(id);
    if (!t) return false;
    // Copies only the public part of the entry; the mip flag and animation stay private.
    out = static_cast<const TextureInfo&>(*t);
    return true;
}

const AnimSequence* find_texture_anim(unsigned id) {
    const TextureEntry* t = find_by_id(id);
    return t ? t->anim.get() : nullptr;
}

void advance_texture_animations(double seconds) {
    for (TextureEntry& t : cache().textures) {
        if (!t.anim || t.anim->frames.empty() || t.anim->timing[0] <= 0) continue;
        // Position is floor(seconds * rate) modulo the frame count: at 10 entries a second with 3
        // frames, 1.25 s gives entry 12 and position 12 mod 3 = 0.
        double entry = std::floor(seconds * t.anim->timing[0]);
        // The negated test also rejects NaN; the upper bound keeps fmod and the int conversion
        // within range.
        if (!(entry >= 0 && entry < 1e15)) continue;  // the clock before 0, or gone bad
        int count = int(t.anim->frames.size());
        int position = int(std::fmod(entry, double(count)));
        // Re-uploads only when the position changes, not on every frame.
        if (position != t.anim->position) show_texture_frame(t.id, position);
    }
}

bool show_texture_frame(unsigned id, int sequence_position) {
    TextureEntry* t = find_by_id(id);
    if (!t || !t->anim || !have_context()) return false;
    AnimSequence& anim = *t->anim;
    if (anim.frames.empty()) return false;
    int count = int(anim.frames.size());
    // Wraps negative positions too: -1 with 4 frames gives ((-1 % 4) + 4) % 4 = 3.
    int position = ((sequence_position % count) + count) % count;
    anim.position = position;
    const Image& image = anim.images[size_t(anim.frames[size_t(position)])];
    glBindTexture(GL_TEXTURE_2D, t->id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Updates only the levels present in both the texture and the frame's image, so a frame with
    // fewer levels leaves the lower ones as they were.
    for (int level = 0; level < t->levels && level < image.levels; ++level) {
        int w, h;
        mip_level_size(image.width, image.height, level, w, h);
        glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, pixel_format(image.channels),
                        GL_UNSIGNED_BYTE, image.pixels.data() + mip_level_offset(image, level));
    }
    return true;
}

// ".km" model files: parser, tangents, writer and level-of-detail names.
#include "formats/km.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace {

// A model holds at most this many vertexes, triangles and bones per mesh;
// every count is also checked against the bytes left in the file.
constexpr int64_t kMaxCount = int64_t(1) << 24;
// A KM2 header naming more bones than this is refused before any mesh is read.
constexpr int kMaxBones = 256;
// 2^-20. Triangles whose texture-coordinate determinant is smaller than this get no real tangent,
// and the fallback tangent has this length.
constexpr float kTinyTangent = 1.0f / (1 << 20);

// Tests the same six characters as isspace() in the "C" locale, without depending on the current
// locale.
bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Scanf-style reading over the file's bytes: each read skips white space and
// takes the longest prefix of the next token that forms a number, as "%f"
// and "%d" would.
struct Scanner {
    // The whole file; pos is the read position in it and only moves forward past what a read
    // consumed.
    std::span<const uint8_t> bytes;
    size_t pos = 0;

    void skip_space() {
        while (pos < bytes.size() && is_space(bytes[pos])) ++pos;
    }
    size_t left() const { return bytes.size() - pos; }

    // Copies the next token (at most 63 bytes) into buf.
    size_t peek_token(char (&buf)[64]) {
        skip_space();
        size_t n = 0;
        while (pos + n < bytes.size() && !is_space(bytes[pos + n]) && n < sizeof(buf) - 1) {
            buf[n] = char(bytes[pos + n]);
            ++n;
        }
        buf[n] = 0;
        return n;
    }

    bool read_float(float& value) {
        char buf[64];
        if (!peek_token(buf)) return false;
        char* end = nullptr;
        // strtof takes the longest numeric prefix. For "1.5,2" it reads 1.5, pos moves 3 bytes,
        // and the next read then fails on ",2".
        float v = std::strtof(buf, &end);
        if (end == buf) return false;
        pos += size_t(end - buf);
        value = v;
        return true;
    }

    bool read_int(int64_t& value) {
        char buf[64];
        if (!peek_token(buf)) return false;
        char* end = nullptr;
        // strtoll sets errno only on overflow, so it is cleared first to make the ERANGE test
        // below mean this call.
        errno = 0;
        long long v = std::strtoll(buf, &end, 10);
        if (end == buf) return false;
        // The value is kept in an int64_t, but anything outside 32-bit int range counts as no
        // number and leaves pos where it was.
        if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
        pos += size_t(end - buf);
        value = v;
        return true;
    }

    // Takes up to max_len non-space bytes. A longer word is cut, and its remainder is left for the
    // next read.
    bool read_word(std::string& word, size_t max_len) {
        skip_space();
        word.clear();
        while (pos < bytes.size() && !is_space(bytes[pos]) && word.size() < max_len)
            word.push_back(char(bytes[pos++]));
        return !word.empty();
    }
};

struct Vec3 {
    float x, y, z;
};
Vec3 sub(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 scale(Vec3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
float length(Vec3 a) {
    return std::sqrt(dot(a, a));
}

Vec3 vec_at(const std::vector<float>& v, int i) {
    return {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
}
void add_at(std::vector<float>& v, int i, Vec3 a) {
    v[3 * i] += a.x;
    v[3 * i + 1] += a.y;
    v[3 * i + 2] += a.z;
}

// Puts one bone's weight into the vertex's four slots: the smallest slot
// (the first of equal ones) gives way.
void place_bone_weight(float* weights, int32_t* indexes, float w, int bone, bool& overflowed) {
    // A strict < keeps the first of equal weights. For weights {0.5, 0.3, 0, 0}, slot 2 is chosen.
    int slot = 0;
    for (int s = 1; s < 4; ++s)
        if (weights[s] < weights[slot]) slot = s;
    // A non-zero smallest slot means all four already hold an influence, so one is lost and the
    // caller's warning flag is raised.
    if (weights[slot] != 0.0f) overflowed = true;
    weights[slot] = w;
    indexes[slot] = bone;
}

void normalise_bone_weights(float* weights) {
    // Scales the four weights to sum 1, so {2, 1, 1, 0} becomes {0.5, 0.25, 0.25, 0}. With no
    // positive weight, each slot gets 0.25 and all indexes stay 0, which gives bone 0 the full
    // weight.
    float sum = weights[0] + weights[1] + weights[2] + weights[3];
    if (sum != 0.0f) {
        for (int s = 0; s < 4; ++s) weights[s] /= sum;
    } else {
        for (int s = 0; s < 4; ++s) weights[s] = 0.25f;
    }
}

// no_header means the position was rewound and no mesh starts here. bad means a header was read
// but its body failed.
enum class MeshRead { ok, no_header, bad };

// Reads V vertexes and T triangles into mesh. Returns false on a short or
// malformed record (the mesh is then dropped by the caller).
bool read_mesh_body(Scanner& s, int64_t v_count, int64_t t_count, int bones, KmMesh& mesh,
                    bool& overflowed, std::string& error) {
    if (v_count < 0 || t_count < 0) {
        error = "negative vertex or triangle count";
        return false;
    }
    // Every number takes at least two bytes (a digit and a separator), so a
    // count the file's remaining bytes cannot hold is refused before any
    // memory is reserved for it.
    int64_t per_vertex = 8 + bones;
    if (v_count > kMaxCount || t_count > kMaxCount ||
        v_count * per_vertex * 2 + t_count * 6 > int64_t(s.left()) + 2) {
        error = "vertex or triangle count larger than the file";
        return false;
    }
    mesh.bone_count = bones;
    mesh.positions.resize(size_t(v_count) * 3);
    mesh.normals.resize(size_t(v_count) * 3);
    mesh.texcoords.resize(size_t(v_count) * 2);
    if (bones > 0) {
        mesh.bone_weights.assign(size_t(v_count) * 4, 0.0f);
        mesh.bone_indexes.assign(size_t(v_count) * 4, 0);
    }
    for (int64_t i = 0; i < v_count; ++i) {
        float f[8];
        for (float& x : f)
            if (!s.read_float(x)) {
                error = "vertex data runs short";
                return false;
            }
        std::memcpy(&mesh.positions[3 * i], f, 3 * sizeof(float));
        std::memcpy(&mesh.normals[3 * i], f + 3, 3 * sizeof(float));
        mesh.texcoords[2 * i] = f[6];
        // Stored flipped (1 - v) so that texcoords match the mesh's convention. encode_km and
        // km_add_vertex use the same flip.
        mesh.texcoords[2 * i + 1] = 1.0f - f[7];
        if (bones > 0) {
            float* weights = &mesh.bone_weights[4 * i];
            int32_t* indexes = &mesh.bone_indexes[4 * i];
            for (int b = 0; b < bones; ++b) {
                float w;
                if (!s.read_float(w)) {
                    error = "bone weights run short";
                    return false;
                }
                // Zero, negative and NaN weights are skipped, so they never take a slot.
                if (w > 0.0f) place_bone_weight(weights, indexes, w, b, overflowed);
            }
            normalise_bone_weights(weights);
        }
    }
    mesh.triangles.resize(size_t(t_count) * 3);
    for (int64_t i = 0; i < t_count * 3; ++i) {
        int64_t index;
        if (!s.read_int(index)) {
            error = "triangle data runs short";
            return false;
        }
        // An index past the vertexes would make drawing read outside the mesh.
        if (index < 0 || index >= v_count) {
            error = "triangle index " + std::to_string(index) + " outside the mesh";
            return false;
        }
        mesh.triangles[i] = int32_t(index);
    }
    // Runs only once positions, texture coordinates and triangles are all filled in, since
    // tangents depend on all three.
    compute_km_tangents(mesh);
    return true;
}

MeshRead read_mesh(Scanner& s, int bones, KmMesh& mesh, bool& overflowed, std::string& error) {
    float head[5];
    int64_t v_count = 0, t_count = 0;
    // On a missing header the position is rewound, so the caller sees where the mesh chain ends
    // without having consumed anything.
    size_t start = s.pos;
    for (float& x : head)
        if (!s.read_float(x)) {
            s.pos = start;
            return MeshRead::no_header;
        }
    if (!s.read_int(v_count) || !s.read_int(t_count)) {
        s.pos = start;
        return MeshRead::no_header;
    }
    mesh.shininess = head[0];
    // The two marker values are kept exactly as read. Any other shininess is raised to at least
    // 0.125, and NaN becomes 0.125. Alpha is taken from the file only for marker meshes, otherwise
    // it is 1.
    bool marker = head[0] == kShininessEndOfDrawn || head[0] == kShininessSelfLit;
    if (!marker) mesh.shininess = std::isnan(head[0]) ? 0.125f : std::max(head[0], 0.125f);
    mesh.alpha = marker ? head[1] : 1.0f;
    mesh.colour[0] = head[2];
    mesh.colour[1] = head[3];
    mesh.colour[2] = head[4];
    return read_mesh_body(s, v_count, t_count, bones, mesh, overflowed, error) ? MeshRead::ok
                                                                               : MeshRead::bad;
}

std::string format_float(float f) {
    char buf[32];
    // Nine significant digits are enough for a float to read back to the same value through
    // strtof.
    std::snprintf(buf, sizeof buf, "%.9g", double(f));
    return buf;
}

std::string strip_at(const std::string& name) {
    return !name.empty() && name[0] == '@' ? name.substr(1) : name;
}

}  // namespace

float km_bounding_radius(const KmModel& model) {
    // Squared distances are compared in double, and the square root is taken once at the end. A
    // model with no vertexes gives 0.
    double r2 = 0;
    for (const KmMesh& mesh : model.meshes)
        for (size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
            double x = mesh.positions[i], y = mesh.positions[i + 1], z = mesh.positions[i + 2];
            double d2 = x * x + y * y + z * z;
            if (d2 > r2) r2 = d2;  // also keeps NaN out
        }
    return float(std::sqrt(r2));
}

int KmModel::drawn_mesh_count() const {
    int n = 0;
    for (const KmMesh& m : meshes) {
        // Counting stops at the first mesh marked kShininessEndOfDrawn. With no such mesh, every
        // mesh counts.
        if (m.drawn_marker()) break;
        ++n;
    }
    return n;
}

void compute_km_tangents(KmMesh& mesh) {
    int v_count = mesh.vertex_count();
    // Tangents are summed per vertex over every triangle that uses the vertex, then normalised in
    // the second loop.
    mesh.tangents.assign(size_t(v_count) * 3, 0.0f);
    for (int t = 0; t < mesh.triangle_count(); ++t) {
        int a = mesh.triangles[3 * t], b = mesh.triangles[3 * t + 1], c = mesh.triangles[3 * t + 2];
        // Triangles with an index outside the mesh are skipped. parse_km rejects these, but meshes
        // built with km_add_triangle are not checked.
        if (a < 0 || b < 0 || c < 0 || a >= v_count || b >= v_count || c >= v_count) continue;
        Vec3 pa = vec_at(mesh.positions, a), pb = vec_at(mesh.positions, b),
             pc = vec_at(mesh.positions, c);
        float ua = mesh.texcoords[2 * a], va = mesh.texcoords[2 * a + 1];
        float du1 = mesh.texcoords[2 * b] - ua, dv1 = mesh.texcoords[2 * b + 1] - va;
        float du2 = mesh.texcoords[2 * c] - ua, dv2 = mesh.texcoords[2 * c + 1] - va;
        Vec3 e1 = sub(pb, pa), e2 = sub(pc, pa);
        // For texture deltas du1=1, dv1=0, du2=0, dv2=1, det is 1, the tangent is edge e1 and the
        // bitangent is e2. A smaller |det| makes a larger tangent, which weighs more in the sum.
        float det = du1 * dv2 - du2 * dv1;
        Vec3 tangent;
        if (std::fabs(det) >= kTinyTangent) {
            tangent = scale(sub(scale(e1, dv2), scale(e2, dv1)), 1.0f / det);
            Vec3 bitangent = scale(sub(scale(e2, du1), scale(e1, du2)), 1.0f / det);
            // The tangent is negated when tangent × bitangent points along the face normal e1 ×
            // e2, or when that dot product is exactly zero.
            if (dot(cross(tangent, bitangent), cross(e1, e2)) >= 0.0f)
                tangent = scale(tangent, -1.0f);
        } else {
            // No usable texture gradient: a tiny push along the longer edge
            // keeps the sum defined without outweighing real neighbours.
            Vec3 edge = length(e2) >= length(e1) ? e2 : e1;
            float len = length(edge);
            // If both edges have zero length, the x axis is used, so the added vector is never
            // zero.
            tangent = len > 0.0f ? scale(edge, kTinyTangent / len) : Vec3{kTinyTangent, 0.0f, 0.0f};
        }
        add_at(mesh.tangents, a, tangent);
        add_at(mesh.tangents, b, tangent);
        add_at(mesh.tangents, c, tangent);
    }
    for (int i = 0; i < v_count; ++i) {
        Vec3 t = vec_at(mesh.tangents, i);
        float len = length(t);
        // A vertex no triangle uses has no tangent; any unit vector will do.
        Vec3 unit =
            len > 0.0f && std::isfinite(len) ? scale(t, 1.0f / len) : Vec3{1.0f, 0.0f, 0.0f};
        mesh.tangents[3 * i] = unit.x;
        mesh.tangents[3 * i + 1] = unit.y;
        mesh.tangents[3 * i + 2] = unit.z;
    }
}

bool parse_km(std::span<const uint8_t> bytes, const std::string& name, KmModel& out,
              std::string& error) {
    Scanner s{bytes};
    KmModel model;
    s.skip_space();
    bool overflowed = false;
    if (s.left() >= 2 && bytes[s.pos] == 'K' && bytes[s.pos + 1] == 'M') {
        s.pos += 2;
        int64_t version = 0;
        // "KM%d": the number follows the letters directly.
        if (s.left() == 0 || is_space(bytes[s.pos]) || !s.read_int(version) ||
            (version != 1 && version != 2)) {
            // Names are cut to 900 characters in every message this function builds.
            error = "Unknown model version in '" + name.substr(0, 900) + "'";
            return false;
        }
        model.version = int(version);
        if (version == 2) {
            int64_t bones = 0;
            // The skeleton name is one word of at most 1023 bytes.
            if (!s.read_int(bones) || !s.read_word(model.skeleton, 1023)) {
                error = "Can't read skeleton header in '" + name.substr(0, 900) + "'";
                return false;
            }
            if (bones < 0 || bones > kMaxBones) {
                error =
                    "Bad bone count " + std::to_string(bones) + " in '" + name.substr(0, 900) + "'";
                return false;
            }
            model.bone_count = int(bones);
        }
        // Meshes are read until one fails. Running out of mesh headers after at least one mesh
        // ends the chain quietly. A later mesh that fails in its body is dropped with a warning,
        // and nothing after it is read.
        for (;;) {
            KmMesh mesh;
            std::string why;
            MeshRead r = read_mesh(s, model.bone_count, mesh, overflowed, why);
            if (r == MeshRead::ok) {
                model.meshes.push_back(std::move(mesh));
                continue;
            }
            if (model.meshes.empty()) {
                error = (r == MeshRead::no_header ? std::string("No mesh")
                                                  : "Bad first mesh (" + why + ")") +
                        " in '" + name.substr(0, 900) + "'";
                return false;
            }
            if (r == MeshRead::bad)
                model.warnings.push_back("Mesh " + std::to_string(model.meshes.size()) + " of '" +
                                         name.substr(0, 900) + "' dropped: " + why);
            break;
        }
    } else {
        // The legacy layout has no magic and no shininess or colour header. The single mesh keeps
        // KmMesh's defaults for those.
        model.version = 0;
        int64_t v_count = 0, t_count = 0;
        KmMesh mesh;
        std::string why;
        if (!s.read_int(v_count) || !s.read_int(t_count)) {
            error = "Can't read model header in '" + name.substr(0, 900) + "'";
            return false;
        }
        if (!read_mesh_body(s, v_count, t_count, 0, mesh, overflowed, why)) {
            error = "Bad mesh (" + why + ") in '" + name.substr(0, 900) + "'";
            return false;
        }
        model.meshes.push_back(std::move(mesh));
    }
    // The bone-overflow warning is placed first, ahead of any dropped-mesh warning.
    if (overflowed)
        model.warnings.insert(
            model.warnings.begin(),
            "Warning: vertex with more than 4 bone influences in '" + name.substr(0, 900) + "'");
    for (const std::string& w : model.warnings) log_printf("%s\n", w.c_str());
    // Set if any mesh, not only the first one after the drawn meshes, carries the end-of-drawn
    // marker.
    for (const KmMesh& m : model.meshes)
        if (m.drawn_marker()) model.has_marker_mesh = true;
    out = std::move(model);
    return true;
}

// mesh.bone_count must be set before vertexes are added, otherwise no weights are stored for them.
// Each vertex gets the full weight on bone 0.
void km_add_vertex(KmMesh& mesh, const float position[3], const float normal[3], float u, float v) {
    mesh.positions.insert(mesh.positions.end(), position, position + 3);
    mesh.normals.insert(mesh.normals.end(), normal, normal + 3);
    mesh.texcoords.push_back(u);
    mesh.texcoords.push_back(1.0f - v);
    if (mesh.bone_count > 0) {
        mesh.bone_weights.insert(mesh.bone_weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
        mesh.bone_indexes.insert(mesh.bone_indexes.end(), {0, 0, 0, 0});
    }
}

// Indexes are not checked here.
void km_add_triangle(KmMesh& mesh, int a, int b, int c) {
    mesh.triangles.insert(mesh.triangles.end(), {a, b, c});
}

void encode_km(const KmModel& model, std::string& out) {
    out.clear();
    int bones = model.bone_count;
    // Only the model's bone_count decides KM2 and the number of weights written per vertex. An
    // empty skeleton name is written as "skeleton" so the header still has its word.
    if (bones > 0) {
        out += "KM2 " + std::to_string(bones) + " " +
               (model.skeleton.empty() ? "skeleton" : model.skeleton) + "\n";
    } else {
        out += "KM1\n";
    }
    for (const KmMesh& m : model.meshes) {
        int v_count = m.vertex_count();
        // Alpha is always written, but parse_km reads it back only for marker shininess values.
        out += format_float(m.shininess) + " " + format_float(m.alpha) + " " +
               format_float(m.colour[0]) + " " + format_float(m.colour[1]) + " " +
               format_float(m.colour[2]) + " " + std::to_string(v_count) + " " +
               std::to_string(m.triangle_count()) + "\n";
        // The four slots are folded back into one weight per bone, and slots that share a bone are
        // summed. Indexes outside the model's bones are left out. A vertex without weight arrays
        // writes all zeros, which parse_km turns into 0.25 in each slot on bone 0.
        std::vector<float> per_bone(size_t(std::max(bones, 0)));
        for (int i = 0; i < v_count; ++i) {
            for (int k = 0; k < 3; ++k) out += format_float(m.positions[3 * i + k]) + " ";
            for (int k = 0; k < 3; ++k) out += format_float(m.normals[3 * i + k]) + " ";
            out += format_float(m.texcoords[2 * i]) + " " +
                   format_float(1.0f - m.texcoords[2 * i + 1]);
            if (bones > 0) {
                std::fill(per_bone.begin(), per_bone.end(), 0.0f);
                if (m.bone_weights.size() >= size_t(4 * i + 4) &&
                    m.bone_indexes.size() >= size_t(4 * i + 4))
                    for (int s = 0; s < 4; ++s) {
                        int b = m.bone_indexes[4 * i + s];
                        if (b >= 0 && b < bones) per_bone[b] += m.bone_weights[4 * i + s];
                    }
                for (float w : per_bone) out += " " + format_float(w);
            }
            out += "\n";
        }
        for (int t = 0; t < m.triangle_count(); ++t)
            out += std::to_string(m.triangles[3 * t]) + " " +
                   std::to_string(m.triangles[3 * t + 1]) + " " +
                   std::to_string(m.triangles[3 * t + 2]) + "\n";
    }
}

std::vector<std::pair<float, std::string>> km_lod_siblings(const std::string& model_name,
                                                           const std::vector<std::string>& names) {
    std::vector<std::pair<float, std::string>> chain;
    // Only an extension after the last slash is removed. "@cars/frame.km" gives the stem
    // "cars/frame" and the prefix "cars/frame_lod".
    std::string stem = strip_at(model_name);
    size_t slash = stem.find_last_of('/');
    size_t dot = stem.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
    std::string prefix = stem + "_lod";
    for (const std::string& listed : names) {
        std::string name = strip_at(listed);
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        size_t i = prefix.size(), digits = 0;
        int x = 0;
        while (i + digits < name.size() && name[i + digits] >= '0' && name[i + digits] <= '9') {
            // x is capped at 1000 while digits accumulate, so a long digit run cannot overflow
            // int.
            x = std::min(x * 10 + (name[i + digits] - '0'), 1000);
            ++digits;
        }
        if (digits == 0) continue;  // "_lod" with no number is not a level of detail
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
            name.resize(name.size() - 3);
        // For "cars/frame_lod3.km.gz": x is 3, the distance is 8, and the name is
        // "@cars/frame_lod3.km". Capping the exponent at 127 keeps the float finite.
        float distance = std::ldexp(1.0f, std::min(x, 127));
        name = "@" + name;
        bool listed_twice = false;  // "frame_lod3.km" and "frame_lod3.km.gz"
        // The compare runs after ".gz" is dropped, so the first listed of a compressed and plain
        // pair is kept.
        for (const auto& e : chain) listed_twice = listed_twice || e.second == name;
        if (listed_twice) continue;
        // upper_bound puts a new entry after entries of equal distance, keeping list order among
        // ties.
        auto at = std::upper_bound(
            chain.begin(), chain.end(), distance,
            [](float d, const std::pair<float, std::string>& e) { return d < e.first; });
        chain.insert(at, {distance, name});
    }
    return chain;
}

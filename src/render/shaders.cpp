/*
 * Builds the GLSL programs from the sources below when init_shaders is called, keeps each
 * program's uniform locations, and tracks the one bound program. Each model program has a skinned
 * twin. set_shader_bones swaps between the rigid and skinned builds behind the caller's back, so
 * later uniform setters must read the bound build through bound_skinned. The call order is
 * init_shaders, then use_shader_program, then set_shader_bones and set_shader_envmat while it is
 * bound. skin_mesh applies the same weighted-bone formula on the CPU for meshes drawn without the
 * skinned programs.
 */
#include "render/shaders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/log.h"
#include "render/gl.h"

namespace {

// ---- sources ----------------------------------------------------------------

// Programs 1 to 5 share the vertex stage: rigid or skinned (up to four bones
// a vertex), eye-space normal, tangent and viewer, and the sun's terms. Each
// is built twice, with and without the skinning: most meshes are rigid, and
// the software rasteriser runs the bone loop for every vertex when it is
// there, bones or not.
const char* const kModelVertex = R"(
#define MAX_BONE 10
uniform int nbones;
uniform vec3 bone_c[MAX_BONE];
uniform mat3 bone_r[MAX_BONE];
uniform vec3 bone_t[MAX_BONE];
varying vec3 eye_normal;
varying vec3 eye_tangent;
varying vec3 viewer;
varying vec3 light;
varying vec4 diffuse;
varying vec4 ambient;
varying vec4 colour;
void main() {
    vec3 p = gl_Vertex.xyz;
    vec3 n = gl_Normal;
    vec3 t = gl_MultiTexCoord1.xyz;
#if SKINNED
    if (nbones > 0) {
        p = vec3(0.0);
        n = vec3(0.0);
        t = vec3(0.0);
        for (int i = 0; i < 4; ++i) {
            float w = gl_MultiTexCoord2[i];
            int b = int(gl_MultiTexCoord3[i] + 0.5);
            if (w == 0.0 || b < 0 || b >= nbones) continue;
            p += w * (bone_r[b] * (gl_Vertex.xyz - bone_c[b]) + bone_t[b]);
            n += w * (bone_r[b] * gl_Normal);
            t += w * (bone_r[b] * gl_MultiTexCoord1.xyz);
        }
    }
#endif
    vec4 pos = vec4(p, 1.0);
    gl_Position = gl_ModelViewProjectionMatrix * pos;
    vec4 e = gl_ModelViewMatrix * pos;
    viewer = e.xyz / e.w;
    eye_normal = gl_NormalMatrix * n;
    eye_tangent = gl_NormalMatrix * t;
    gl_TexCoord[0] = gl_MultiTexCoord0;
    light = normalize(gl_LightSource[0].position.xyz);
    diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;
    ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient +
              gl_LightModel.ambient * gl_FrontMaterial.ambient;
    ambient.a = min(ambient.a, 1.0);
    colour = gl_Color;
}
)";

// Shared fragment pieces: the lighting rule, tangent-space normal maps, fog
// as the fixed-function exponential fog by eye distance, and the polar
// environment lookup.
const char* const kFragmentCommon = R"(#version 120
uniform sampler2D tex;
uniform float fog_on;
varying vec3 eye_normal;
varying vec3 eye_tangent;
varying vec3 viewer;
varying vec3 light;
varying vec4 diffuse;
varying vec4 ambient;
varying vec4 colour;
vec3 facing_normal() {
    vec3 n = normalize(eye_normal);
    return gl_FrontFacing ? n : -n;
}
vec3 mapped_normal(vec3 n, vec3 rgb) {
    vec3 tn = rgb * 2.0 - 1.0;
    vec3 t = eye_tangent - n * dot(n, eye_tangent);
    float tl = length(t);
    if (tl < 1e-6) return n;
    t /= tl;
    vec3 b = cross(n, t);
    return normalize(t * tn.x + b * tn.y + n * tn.z);
}
vec4 lit(vec3 n, vec4 texel, vec3 highlight, float exponent, float bright) {
    float ndl = dot(n, light);
    float rdl = max(dot(reflect(normalize(viewer), n), light), 0.0);
    if (ndl < 0.0) {
        ndl = 0.0;
        rdl = 0.0;
    }
    vec4 c = (ambient + diffuse * ndl * bright) * texel;
    c.a = diffuse.a * texel.a;
    if (rdl > 0.0) c.rgb += highlight * bright * pow(rdl, exponent);
    return c;
}
vec4 fogged(vec4 c) {
    if (fog_on > 0.5) {
        float z = abs(viewer.z);
        float f = clamp(exp2(-gl_Fog.density * z / log(2.0)), 0.0, 1.0);
        c.rgb = mix(gl_Fog.color.rgb, c.rgb, f);
    }
    return c;
}
vec2 polar(vec3 v) {
    vec2 d = v.xz;
    float l = length(d);
    d = l > 0.0 ? d / l : vec2(0.0);
    return d * acos(clamp(v.y, -1.0, 1.0)) / 6.2831853 + 0.5;
}
)";

// Plain lit model: material shininess as the exponent, full brightness, fog as the fixed-function
// state says.
const char* const kLitFragment = R"(
void main() {
    vec3 n = facing_normal();
    vec3 highlight = gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb;
    gl_FragColor = fogged(lit(n, texture2D(tex, gl_TexCoord[0].st), highlight,
                              gl_FrontMaterial.shininess, 1.0));
}
)";

// Reflective model: the eye-space reflection is turned by envmat into the environment's frame and
// looked up with polar(). It is multiplied by the vertex colour, with no lighting and no fog.
const char* const kEnvFragment = R"(
uniform mat3 envmat;
void main() {
    vec3 n = facing_normal();
    vec3 v = normalize(envmat * reflect(normalize(viewer), n));
    gl_FragColor = texture2D(tex, polar(v)) * colour;
}
)";

// Like the lit program, but the normal comes from the tangent-space normal map on unit 1.
const char* const kNormLitFragment = R"(
uniform sampler2D nmap;
void main() {
    vec2 st = gl_TexCoord[0].st;
    vec3 n = mapped_normal(facing_normal(), texture2D(nmap, st).rgb);
    vec3 highlight = gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb;
    gl_FragColor = fogged(lit(n, texture2D(tex, st), highlight, gl_FrontMaterial.shininess, 1.0));
}
)";

// Reflective lookup with the normal taken from the normal map instead of the interpolated one.
const char* const kNormEnvFragment = R"(
uniform sampler2D nmap;
uniform mat3 envmat;
void main() {
    vec3 n = mapped_normal(facing_normal(), texture2D(nmap, gl_TexCoord[0].st).rgb);
    vec3 v = normalize(envmat * reflect(normalize(viewer), n));
    gl_FragColor = texture2D(tex, polar(v)) * colour;
}
)";

// The specular map gives the highlight colour (rgb) and exponent (alpha). Alpha 0 gives 0.125;
// alpha 254/255 gives about 127.6; alpha 1.0 gives 128.125, which passes 127.875 and falls back to
// the material shininess.
const char* const kNormSpecLitFragment = R"(
uniform sampler2D nmap;
uniform sampler2D smap;
void main() {
    vec2 st = gl_TexCoord[0].st;
    vec3 n = mapped_normal(facing_normal(), texture2D(nmap, st).rgb);
    vec4 s = texture2D(smap, st);
    float exponent = s.a * 128.0 + 0.125;
    if (exponent >= 127.875) exponent = gl_FrontMaterial.shininess;
    vec3 highlight = s.rgb * gl_LightSource[0].specular.rgb;
    gl_FragColor = fogged(lit(n, texture2D(tex, st), highlight, exponent, 1.0));
}
)";

// Ground detail normals composed into the ground's normal texture: the
// detail normal (x red, z green, y blue) turned by the screen direction of
// the detail's s coordinate, set on the base normal sampled where the
// fragment lands in the base texture.
const char* const kTerrainNormalsVertex = R"(#version 120
void main() {
    gl_Position = ftransform();
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_TexCoord[1] = gl_TextureMatrix[1] * gl_Vertex;
}
)";

// The stored x and z are clamped to radius 126/128. The terrain fragment can then rebuild y as
// sqrt(1 - x² - z²) of at least about 0.18, instead of 0 or less. Green carries the base
// brightness through unchanged and alpha carries the detail's alpha.
const char* const kTerrainNormalsFragment = R"(#version 120
uniform sampler2D tex;
uniform sampler2D base;
void main() {
    vec2 ds = vec2(dFdx(gl_TexCoord[0].s), dFdy(gl_TexCoord[0].s));
    float l = length(ds);
    ds = l > 0.0 ? ds / l : vec2(1.0, 0.0);
    mat2 turn = mat2(ds.x, ds.y, -ds.y, ds.x);
    vec4 d = texture2D(tex, gl_TexCoord[0].st);
    vec3 dn = d.rgb * 2.0 - 1.0;
    vec2 h = turn * dn.xy;
    vec4 b = texture2DProj(base, gl_TexCoord[1]);
    float bx = b.r * 2.0 - 1.0;
    float bz = b.b * 2.0 - 1.0;
    vec3 up = vec3(bx, sqrt(max(1.0 - bx * bx - bz * bz, 0.0)), bz);
    vec3 across = normalize(vec3(up.y, -up.x, 0.0));
    vec3 along = cross(across, up);
    vec3 n = normalize(across * h.x + up * dn.z + along * h.y);
    vec2 flat = n.xz;
    float fl = length(flat);
    if (fl > 126.0 / 128.0) flat *= (126.0 / 128.0) / fl;
    gl_FragColor = vec4((flat.x + 1.0) * 0.5, b.g, (flat.y + 1.0) * 0.5, d.a);
}
)";

// The near ground: the tile picture lit through the ground's normal texture
// (x and z in red and blue, brightness in green; found where texture matrix 1
// puts the ground position) and the tile's specular map (strength red,
// exponent green). The vertex alpha fades the tile pictures out far off.
const char* const kTerrainVertex = R"(#version 120
varying vec3 eye_normal;
varying vec3 eye_tangent;
varying vec3 viewer;
varying vec3 light;
varying vec4 diffuse;
varying vec4 ambient;
varying vec4 colour;
void main() {
    gl_Position = ftransform();
    vec4 e = gl_ModelViewMatrix * gl_Vertex;
    viewer = e.xyz / e.w;
    eye_normal = gl_NormalMatrix * vec3(0.0, 1.0, 0.0);
    eye_tangent = vec3(0.0);
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_TexCoord[1] = gl_TextureMatrix[1] * gl_Vertex;
    light = normalize(gl_LightSource[0].position.xyz);
    diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;
    ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient +
              gl_LightModel.ambient * gl_FrontMaterial.ambient;
    ambient.a = min(ambient.a, 1.0);
    colour = gl_Color;
}
)";

// m.g is passed as lit()'s brightness, so it scales both the diffuse term and the highlight. The
// specular green channel 0..1 maps to an exponent of 0.125..128.125. Multiplying by the vertex
// alpha lets far tiles fade out.
const char* const kTerrainFragment = R"(
uniform sampler2D nmap;
uniform sampler2D smap;
void main() {
    vec4 m = texture2D(nmap, gl_TexCoord[1].st);
    float x = m.r * 2.0 - 1.0;
    float z = m.b * 2.0 - 1.0;
    vec3 n = normalize(gl_NormalMatrix * vec3(x, sqrt(max(1.0 - x * x - z * z, 0.0)), z));
    vec4 s = texture2D(smap, gl_TexCoord[0].st);
    vec3 highlight = s.r * gl_LightSource[0].specular.rgb;
    vec4 c = lit(n, texture2D(tex, gl_TexCoord[0].st), highlight, s.g * 128.0 + 0.125, m.g);
    c.a *= colour.a;
    gl_FragColor = fogged(c);
}
)";

// How one program is put together. common says whether kFragmentCommon is put in front of the
// fragment stage.
struct ProgramSource {
    const char* name;
    const char* vertex;
    const char* fragment;  // after kFragmentCommon, except the terrain normals
    bool common;
};
// Entry i is what build(i) compiles and what shader_program_name(i) returns. The two model vertex
// programs are recognised by their pointer being kModelVertex.
const ProgramSource kSources[kProgramCount] = {
    {"lit", kModelVertex, kLitFragment, true},
    {"env", kModelVertex, kEnvFragment, true},
    {"norm_lit", kModelVertex, kNormLitFragment, true},
    {"norm_env", kModelVertex, kNormEnvFragment, true},
    {"norm_spec_lit", kModelVertex, kNormSpecLitFragment, true},
    {"terrain_normals", kTerrainNormalsVertex, kTerrainNormalsFragment, false},
    {"terrain", kTerrainVertex, kTerrainFragment, true},
};

// ---- state ------------------------------------------------------------------

struct ProgramSlots {
    // 0 until the build succeeds, and again after free_shaders.
    GLuint id = 0;
    // Each location stays -1 when the program has no such uniform. Every setter checks for >= 0
    // before sending.
    GLint tex = -1, nmap = -1, smap = -1, base = -1, nbones = -1, bone_c = -1, bone_r = -1,
          bone_t = -1, envmat = -1, fog_on = -1;
};

// The built programs for the run (the model programs' skinned twins
// apart), and the one bound now.
struct ShaderState {
    // terrain only records init_shaders' request. terrain_shaders_enabled needs both flags.
    bool enabled = false, terrain = false;
    ProgramSlots programs[kProgramCount];
    // Filled only for programs whose vertex stage is kModelVertex.
    ProgramSlots skinned[kProgramCount];  // id 0 where there is no twin
    // The program number given to use_shader_program, or kProgramNone. It is never the skinned
    // slot itself.
    int bound = kProgramNone;
    // Chosen by set_shader_bones and reset by every use_shader_program and stop_shader_program.
    bool bound_skinned = false;  // the bound program's skinned twin is in use
    // Kept so that switching to the other build can send the same matrix to it, since uniforms
    // belong to each program.
    float envmat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // column-major, as last set
    // An override replaces the whole fragment stage, without kFragmentCommon. It is read only by
    // build, so it takes effect at the next init_shaders.
    std::string overrides[kProgramCount];
    bool overridden[kProgramCount] = {};
};
ShaderState shader_state;

// ok is only ever cleared, so one flag gathers both stages' results. The shader is returned even
// when it failed, so the caller can delete it. The info log is written every time.
GLuint compile(GLenum kind, const std::string& source, const char* program, bool& ok) {
    GLuint s = gl_api.CreateShader(kind);
    if (!s) {
        ok = false;
        return 0;
    }
    const char* text = source.c_str();
    gl_api.ShaderSource(s, 1, &text, nullptr);
    gl_api.CompileShader(s);
    GLint status = 0, length = 0;
    gl_api.GetShaderiv(s, GL_COMPILE_STATUS, &status);
    gl_api.GetShaderiv(s, GL_INFO_LOG_LENGTH, &length);
    // At least one byte, so data() is writable when the log is empty. The resize then trims to the
    // text before the first terminator.
    std::string info(size_t(std::max(length, 1)), '\0');
    if (length > 0 && gl_api.GetShaderInfoLog) gl_api.GetShaderInfoLog(s, length, nullptr, info.data());
    info.resize(std::strlen(info.c_str()));
    log_printf("%s for %s:\n%s\n", kind == GL_VERTEX_SHADER ? "vertex shader status" : "fragment shader status",
             program, info.c_str());
    if (!status) ok = false;
    return s;
}

// #version must come first. The model vertex source has none, so the version and the SKINNED
// define are put in front of it. kFragmentCommon begins with its own #version, which makes the
// appended fragment legal.
bool build(int index, ProgramSlots& out, bool skinned = false) {
    const ProgramSource& src = kSources[index];
    std::string vertex = src.vertex;
    if (src.vertex == kModelVertex)
        vertex = std::string("#version 120\n#define SKINNED ") + (skinned ? "1" : "0") + vertex;
    std::string fragment = shader_state.overridden[index] ? shader_state.overrides[index] : src.fragment;
    if (src.common && !shader_state.overridden[index]) fragment = std::string(kFragmentCommon) + fragment;
    bool ok = true;
    GLuint vs = compile(GL_VERTEX_SHADER, vertex, src.name, ok);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, src.name, ok);
    // A program is created only when both stages compiled. Otherwise p stays 0 and only the
    // shaders are deleted.
    GLuint p = ok ? gl_api.CreateProgram() : 0;
    if (p) {
        gl_api.AttachShader(p, vs);
        gl_api.AttachShader(p, fs);
        gl_api.LinkProgram(p);
        GLint status = 0, length = 0;
        gl_api.GetProgramiv(p, GL_LINK_STATUS, &status);
        gl_api.GetProgramiv(p, GL_INFO_LOG_LENGTH, &length);
        std::string info(size_t(std::max(length, 1)), '\0');
        if (length > 0 && gl_api.GetProgramInfoLog) gl_api.GetProgramInfoLog(p, length, nullptr, info.data());
        info.resize(std::strlen(info.c_str()));
        log_printf("%s for %s:\n%s\n", "link status", src.name, info.c_str());
        if (!status) ok = false;
    }
    // The shaders can go once linking has been tried; a linked program keeps working without them.
    if (vs) gl_api.DeleteShader(vs);
    if (fs) gl_api.DeleteShader(fs);
    // On failure out is left untouched, so a slot never holds a half-built program.
    if (!ok) {
        if (p) gl_api.DeleteProgram(p);
        return false;
    }
    out.id = p;
    auto at = [p](const char* name) { return gl_api.GetUniformLocation(p, name); };
    out.tex = at("tex"), out.nmap = at("nmap"), out.smap = at("smap"), out.base = at("base");
    out.nbones = at("nbones"), out.bone_c = at("bone_c"), out.bone_r = at("bone_r"),
    out.bone_t = at("bone_t");
    out.envmat = at("envmat"), out.fog_on = at("fog_on");
    return true;
}

}  // namespace

// "" for any number outside the table, including kProgramNone.
const char* shader_program_name(int program) {
    return program >= 0 && program < kProgramCount ? kSources[program].name : "";
}

// All or none: one failed build or twin frees everything built so far and leaves shaders off.
// Freeing first lets this be called again to rebuild with new overrides.
bool init_shaders(bool wanted, bool terrain) {
    free_shaders();
    if (!wanted || !gl_api.loaded || !gl_api.shaders) return false;
    ShaderState& st = shader_state;
    for (int i = 0; i < kProgramCount; ++i) {
        // The skinned twin is built only for model vertex programs. The terrain programs pass with
        // just their single build.
        if (build(i, st.programs[i]) &&
            (kSources[i].vertex != kModelVertex || build(i, st.skinned[i], true)))
            continue;
        log_printf("Shader programs failed to build: drawing without them\n");
        free_shaders();
        return false;
    }
    st.enabled = true;
    st.terrain = terrain;
    return true;
}

// Unbinds before deleting, then resets every slot in both sets. The DeleteProgram check lets this
// run when GL entry points are missing, as init_shaders does before its own checks.
void free_shaders() {
    ShaderState& st = shader_state;
    if (st.bound != kProgramNone && gl_api.UseProgram) gl_api.UseProgram(0);
    st.bound = kProgramNone;
    st.bound_skinned = false;
    for (ProgramSlots* set : {st.programs, st.skinned})
        for (int i = 0; i < kProgramCount; ++i) {
            if (set[i].id && gl_api.DeleteProgram) gl_api.DeleteProgram(set[i].id);
            set[i] = ProgramSlots{};
        }
    st.enabled = st.terrain = false;
}

bool shaders_enabled() {
    return shader_state.enabled;
}
bool terrain_shaders_enabled() {
    return shader_state.enabled && shader_state.terrain;
}

// A null source clears the override, and build goes back to the built-in stage.
void set_shader_source_override(int program, const char* fragment_source) {
    if (program < 0 || program >= kProgramCount) return;
    shader_state.overridden[program] = fragment_source != nullptr;
    shader_state.overrides[program] = fragment_source ? fragment_source : "";
}

// Reflection needs both the material's flag and the reflections setting; the env programs ignore
// the specular map. Example: normal map, specular map and reflective, with reflections off, gives
// kProgramNormSpecLit.
int mesh_program(bool normal_map, bool specular_map, bool reflective, bool reflections) {
    if (reflective && reflections) return normal_map ? kProgramNormEnv : kProgramEnv;
    if (normal_map && specular_map) return kProgramNormSpecLit;
    if (normal_map) return kProgramNormLit;
    return kProgramLit;
}

namespace {

// Binds one build of a program with its samplers on their units and fog as
// the fixed-function state has it.
void bind_program(const ProgramSlots& p) {
    // Units: 0 for the picture, 1 for the normal map or terrain base, 2 for the specular map.
    // nbones is reset to 0, so a fresh bind draws rigid until set_shader_bones. fog_on is read
    // from GL_FOG now, so toggling fog later needs a rebind.
    gl_api.UseProgram(p.id);
    if (p.tex >= 0) gl_api.Uniform1i(p.tex, 0);
    if (p.nmap >= 0) gl_api.Uniform1i(p.nmap, 1);
    if (p.base >= 0) gl_api.Uniform1i(p.base, 1);
    if (p.smap >= 0) gl_api.Uniform1i(p.smap, 2);
    if (p.nbones >= 0) gl_api.Uniform1i(p.nbones, 0);
    if (p.fog_on >= 0) gl_api.Uniform1f(p.fog_on, glIsEnabled(GL_FOG) ? 1.0f : 0.0f);
}

}  // namespace

// Always binds the rigid build. Returns false, leaving the previous binding as it was, when
// shaders are off or the program was not built.
bool use_shader_program(int program) {
    ShaderState& st = shader_state;
    if (!st.enabled || program < 0 || program >= kProgramCount || !st.programs[program].id) return false;
    bind_program(st.programs[program]);
    st.bound = program;
    st.bound_skinned = false;
    return true;
}

int bound_shader_program() {
    return shader_state.bound;
}

void stop_shader_program() {
    if (shader_state.bound == kProgramNone) return;
    gl_api.UseProgram(0);
    shader_state.bound = kProgramNone;
    shader_state.bound_skinned = false;
}

// Does nothing without a bound program. n is capped at kMaxShaderBones, and an empty list sends
// nbones 0 so the skinned shader skips its loop.
void set_shader_bones(const std::vector<BonePose>& bones) {
    ShaderState& st = shader_state;
    if (st.bound == kProgramNone) return;
    int n = std::min(int(bones.size()), kMaxShaderBones);
    // Bones switch to the skinned twin (with the rigid one's settings);
    // none switch back.
    const bool twin = n > 0 && st.skinned[st.bound].id;
    if (twin != st.bound_skinned) {
        const ProgramSlots& q = twin ? st.skinned[st.bound] : st.programs[st.bound];
        bind_program(q);
        if (q.envmat >= 0) gl_api.UniformMatrix3fv(q.envmat, 1, GL_FALSE, st.envmat);
        st.bound_skinned = twin;
    }
    const ProgramSlots& p = st.bound_skinned ? st.skinned[st.bound] : st.programs[st.bound];
    // Fixed-size buffers; only the first n entries are filled and sent.
    float c[3 * kMaxShaderBones], r[9 * kMaxShaderBones], t[3 * kMaxShaderBones];
    for (int i = 0; i < n; ++i) {
        const BonePose& b = bones[size_t(i)];
        c[3 * i] = b.centre.x, c[3 * i + 1] = b.centre.y, c[3 * i + 2] = b.centre.z;
        t[3 * i] = b.translation.x, t[3 * i + 1] = b.translation.y, t[3 * i + 2] = b.translation.z;
        // Column-major for GL.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) r[9 * i + col * 3 + row] = b.rotation[row * 3 + col];
    }
    // The arrays are uploaded only for bones there are, to the build chosen above.
    if (n > 0) {
        if (p.bone_c >= 0) gl_api.Uniform3fv(p.bone_c, n, c);
        if (p.bone_t >= 0) gl_api.Uniform3fv(p.bone_t, n, t);
        if (p.bone_r >= 0) gl_api.UniformMatrix3fv(p.bone_r, n, GL_FALSE, r);
    }
    if (p.nbones >= 0) gl_api.Uniform1i(p.nbones, n);
}

// Takes a row-major matrix and stores its column-major transpose even when the bound build has no
// envmat uniform. A later twin switch then resends it.
void set_shader_envmat(const float m[9]) {
    ShaderState& st = shader_state;
    if (st.bound == kProgramNone) return;
    const ProgramSlots& p = st.bound_skinned ? st.skinned[st.bound] : st.programs[st.bound];
    float* cm = st.envmat;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) cm[col * 3 + row] = m[row * 3 + col];
    if (p.envmat >= 0) gl_api.UniformMatrix3fv(p.envmat, 1, GL_FALSE, cm);
}

// Both outputs start as copies of the mesh. They are returned unchanged without bones, without a
// bone count, or when the weight or index arrays are shorter than four per vertex.
void skin_mesh(const KmMesh& mesh, const std::vector<BonePose>& bones, std::vector<float>& positions,
               std::vector<float>& normals) {
    positions = mesh.positions;
    normals = mesh.normals;
    const size_t n = mesh.positions.size() / 3;
    if (bones.empty() || mesh.bone_count == 0 || mesh.bone_weights.size() < 4 * n ||
        mesh.bone_indexes.size() < 4 * n)
        return;
    // Normals are skinned only when there is one per position; otherwise they are left as copied.
    const bool have_normals = mesh.normals.size() == mesh.positions.size();
    for (size_t v = 0; v < n; ++v) {
        Vec3 p{mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]};
        Vec3 nn = have_normals ? Vec3{mesh.normals[3 * v], mesh.normals[3 * v + 1], mesh.normals[3 * v + 2]}
                               : Vec3{};
        Vec3 sp{}, sn{};
        for (int k = 0; k < 4; ++k) {
            float w = mesh.bone_weights[4 * v + size_t(k)];
            int b = mesh.bone_indexes[4 * v + size_t(k)];
            // Influences past kMaxShaderBones are skipped, as the shader path never receives those
            // bones. Weights are used as given, not renormalised.
            if (w == 0 || b < 0 || b >= int(bones.size()) || b >= kMaxShaderBones) continue;
            const BonePose& bp = bones[size_t(b)];
            const float* r = bp.rotation;
            Vec3 d = p - bp.centre;
            Vec3 rd{r[0] * d.x + r[1] * d.y + r[2] * d.z, r[3] * d.x + r[4] * d.y + r[5] * d.z,
                    r[6] * d.x + r[7] * d.y + r[8] * d.z};
            sp = sp + (rd + bp.translation) * w;
            Vec3 rn{r[0] * nn.x + r[1] * nn.y + r[2] * nn.z, r[3] * nn.x + r[4] * nn.y + r[5] * nn.z,
                    r[6] * nn.x + r[7] * nn.y + r[8] * nn.z};
            sn = sn + rn * w;
        }
        positions[3 * v] = sp.x, positions[3 * v + 1] = sp.y, positions[3 * v + 2] = sp.z;
        if (have_normals) {
            float l = length(sn);
            // A zero sum stays zero rather than dividing by zero.
            if (l > 0) sn = sn * (1 / l);
            normals[3 * v] = sn.x, normals[3 * v + 1] = sn.y, normals[3 * v + 2] = sn.z;
        }
    }
}

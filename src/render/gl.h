// OpenGL for the renderer and the texture and model caches: the 1.1 entry
// points come straight from libGL, everything newer (multitexture, buffer
// objects, shader programs, framebuffer objects, mipmap generation) is fetched
// by name once a context exists. Fetching by name never trusts a non-null
// pointer alone: a function counts only when its version or extension is
// offered, because the window system hands out stubs for anything asked.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

struct GlApi {
    bool loaded = false;
    int major = 0, minor = 0;  // context version

    // Feature flags, decided from the version and the extension string.
    bool multitexture = false;
    bool buffer_objects = false;
    bool shaders = false;
    bool framebuffer_objects = false;
    bool generate_mipmap = false;
    bool texture_swizzle = false;  // GL 3.3 / ARB_ or EXT_texture_swizzle

    // GL 1.3 / ARB_multitexture
    PFNGLACTIVETEXTUREPROC ActiveTexture = nullptr;
    PFNGLCLIENTACTIVETEXTUREARBPROC ClientActiveTexture = nullptr;
    PFNGLMULTITEXCOORD2FARBPROC MultiTexCoord2f = nullptr;
    // GL 1.5 / ARB_vertex_buffer_object
    PFNGLGENBUFFERSPROC GenBuffers = nullptr;
    PFNGLDELETEBUFFERSPROC DeleteBuffers = nullptr;
    PFNGLBINDBUFFERPROC BindBuffer = nullptr;
    PFNGLBUFFERDATAPROC BufferData = nullptr;
    PFNGLBUFFERSUBDATAPROC BufferSubData = nullptr;
    // GL 2.0 shader programs
    PFNGLCREATESHADERPROC CreateShader = nullptr;
    PFNGLSHADERSOURCEPROC ShaderSource = nullptr;
    PFNGLCOMPILESHADERPROC CompileShader = nullptr;
    PFNGLGETSHADERIVPROC GetShaderiv = nullptr;
    PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog = nullptr;
    PFNGLDELETESHADERPROC DeleteShader = nullptr;
    PFNGLCREATEPROGRAMPROC CreateProgram = nullptr;
    PFNGLATTACHSHADERPROC AttachShader = nullptr;
    PFNGLLINKPROGRAMPROC LinkProgram = nullptr;
    PFNGLGETPROGRAMIVPROC GetProgramiv = nullptr;
    PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog = nullptr;
    PFNGLUSEPROGRAMPROC UseProgram = nullptr;
    PFNGLDELETEPROGRAMPROC DeleteProgram = nullptr;
    PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation = nullptr;
    PFNGLUNIFORM1IPROC Uniform1i = nullptr;
    PFNGLUNIFORM1FPROC Uniform1f = nullptr;
    PFNGLUNIFORM3FPROC Uniform3f = nullptr;
    PFNGLUNIFORM4FPROC Uniform4f = nullptr;
    PFNGLUNIFORM3FVPROC Uniform3fv = nullptr;
    PFNGLUNIFORMMATRIX3FVPROC UniformMatrix3fv = nullptr;
    PFNGLGETATTRIBLOCATIONPROC GetAttribLocation = nullptr;
    PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer = nullptr;
    PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray = nullptr;
    PFNGLDISABLEVERTEXATTRIBARRAYPROC DisableVertexAttribArray = nullptr;
    // framebuffer objects (GL 3.0 / ARB_framebuffer_object)
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus = nullptr;
    PFNGLGENERATEMIPMAPPROC GenerateMipmap = nullptr;
    // compressed textures (GL 1.3)
    PFNGLCOMPRESSEDTEXIMAGE2DPROC CompressedTexImage2D = nullptr;
};

// The one table, filled by load_gl_functions().
extern GlApi gl_api;

// Fetches every entry point above through SDL with the current context.
// Returns false only when no context is current (no version string).
// Safe to call again: a second call refreshes the table.
bool load_gl_functions();

// True when the space-separated extension list names `name` exactly.
bool gl_has_extension(const char* extensions, const char* name);

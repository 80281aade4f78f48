#include "render/gl.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

GlApi gl_api;

bool gl_has_extension(const char* extensions, const char* name) {
    if (!extensions || !name || !*name) return false;
    size_t n = std::strlen(name);
    const char* p = extensions;
    while ((p = std::strstr(p, name)) != nullptr) {
        bool starts = p == extensions || p[-1] == ' ';
        bool ends = p[n] == '\0' || p[n] == ' ';
        if (starts && ends) return true;
        p += n;
    }
    return false;
}

namespace {

template <typename F>
void fetch(F& slot, const char* name, const char* alt = nullptr) {
    slot = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
    if (!slot && alt) slot = reinterpret_cast<F>(SDL_GL_GetProcAddress(alt));
}

bool at_least(int major, int minor, int want_major, int want_minor) {
    return major > want_major || (major == want_major && minor >= want_minor);
}

}  // namespace

bool load_gl_functions() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!version) return false;
    GlApi api;
    if (std::sscanf(version, "%d.%d", &api.major, &api.minor) != 2) {
        api.major = 1;
        api.minor = 1;
    }
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    auto has = [&](const char* name) { return gl_has_extension(ext, name); };
    auto ver = [&](int a, int b) { return at_least(api.major, api.minor, a, b); };

    if (ver(1, 3)) {
        fetch(api.ActiveTexture, "glActiveTexture");
        fetch(api.ClientActiveTexture, "glClientActiveTexture");
        fetch(api.MultiTexCoord2f, "glMultiTexCoord2f");
        fetch(api.CompressedTexImage2D, "glCompressedTexImage2D");
    } else if (has("GL_ARB_multitexture")) {
        fetch(api.ActiveTexture, "glActiveTextureARB");
        fetch(api.ClientActiveTexture, "glClientActiveTextureARB");
        fetch(api.MultiTexCoord2f, "glMultiTexCoord2fARB");
    }
    api.multitexture = api.ActiveTexture && api.ClientActiveTexture && api.MultiTexCoord2f;

    if (ver(1, 5)) {
        fetch(api.GenBuffers, "glGenBuffers");
        fetch(api.DeleteBuffers, "glDeleteBuffers");
        fetch(api.BindBuffer, "glBindBuffer");
        fetch(api.BufferData, "glBufferData");
        fetch(api.BufferSubData, "glBufferSubData");
    } else if (has("GL_ARB_vertex_buffer_object")) {
        fetch(api.GenBuffers, "glGenBuffersARB");
        fetch(api.DeleteBuffers, "glDeleteBuffersARB");
        fetch(api.BindBuffer, "glBindBufferARB");
        fetch(api.BufferData, "glBufferDataARB");
        fetch(api.BufferSubData, "glBufferSubDataARB");
    }
    api.buffer_objects = api.GenBuffers && api.DeleteBuffers && api.BindBuffer && api.BufferData;

    if (ver(2, 0)) {
        fetch(api.CreateShader, "glCreateShader");
        fetch(api.ShaderSource, "glShaderSource");
        fetch(api.CompileShader, "glCompileShader");
        fetch(api.GetShaderiv, "glGetShaderiv");
        fetch(api.GetShaderInfoLog, "glGetShaderInfoLog");
        fetch(api.DeleteShader, "glDeleteShader");
        fetch(api.CreateProgram, "glCreateProgram");
        fetch(api.AttachShader, "glAttachShader");
        fetch(api.LinkProgram, "glLinkProgram");
        fetch(api.GetProgramiv, "glGetProgramiv");
        fetch(api.GetProgramInfoLog, "glGetProgramInfoLog");
        fetch(api.UseProgram, "glUseProgram");
        fetch(api.DeleteProgram, "glDeleteProgram");
        fetch(api.GetUniformLocation, "glGetUniformLocation");
        fetch(api.Uniform1i, "glUniform1i");
        fetch(api.Uniform1f, "glUniform1f");
        fetch(api.Uniform3f, "glUniform3f");
        fetch(api.Uniform4f, "glUniform4f");
        fetch(api.Uniform3fv, "glUniform3fv");
        fetch(api.UniformMatrix3fv, "glUniformMatrix3fv");
        fetch(api.GetAttribLocation, "glGetAttribLocation");
        fetch(api.VertexAttribPointer, "glVertexAttribPointer");
        fetch(api.EnableVertexAttribArray, "glEnableVertexAttribArray");
        fetch(api.DisableVertexAttribArray, "glDisableVertexAttribArray");
        api.shaders = api.CreateShader && api.ShaderSource && api.CompileShader &&
                      api.CreateProgram && api.LinkProgram && api.UseProgram &&
                      api.GetUniformLocation && api.Uniform1i && api.Uniform1f &&
                      api.Uniform3fv && api.UniformMatrix3fv && api.GetShaderiv &&
                      api.GetProgramiv && api.DeleteShader && api.DeleteProgram &&
                      api.AttachShader && api.ShaderSource;
    } else if (has("GL_ARB_vertex_shader") && has("GL_ARB_fragment_shader") && has("GL_ARB_multitexture") &&
               has("GL_ARB_shader_objects")) {
        // Before 2.0 the same calls come as the shader-object extensions;
        // their object handles are plain unsigned integers here, and one
        // parameter and one log call serve shaders and programs alike.
        fetch(api.CreateShader, "glCreateShaderObjectARB");
        fetch(api.ShaderSource, "glShaderSourceARB");
        fetch(api.CompileShader, "glCompileShaderARB");
        fetch(api.GetShaderiv, "glGetObjectParameterivARB");
        fetch(api.GetShaderInfoLog, "glGetInfoLogARB");
        fetch(api.DeleteShader, "glDeleteObjectARB");
        fetch(api.CreateProgram, "glCreateProgramObjectARB");
        fetch(api.AttachShader, "glAttachObjectARB");
        fetch(api.LinkProgram, "glLinkProgramARB");
        fetch(api.GetProgramiv, "glGetObjectParameterivARB");
        fetch(api.GetProgramInfoLog, "glGetInfoLogARB");
        fetch(api.UseProgram, "glUseProgramObjectARB");
        fetch(api.DeleteProgram, "glDeleteObjectARB");
        fetch(api.GetUniformLocation, "glGetUniformLocationARB");
        fetch(api.Uniform1i, "glUniform1iARB");
        fetch(api.Uniform1f, "glUniform1fARB");
        fetch(api.Uniform3f, "glUniform3fARB");
        fetch(api.Uniform4f, "glUniform4fARB");
        fetch(api.Uniform3fv, "glUniform3fvARB");
        fetch(api.UniformMatrix3fv, "glUniformMatrix3fvARB");
        api.shaders = api.CreateShader && api.ShaderSource && api.CompileShader && api.CreateProgram &&
                      api.LinkProgram && api.UseProgram && api.GetUniformLocation && api.Uniform1i &&
                      api.Uniform1f && api.Uniform3fv && api.UniformMatrix3fv && api.GetShaderiv &&
                      api.GetProgramiv && api.DeleteShader && api.DeleteProgram && api.AttachShader;
    }

    if (ver(3, 0) || has("GL_ARB_framebuffer_object")) {
        fetch(api.GenFramebuffers, "glGenFramebuffers");
        fetch(api.DeleteFramebuffers, "glDeleteFramebuffers");
        fetch(api.BindFramebuffer, "glBindFramebuffer");
        fetch(api.FramebufferTexture2D, "glFramebufferTexture2D");
        fetch(api.CheckFramebufferStatus, "glCheckFramebufferStatus");
        fetch(api.GenerateMipmap, "glGenerateMipmap");
    } else if (has("GL_EXT_framebuffer_object")) {
        fetch(api.GenFramebuffers, "glGenFramebuffersEXT");
        fetch(api.DeleteFramebuffers, "glDeleteFramebuffersEXT");
        fetch(api.BindFramebuffer, "glBindFramebufferEXT");
        fetch(api.FramebufferTexture2D, "glFramebufferTexture2DEXT");
        fetch(api.CheckFramebufferStatus, "glCheckFramebufferStatusEXT");
        fetch(api.GenerateMipmap, "glGenerateMipmapEXT");
    }
    api.framebuffer_objects = api.GenFramebuffers && api.BindFramebuffer &&
                              api.FramebufferTexture2D && api.CheckFramebufferStatus;
    api.generate_mipmap = api.GenerateMipmap != nullptr;
    // A texture parameter only: nothing to fetch.
    api.texture_swizzle =
        ver(3, 3) || has("GL_ARB_texture_swizzle") || has("GL_EXT_texture_swizzle");

    api.loaded = true;
    gl_api = api;
    return true;
}

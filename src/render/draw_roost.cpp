/*
 * Turns the live roost particles into one set of corner arrays (positions, texture coordinates and
 * colours), four corners a particle, and draws them with one draw call per texture. draw_roost
 * refills the file's batch each frame; the vectors keep their capacity, and free_roost_drawing
 * releases it. The GL state it changes is pushed and popped around the draw, and the client arrays
 * are switched off again afterwards.
 */
#include "render/draw_roost.h"

#include <algorithm>

#include "render/gl.h"

namespace {

// The batch, kept between frames so a frame allocates nothing once warm.
struct RoostBatch {
    std::vector<float> positions;    // 3 per corner
    std::vector<float> uvs;          // 2 per corner
    std::vector<uint8_t> colours;    // 4 per corner
    std::vector<uint32_t> textures;  // one per quad
    // Holds quad numbers sorted by texture; a quad's corners start at its number times four in the
    // other arrays.
    std::vector<int> order;          // quads by texture
};
RoostBatch batch;

}  // namespace

void roost_quad(Vec3 centre, float size, const ViewCamera& camera, Vec3 out[4]) {
    // The quad lies in the plane of `right` (forward × up) and the camera's up; the corners run
    // lower-left, lower-right, upper-right, upper-left.
    Vec3 right = normalize(cross(camera.forward, camera.up));
    Vec3 up = camera.up;
    float h = size * 0.5f;
    out[0] = centre - right * h - up * h;
    out[1] = centre + right * h - up * h;
    out[2] = centre + right * h + up * h;
    out[3] = centre - right * h + up * h;
}

int draw_roost(const std::vector<RoostParticle>& particles, const ViewCamera& camera) {
    RoostBatch& b = batch;
    b.positions.clear();
    b.uvs.clear();
    b.colours.clear();
    b.textures.clear();
    static const float kCornerUv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (const RoostParticle& p : particles) {
        // Written as a negated test so that NaN sizes are skipped along with zero and negative
        // ones.
        if (!p.alive || !(p.billboard.size_a > 0)) continue;
        Vec3 c[4];
        roost_quad(p.billboard.position, p.billboard.size_a, camera, c);
        for (int k = 0; k < 4; ++k) {
            b.positions.insert(b.positions.end(), {c[k].x, c[k].y, c[k].z});
            b.uvs.insert(b.uvs.end(), {kCornerUv[k][0], kCornerUv[k][1]});
            // The particle's four tint bytes are copied to each corner.
            b.colours.insert(b.colours.end(), p.billboard.tint, p.billboard.tint + 4);
        }
        b.textures.push_back(p.billboard.texture_handle);
    }
    const int quads = static_cast<int>(b.textures.size());
    if (quads == 0) return 0;
    b.order.resize(size_t(quads));
    for (int i = 0; i < quads; ++i) b.order[size_t(i)] = i;
    // Stable, so within one texture the quads keep particle order: textures {7, 3, 7} give order
    // {1, 0, 2}.
    std::stable_sort(b.order.begin(), b.order.end(),
                     [&](int x, int y) { return b.textures[size_t(x)] < b.textures[size_t(y)]; });

    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_ENABLE_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    // Modulate multiplies the texture by each corner's tint, so the tint's alpha drives the blend.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, b.positions.data());
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, b.colours.data());
    glTexCoordPointer(2, GL_FLOAT, 0, b.uvs.data());
    // One draw per texture: the quads of a texture are contiguous in
    // `order`, drawn by index.
    static std::vector<uint32_t> indices;
    for (int first = 0; first < quads;) {
        uint32_t tex = b.textures[size_t(b.order[size_t(first)])];
        int last = first;
        indices.clear();
        while (last < quads && b.textures[size_t(b.order[size_t(last)])] == tex) {
            // Quad 2 gives q = 8 and indices 8, 9, 10, 8, 10, 11: two triangles covering the
            // square.
            uint32_t q = static_cast<uint32_t>(b.order[size_t(last)]) * 4;
            indices.insert(indices.end(), {q, q + 1, q + 2, q, q + 2, q + 3});
            ++last;
        }
        // Texture 0 draws plain tinted squares.
        if (tex) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, tex);
        } else {
            glDisable(GL_TEXTURE_2D);
        }
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT,
                       indices.data());
        first = last;
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // The pushed bits do not hold the texture binding, so it is cleared here by hand.
    glBindTexture(GL_TEXTURE_2D, 0);
    glPopAttrib();
    return quads;
}

void free_roost_drawing() { batch = RoostBatch{}; }

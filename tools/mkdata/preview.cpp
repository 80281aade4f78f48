// Inspection pictures (only with --preview): the default bike and rider
// drawn from their generated ".km" text by a tiny flat-shading rasteriser,
// seen from the side, the front and above.
#include <algorithm>
#include <cmath>
#include <limits>

#include "mkdata.h"
#include "preview.h"
#include "formats/km.h"

namespace {

// One triangle in model space, with the flat colour it is drawn in on the 0..255 scale of
// PreviewPart::colours.
struct Tri {
    Vec3 p[3];
    Vec3 colour;
};

// Projects the triangle for one view (0 the right side, 1 the front, 2 above), shades it once for
// its facing, then fills each pixel whose centre lies inside it and is nearer than what `depth`
// holds there. A smaller depth value is nearer. All three views write into the same image and the
// same depth buffer, each at its own offset.
void rasterise(Image& im, std::vector<float>& depth, const Tri& t, int view, float scale, float ox, float oy) {
    auto project = [&](Vec3 p, float& sx, float& sy, float& d) {
        if (view == 0) sx = ox + p.z * scale, sy = oy - p.y * scale, d = -p.x;        // from +x (right side)
        else if (view == 1) sx = ox + p.x * scale, sy = oy - p.y * scale, d = p.z;    // from the front (-z)
        else sx = ox + p.z * scale, sy = oy + p.x * scale, d = -p.y;                  // from above
    };
    float x[3], y[3], d[3];
    for (int i = 0; i < 3; ++i) project(t.p[i], x[i], y[i], d[i]);
    // The normal follows the winding, but the fabs below lights both faces alike. `lit` runs from
    // 0.35 when the face is edge-on to the light direction up to 1.0 when it faces it squarely.
    Vec3 n = normalize(cross(t.p[1] - t.p[0], t.p[2] - t.p[0]));
    Vec3 eye = view == 0 ? Vec3{1, 0, 0} : (view == 1 ? Vec3{0, 0, -1} : Vec3{0, 1, 0});
    float lit = 0.35f + 0.65f * std::fabs(dot(n, normalize(eye + Vec3{0.3f, 0.5f, -0.2f})));
    // Bounding box in whole pixels, clamped to the picture. A triangle wholly off the picture
    // gives x0 > x1 or y0 > y1, and the loops do nothing.
    int x0 = std::max(0, static_cast<int>(std::floor(std::min({x[0], x[1], x[2]}))));
    int x1 = std::min(im.width - 1, static_cast<int>(std::ceil(std::max({x[0], x[1], x[2]}))));
    int y0 = std::max(0, static_cast<int>(std::floor(std::min({y[0], y[1], y[2]}))));
    int y1 = std::min(im.height - 1, static_cast<int>(std::ceil(std::max({y[0], y[1], y[2]}))));
    // Twice the signed screen area. Near zero means the triangle is seen edge-on; returning here
    // also keeps the weights below from dividing by zero.
    float area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (std::fabs(area) < 1e-6f) return;
    for (int py = y0; py <= y1; ++py)
        for (int px = x0; px <= x1; ++px) {
            float cx = px + 0.5f, cy = py + 0.5f;
            // Dividing by the signed area makes the weights come out non-negative inside the
            // triangle for either winding.
            float w0 = ((x[1] - cx) * (y[2] - cy) - (x[2] - cx) * (y[1] - cy)) / area;
            float w1 = ((x[2] - cx) * (y[0] - cy) - (x[0] - cx) * (y[2] - cy)) / area;
            float w2 = 1 - w0 - w1;
            if (w0 < 0 || w1 < 0 || w2 < 0) continue;
            float z = w0 * d[0] + w1 * d[1] + w2 * d[2];
            size_t k = static_cast<size_t>(py) * im.width + px;
            // Only a strictly nearer value wins, so on a tie the triangle drawn first stays.
            if (z >= depth[k]) continue;
            depth[k] = z;
            uint8_t* p = pixel_at(im, px, py);
            p[0] = static_cast<uint8_t>(std::min(255.0f, t.colour.x * lit));
            p[1] = static_cast<uint8_t>(std::min(255.0f, t.colour.y * lit));
            p[2] = static_cast<uint8_t>(std::min(255.0f, t.colour.z * lit));
        }
}

}  // namespace

// Does nothing unless a preview output is set. A part whose ".km" text fails to parse is skipped
// without a message. Mesh mi takes colour mi, or the part's last colour when it has fewer colours
// than meshes.
void preview_models(Output& out, const std::string& name, const std::vector<PreviewPart>& parts) {
    if (out.preview.empty()) return;
    std::vector<Tri> tris;
    for (const PreviewPart& part : parts) {
        KmModel m;
        std::string error;
        if (!parse_km(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(part.km.data()), part.km.size()), "",
                      m, error))
            continue;
        for (size_t mi = 0; mi < m.meshes.size(); ++mi) {
            const KmMesh& mesh = m.meshes[mi];
            Vec3 c = part.colours[std::min(mi, part.colours.size() - 1)];
            // Reads only whole triples of indices; any one or two left over are ignored.
            for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
                Tri tri;
                for (int k = 0; k < 3; ++k) {
                    // An index counts vertices, and positions hold x, y, z flat, so vertex 5
                    // starts at position 15.
                    size_t v = static_cast<size_t>(mesh.triangles[t + k]) * 3;
                    tri.p[k] = {mesh.positions[v], mesh.positions[v + 1], mesh.positions[v + 2]};
                }
                tri.colour = c;
                tris.push_back(tri);
            }
        }
    }
    const int w = 1200, h = 520;
    Image im = make_image(w, h, 3);
    std::fill(im.pixels.begin(), im.pixels.end(), 235);
    // Every pixel starts at the largest float, so the first triangle that covers it always wins.
    std::vector<float> depth(static_cast<size_t>(w) * h, std::numeric_limits<float>::max());
    const float scale = 70;
    // Side view at the left and front view from x 700, both with the origin near the bottom so +y
    // draws upward; the top view is at half scale near the top right.
    for (const Tri& t : tris) rasterise(im, depth, t, 0, scale, 40, 470);
    for (const Tri& t : tris) rasterise(im, depth, t, 1, scale, 700, 470);
    for (const Tri& t : tris) rasterise(im, depth, t, 2, scale * 0.5f, 850, 110);
    write_preview_png(out, name, im);
}

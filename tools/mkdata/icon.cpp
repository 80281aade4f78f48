// The game's icon for desktop menus: a dirt bike cresting a brown hill
// under an evening sky, on a rounded square. Drawn from shapes in unit
// coordinates and supersampled, so every size is sharp and the same picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "mkdata.h"

namespace {

struct Rgba {
    double r, g, b, a;
};

double distance_to_segment(double x, double y, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

// The picture at one point of the unit square (y down).
Rgba icon_colour(double x, double y) {
    // Rounded square: everything outside is clear.
    const double inset = 0.04, radius = 0.18;
    const double qx = std::max(std::abs(x - 0.5) - (0.5 - inset - radius), 0.0);
    const double qy = std::max(std::abs(y - 0.5) - (0.5 - inset - radius), 0.0);
    if (std::hypot(qx, qy) > radius) return {0, 0, 0, 0};

    // Sky: deep blue at the top fading to orange at the horizon.
    const double s = std::clamp(y / 0.7, 0.0, 1.0);
    Rgba c{0.10 + 0.85 * s, 0.18 + 0.45 * s, 0.45 - 0.25 * s, 1};

    // The hill, with a darker rut along its crest.
    const double hill = 0.72 - 0.16 * std::exp(-std::pow((x - 0.42) / 0.28, 2));
    if (y > hill) c = {0.42, 0.26, 0.13, 1};
    if (std::abs(y - hill - 0.035) < 0.012) c = {0.28, 0.16, 0.08, 1};

    // The bike: two wheels, a frame and a rider's back, leaning into the jump.
    const double rear_x = 0.30, rear_y = 0.52, front_x = 0.68, front_y = 0.44, wheel = 0.11;
    for (auto [wx, wy] : {std::pair{rear_x, rear_y}, std::pair{front_x, front_y}}) {
        const double d = std::hypot(x - wx, y - wy);
        if (std::abs(d - wheel * 0.78) < wheel * 0.22) c = {0.08, 0.08, 0.08, 1};
        if (d < wheel * 0.18) c = {0.75, 0.75, 0.78, 1};
    }
    const Rgba orange{0.98, 0.48, 0.05, 1};
    if (distance_to_segment(x, y, rear_x, rear_y, 0.50, 0.38) < 0.035 ||
        distance_to_segment(x, y, 0.50, 0.38, front_x, front_y) < 0.03 ||
        distance_to_segment(x, y, 0.36, 0.36, 0.60, 0.33) < 0.04)
        c = orange;
    const Rgba white{0.95, 0.95, 0.95, 1};
    if (distance_to_segment(x, y, 0.45, 0.30, 0.52, 0.16) < 0.04) c = white;
    if (std::hypot(x - 0.55, y - 0.12) < 0.055) c = {0.85, 0.10, 0.10, 1};
    return c;
}

Image draw_icon(int size) {
    Image im = make_image(size, size, 4);
    const int n = 4;  // samples per pixel along each side
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            Rgba sum{0, 0, 0, 0};
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    Rgba c = icon_colour((x + (i + 0.5) / n) / size, (y + (j + 0.5) / n) / size);
                    sum.r += c.r * c.a;
                    sum.g += c.g * c.a;
                    sum.b += c.b * c.a;
                    sum.a += c.a;
                }
            uint8_t* p = pixel_at(im, x, y);
            const double a = sum.a / (n * n);
            auto channel = [&](double v) {
                return static_cast<uint8_t>(
                    std::lround(std::clamp(a > 0 ? v / sum.a : 0.0, 0.0, 1.0) * 255));
            };
            p[0] = channel(sum.r);
            p[1] = channel(sum.g);
            p[2] = channel(sum.b);
            p[3] = static_cast<uint8_t>(std::lround(a * 255));
        }
    return im;
}

}  // namespace

void make_icons(Output& out, const std::string& id) {
    for (int size : {64, 128, 256}) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "%dx%d/apps/", size, size);
        write_png(out, folder + id + ".png", draw_icon(size));
    }
}

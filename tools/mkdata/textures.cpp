// Every picture apart from the ground tiles: bike graphics in each make's
// colours with extra skins, wheels, riding gear and helmets, the sky, roost,
// scenery and flaggers, the starting gate, the heads-up display and the font.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mkdata.h"
#include "model_layout.h"
#include "sim/catalogue.h"
#include "text.h"
#include "track/scenery.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Channels are plain ints, so mixes and grain may leave 0..255; put clamps them.
struct Rgb {
    int r, g, b;
};

// Linear blend rounded per channel: t 0 gives a, t 1 gives b, and t beyond 1 runs past b. Black to
// white at 0.5 gives 128.
Rgb mix(Rgb a, Rgb b, double t) {
    return {static_cast<int>(std::lround(a.r + (b.r - a.r) * t)), static_cast<int>(std::lround(a.g + (b.g - a.g) * t)),
            static_cast<int>(std::lround(a.b + (b.b - a.b) * t))};
}

// Writes off the picture are ignored. Alpha is written only in 4-channel pictures and defaults to
// opaque.
void put(Image& im, int x, int y, Rgb c, int a = 255) {
    if (x < 0 || y < 0 || x >= im.width || y >= im.height) return;
    uint8_t* p = pixel_at(im, x, y);
    p[0] = static_cast<uint8_t>(std::clamp(c.r, 0, 255));
    p[1] = static_cast<uint8_t>(std::clamp(c.g, 0, 255));
    p[2] = static_cast<uint8_t>(std::clamp(c.b, 0, 255));
    if (im.channels == 4) p[3] = static_cast<uint8_t>(std::clamp(a, 0, 255));
}

// Fills a texture region (see model_layout.h) with a colour, lightly grained.
template <typename Paint>
void fill_region(Image& im, UvRect r, Paint paint) {
    // The rectangle is widened by kInset on every side before turning into pixels (floor at the
    // start, ceil at the end). u and v run 0..1 across the widened pixel span, not the bare
    // rectangle.
    int x0 = static_cast<int>(std::floor((r.u0 - kInset) * im.width)), x1 = static_cast<int>(std::ceil((r.u1 + kInset) * im.width));
    int y0 = static_cast<int>(std::floor((r.top - kInset) * im.height)),
        y1 = static_cast<int>(std::ceil((r.bottom + kInset) * im.height));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            double u = (x - x0 + 0.5) / (x1 - x0), v = (y - y0 + 0.5) / (y1 - y0);
            put(im, x, y, paint(u, v));
        }
}

// One offset in -amount..amount is added to all three channels, so brightness jitters without a
// change of hue. Each call draws once from the generator, so the order of the fills fixes the
// pattern.
Rgb grain(Rgb c, std::mt19937& rng, int amount) {
    int d = static_cast<int>(rng() % (2 * amount + 1)) - amount;
    return {c.r + d, c.g + d, c.b + d};
}

// ---------------------------------------------------------------------------
// Bikes

Rgb make_colour(const std::string& stem) {
    // "sx" anywhere in the stem is checked first, so it wins over any prefix that follows.
    if (stem.find("sx") != std::string::npos) return {240, 110, 20};  // orange
    if (stem.rfind("kx", 0) == 0 || stem.rfind("rs50kx", 0) == 0) return {60, 190, 40};
    if (stem.rfind("rm", 0) == 0 || stem.rfind("rs50rm", 0) == 0) return {245, 215, 30};
    if (stem.rfind("yz", 0) == 0 || stem.rfind("rs50yz", 0) == 0) return {30, 70, 200};
    return {215, 30, 30};  // red
}

// Each skin has its own seed, so the same arguments always give the same picture. The plastic
// lightens by up to 12% toward white at the top rows (v 0).
Image bike_texture(Rgb plastic, Rgb graphic, uint32_t seed) {
    Image im = make_image(256, 256, 3);
    std::mt19937 rng(seed);
    fill_region(im, kBikePlastic, [&](double u, double v) { return grain(mix(plastic, {255, 255, 255}, 0.12 * (1 - v) + 0.0 * u), rng, 3); });
    fill_region(im, kBikeGraphics, [&](double u, double v) {
        // Diagonal bands: each band's first 22% is white, the next 10% near-black, and the rest
        // the graphic colour. At u 0.1, v 0 the band is at 0.3, so the pixel is dark.
        double stripe = std::fmod(u * 3 + v * 1.5, 1.0);
        Rgb c = stripe < 0.22 ? Rgb{245, 245, 245} : (stripe < 0.32 ? Rgb{20, 20, 24} : graphic);
        return grain(c, rng, 3);
    });
    fill_region(im, kBikeFrame, [&](double, double v) { return grain(mix({200, 200, 205}, {150, 150, 158}, v), rng, 4); });
    fill_region(im, kBikeBlack, [&](double, double) { return grain({26, 26, 30}, rng, 5); });
    fill_region(im, kBikeEngine, [&](double, double v) {
        // Twelve fins down the region, each light for the first 30% of its band.
        bool fin = std::fmod(v * 12, 1.0) < 0.3;
        return grain(fin ? Rgb{110, 110, 116} : Rgb{70, 70, 76}, rng, 4);
    });
    fill_region(im, kBikeChrome, [&](double u, double) {
        // One full sine across u between dark and bright grey, with no grain.
        double s = 0.5 + 0.5 * std::sin(u * kPi * 2);
        return mix({150, 150, 158}, {245, 245, 250}, s);
    });
    return im;
}

Image wheel_texture(Rgb rim, uint32_t seed) {
    Image im = make_image(128, 128, 3);
    std::mt19937 rng(seed);
    fill_region(im, kWheelTyre, [&](double u, double v) {
        // Knobs sit in 16 columns, each 45% wide, and 8 rows down. Every other half-column is
        // shifted half a row to stagger the tread. knob_height uses the same test, so the bumps in
        // the normal map line up with the painted knobs.
        bool knob = std::fmod(u * 16, 1.0) < 0.45 && std::fmod(v * 8 + (std::fmod(u * 8, 1.0) < 0.5 ? 0.5 : 0), 1.0) < 0.5;
        return grain(knob ? Rgb{48, 48, 50} : Rgb{22, 22, 24}, rng, 3);
    });
    fill_region(im, kWheelRim, [&](double, double v) { return mix(rim, {255, 255, 255}, 0.25 * (1 - v)); });
    fill_region(im, kWheelHub, [&](double, double v) { return mix({180, 180, 185}, {110, 110, 118}, v); });
    return im;
}

Image rider_texture(Rgb jersey, Rgb accent, Rgb pants, uint32_t seed) {
    Image im = make_image(256, 256, 3);
    std::mt19937 rng(seed);
    fill_region(im, kRiderJersey, [&](double u, double v) {
        // An accent stripe runs down the middle 30% of the jersey, and the bottom 15% is dark
        // cuffs.
        Rgb c = (u > 0.35 && u < 0.65) ? accent : jersey;
        if (v > 0.85) c = {30, 30, 34};  // cuffs
        return grain(c, rng, 4);
    });
    fill_region(im, kRiderPants, [&](double u, double v) {
        Rgb c = (v > 0.4 && v < 0.55) ? accent : pants;
        // An accent band runs across rows 0.4..0.55, with a white strip down the first 8% of u.
        return grain(u < 0.08 ? Rgb{240, 240, 240} : c, rng, 4);
    });
    fill_region(im, kRiderGear, [&](double, double v) {
        Rgb c = v < 0.3 ? Rgb{235, 235, 235} : (v < 0.4 ? accent : Rgb{60, 60, 66});
        return grain(c, rng, 3);
    });
    // Flat accent with no grain, painted last so it covers anything drawn earlier in that region.
    fill_region(im, region(0.5f, 0.5f, 1, 1), [&](double, double) { return accent; });
    return im;
}

// Uses no random grain. The stripe colour runs in a centre band (|u - 0.5| < 0.05) and in one band
// each side (0.16..0.2 from the centre), all lightened toward the top.
Image helmet_texture(Rgb shell, Rgb stripe, Rgb lens) {
    Image im = make_image(256, 256, 3);
    fill_region(im, kHelmetShell, [&](double u, double v) {
        double d = std::fabs(u - 0.5);
        Rgb c = (d < 0.05 || (d > 0.16 && d < 0.2)) ? stripe : shell;
        return mix(c, {255, 255, 255}, 0.15 * (1 - v));
    });
    fill_region(im, kHelmetGoggles, [&](double u, double) {
        return (u > 0.2 && u < 0.8) ? lens : Rgb{30, 30, 34};
    });
    return im;
}

// ---------------------------------------------------------------------------
// Sky

Rgb sky_at(double up) {  // up: 0 horizon .. 1 zenith
    // The 0.6 power moves the colour away from the haze quickly: halfway up (0.5) is already about
    // 66% of the way to the blue.
    Rgb haze{205, 218, 232}, blue{70, 120, 200};
    return mix(haze, blue, std::pow(std::clamp(up, 0.0, 1.0), 0.6));
}

double cloud(const ValueNoise& n, double u, double v) {
    // Whole-number octaves keep the field periodic.
    double c = 0.6 * sample_noise(n, u, v) + 0.3 * sample_noise(n, u * 2, v * 2.1) + 0.1 * sample_noise(n, u * 4, v * 4.3);
    // The three octave weights sum to 1. Values up to 0.1 give clear sky, and 0.6 or more give
    // full cloud.
    return smoothstep01((c - 0.1) / 0.5);
}

// A side of the sky box: the zenith at the top row, the horizon at the bottom.
// The four sides share one cloud field whose period is the four widths, so
// the clouds run on across the seams.
Image sky_side(int face) {
    Image im = make_image(256, 256, 3);
    // Across the four sides u runs 0..16, the same 16 that make_noise is given.
    ValueNoise n = make_noise(700, 16);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            double up = 1 - (y + 0.5) / 256;
            // There are no clouds in the lowest band (up < 0.05). They fade in over the next 0.3
            // and are capped at 80% toward white.
            double c = cloud(n, (face * 256 + x) / 64.0, y / 20.0) * smoothstep01((up - 0.05) / 0.3) * 0.8;
            put(im, x, y, mix(sky_at(up), {250, 250, 252}, c));
        }
    return im;
}

// `up` is 1 at the centre and falls to 0 at the edges by the larger of |dx| and |dy|. The clouds
// come from a noise field of their own, at 70% strength.
Image sky_up() {
    Image im = make_image(256, 256, 3);
    ValueNoise n = make_noise(777, 16);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            double dx = (x - 127.5) / 128, dy = (y - 127.5) / 128;
            double up = 1 - std::min(1.0, std::max(std::fabs(dx), std::fabs(dy)));
            double c = cloud(n, x / 32.0, y / 32.0) * 0.7;
            put(im, x, y, mix(sky_at(up), {250, 250, 252}, c));
        }
    return im;
}

// Polar projection for reflections: the zenith in the middle, the horizon at
// a quarter of the width from it, the ground beyond.
Image sky_env() {
    Image im = make_image(128, 128, 3);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            double dx = (x + 0.5) / 128 - 0.5, dy = (y + 0.5) / 128 - 0.5;
            // r is measured in picture widths from the centre, so r 0.25 gives an angle of pi/2,
            // the horizon. Beyond it the ground browns darken over one radian; the corners reach
            // about 4.4 radians.
            double r = std::sqrt(dx * dx + dy * dy);  // = angle from up / (2 pi)
            double angle = r * 2 * kPi;
            Rgb c = angle < kPi / 2 ? sky_at(1 - angle / (kPi / 2)) : mix({120, 100, 70}, {70, 60, 45}, std::min(1.0, (angle - kPi / 2) / 1.0));
            put(im, x, y, c);
        }
    return im;
}

// ---------------------------------------------------------------------------
// Scenery, roost, flaggers, gate

Image roost_texture() {
    // A soft white disc. Alpha falls as the square of (1 - distance) and is speckled to 75..100%
    // by the fixed seed 42; it is 0 beyond the disc's edge.
    Image im = make_image(32, 32, 4);
    std::mt19937 rng(42);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            double dx = (x - 15.5) / 16, dy = (y - 15.5) / 16;
            double a = std::max(0.0, 1 - std::sqrt(dx * dx + dy * dy));
            a = a * a * (0.75 + 0.25 * uniform01(rng));
            put(im, x, y, {255, 255, 255}, static_cast<int>(a * 255));
        }
    return im;
}

Image tree_texture() {
    Image im = make_image(64, 128, 4);
    ValueNoise n = make_noise(55, 8);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 64; ++x) {
            double u = (x + 0.5) / 64 - 0.5, v = (y + 0.5) / 128;
            // Crown: a rounded cone; trunk below it.
            double width = 0.46 * std::sin(std::min(1.0, v / 0.8) * kPi * 0.9);
            double leafy = sample_noise(n, x / 6.0, y / 6.0);
            // The crown is tested first, so in the rows where crown and trunk overlap (0.7..0.8)
            // leaves cover the trunk. Every other pixel is transparent.
            if (v < 0.8 && std::fabs(u) < width + 0.05 * leafy)
                put(im, x, y, mix({40, 85, 35}, {85, 130, 55}, 0.5 + 0.5 * leafy - u * 0.5));
            else if (v >= 0.7 && std::fabs(u) < 0.05)
                put(im, x, y, {90, 65, 40});
            else
                put(im, x, y, {40, 85, 35}, 0);
        }
    return im;
}

Image bush_texture() {
    Image im = make_image(64, 64, 4);
    ValueNoise n = make_noise(56, 8);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // u runs -1..1 across and v 0..1 down. The bush is a noise-edged half-ellipse standing
            // on the bottom row, opaque inside and transparent outside.
            double u = (x + 0.5) / 32 - 1, v = (y + 0.5) / 64;
            double leafy = sample_noise(n, x / 5.0, y / 5.0);
            double inside = u * u + (1 - v) * (1 - v) * 1.2 < 0.85 + 0.15 * leafy;
            put(im, x, y, mix({50, 95, 40}, {95, 140, 60}, 0.5 + 0.5 * leafy), inside ? 255 : 0);
        }
    return im;
}

Image banner_texture(TextFace& bold) {
    Image im = make_image(128, 32, 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 128; ++x) put(im, x, y, {255, 255, 255}, 255);
    const uint8_t ink[4] = {30, 30, 30, 255};
    draw_text_centred(im, bold, 22, 64, 24, "RUTLINE", ink);
    return im;
}

// Vertical stripes: x * stripes / 64 is the stripe index, odd indices take `a` and even ones `b`,
// so 4 stripes are 16 pixels each. The grain seed is the stripe count.
Image block_texture(Rgb a, Rgb b, int stripes) {
    Image im = make_image(64, 64, 3);
    std::mt19937 rng(stripes);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) put(im, x, y, grain((x * stripes / 64) % 2 ? a : b, rng, 6));
    return im;
}

Image straw_texture() {
    Image im = make_image(64, 64, 3);
    std::mt19937 rng(77);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Two-pixel dark twine bands at columns 0..1 and 32..33. The straw between them is
            // grained heavily (±22).
            bool twine = (x % 32) < 2;
            put(im, x, y, twine ? Rgb{90, 70, 40} : grain({215, 185, 110}, rng, 22));
        }
    return im;
}

// Flaggers and boards: a figure on a transparent ground, in a 64 x 128
// picture whose bottom row stands on the ground.
struct Figure {
    Image im = make_image(64, 128, 4);
    // Fills the half-open box, x0..x1-1 by y0..y1-1.
    void rect(int x0, int y0, int x1, int y1, Rgb c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) put(im, x, y, c);
    }
    // Fills every pixel within r of the centre, edge included.
    void disc(int cx, int cy, int r, Rgb c) {
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) put(im, x, y, c);
    }
    // Legs run from row 86 down to the bottom row, the torso spans rows 50..87, and the head is a
    // disc of radius 7 at (32, 42).
    void person(Rgb shirt) {
        rect(24, 86, 31, 128, {40, 40, 60});
        rect(33, 86, 40, 128, {40, 40, 60});
        rect(22, 50, 42, 88, shirt);
        disc(32, 42, 7, {225, 180, 150});
    }
};

Image flag_figure(Rgb shirt, int pose, Rgb flag, bool checker = false) {
    Figure f;
    f.person(shirt);
    // The pole stands just right of the torso; pose 0 hangs the flag low, and any other pose
    // raises it above the head.
    if (pose == 0) {  // flag held down at the side
        f.rect(42, 60, 46, 100, {120, 100, 80});
        f.rect(46, 84, 60, 100, flag);
    } else {  // flag raised
        f.rect(42, 14, 46, 60, {120, 100, 80});
        for (int y = 14; y < 34; ++y)
            for (int x = 46; x < 64; ++x) {
                Rgb c = flag;
                // Four-pixel checks counted from the flag's top-left corner.
                if (checker) c = (((x - 46) / 4 + (y - 14) / 4) % 2) ? Rgb{20, 20, 20} : Rgb{245, 245, 245};
                put(f.im, x, y, c);
            }
    }
    return f.im;
}

// Walking first clears rows 86 to the bottom to transparent and redraws the legs further apart.
// Sideways draws only a thin upright strip and ignores `text`. With no text and not sideways, the
// figure holds no board.
Image board_figure(TextFace& bold, const char* text, bool sideways, bool walking) {
    Figure f;
    f.person({230, 230, 230});
    if (walking) {
        for (int y = 86; y < 128; ++y)
            for (int x = 0; x < 64; ++x) put(f.im, x, y, {0, 0, 0}, 0);
        f.rect(20, 86, 27, 128, {40, 40, 60});
        f.rect(37, 86, 44, 128, {40, 40, 60});
    }
    if (sideways) {
        f.rect(30, 8, 34, 50, {240, 240, 240});
    } else if (text) {
        f.rect(8, 6, 56, 40, {245, 245, 245});
        const uint8_t ink[4] = {200, 20, 20, 255};
        draw_text_centred(f.im, bold, 22, 32, 32, text, ink);
    }
    return f.im;
}

// A yellow strip on the top 6 rows, mesh lines every 8 pixels down to row 47, and a dark base on
// the last 16 rows.
Image gate_texture() {
    Image im = make_image(64, 64, 3);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            bool mesh = (x % 8) < 1 || (y % 8) < 1;
            Rgb c = y >= 48 ? Rgb{60, 60, 66} : (mesh ? Rgb{120, 120, 128} : Rgb{190, 190, 196});
            if (y < 6) c = {230, 200, 30};
            put(im, x, y, c);
        }
    return im;
}

// ---------------------------------------------------------------------------
// Heads-up display

// Tachometer dial: 0 rpm 135 degrees left of up, 16000 rpm 135 degrees right,
// straight up at 8000; red from 12000.
Image tach_texture(TextFace& face, TextFace& bold) {
    const int s = 256;
    Image im = make_image(s, s, 4);
    const double c = (s - 1) / 2.0;
    for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x) {
            double r = std::hypot(x - c, y - c) / (s / 2.0);
            if (r > 1) continue;
            Rgb col = r > 0.95 ? Rgb{200, 200, 205} : mix({30, 30, 36}, {12, 12, 16}, r);
            // Only the outermost pixel of the disc ramps its alpha: (1 - r) * 128 reaches 1 within
            // one pixel of the edge.
            double edge = std::clamp((1 - r) * s / 2, 0.0, 1.0);
            put(im, x, y, col, static_cast<int>(255 * edge));
        }
    // 0.000046875 turns per rpm is 0.75 of a turn over 16000, less 0.375. So 0 gives -135 degrees,
    // 8000 gives 0 and 16000 gives +135. x uses sin and y uses -cos, so angles run clockwise from
    // straight up.
    auto angle_of = [](double rpm) { return (rpm * 0.000046875 - 0.375) * 2 * kPi; };
    // Red zone arc.
    for (double rpm = 12000; rpm <= 16000; rpm += 10) {
        double a = angle_of(rpm);
        for (double rr = 0.8; rr < 0.9; rr += 0.004)
            put(im, static_cast<int>(c + std::sin(a) * rr * s / 2), static_cast<int>(c - std::cos(a) * rr * s / 2),
                {210, 30, 30});
    }
    // 33 ticks, one every 500 rpm. The half-thousand ticks start further out (0.84), and each tick
    // is made 3 pixels wide by steps across its direction.
    for (int k = 0; k <= 32; ++k) {
        double rpm = k * 500.0, a = angle_of(rpm);
        double inner = k % 2 ? 0.84 : 0.78;
        for (double rr = inner; rr < 0.92; rr += 0.003)
            for (double w = -1; w <= 1; w += 0.5)
                put(im, static_cast<int>(c + std::sin(a) * rr * s / 2 + std::cos(a) * w),
                    static_cast<int>(c - std::cos(a) * rr * s / 2 + std::sin(a) * w), {240, 240, 240});
        // A label every 2000 rpm shows k / 2 thousands: k 8 is 4000 rpm and reads "4". Labels sit
        // at radius 0.64, with the baseline 7 pixels lower so the digits sit about on that radius.
        if (k % 4 == 0) {
            const uint8_t ink[4] = {240, 240, 240, 255};
            double tx = c + std::sin(a) * 0.64 * s / 2, ty = c - std::cos(a) * 0.64 * s / 2;
            draw_text_centred(im, bold, 20, tx, ty + 7, std::to_string(k / 2), ink);
        }
    }
    const uint8_t grey[4] = {170, 170, 170, 255};
    draw_text_centred(im, face, 14, c, c + 62, "x1000 rpm", grey);
    return im;
}

// Gear pictures: gear index g in column g mod 3, row g div 3 (top row first).
Image shifter_texture(TextFace& bold) {
    const int cell = 64;
    Image im = make_image(cell * 3, cell * 3, 4);
    // Only the first six cells are drawn; the three empty labels leave the bottom row of cells
    // untouched.
    const char* labels[9] = {"1", "2", "3", "4", "5", "6", "", "", ""};
    for (int g = 0; g < 9; ++g) {
        int cx = (g % 3) * cell, cy = (g / 3) * cell;
        if (!*labels[g]) continue;
        // A translucent (alpha 200) dark square inset 6 pixels in the cell, with the digit's
        // baseline 15 pixels below the cell centre.
        for (int y = 6; y < cell - 6; ++y)
            for (int x = 6; x < cell - 6; ++x) put(im, cx + x, cy + y, {20, 20, 26}, 200);
        const uint8_t ink[4] = {255, 210, 40, 255};
        draw_text_centred(im, bold, 40, cx + cell / 2.0, cy + cell / 2.0 + 15, labels[g], ink);
    }
    return im;
}

// The pit board: only rows 0.1875 .. 0.875 of the picture are shown.
Image pitboard_texture() {
    const int s = 256;
    Image im = make_image(s, s, 4);
    // Rows 48..223 for a 256-pixel picture. Rows outside them are never written.
    int y0 = static_cast<int>(0.1875 * s), y1 = static_cast<int>(0.875 * s);
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < s; ++x) {
            bool border = y < y0 + 6 || y >= y1 - 6 || x < 6 || x >= s - 6;
            put(im, x, y, border ? Rgb{220, 220, 225} : Rgb{24, 26, 30}, 235);
        }
    return im;
}

Image title_texture(TextFace& bold, TextFace& face) {
    Image im = make_image(512, 256, 4);
    ValueNoise n = make_noise(99, 8);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 512; ++x) {
            double v = y / 255.0;
            Rgb c = mix({40, 70, 130}, {200, 140, 80}, v);
            // A rolling dirt hill with a rut across the bottom.
            double hill = 190 + 20 * std::sin(x / 60.0) + 8 * sample_noise(n, x / 40.0, 0.5);
            if (y > hill) c = mix({120, 85, 55}, {80, 55, 35}, (y - hill) / 60.0);
            put(im, x, y, c);
        }
    const uint8_t shadow[4] = {0, 0, 0, 160}, white[4] = {255, 255, 255, 255}, sub[4] = {255, 220, 120, 255};
    // A translucent black copy 3 pixels right and down is drawn first, then the white title over
    // it.
    draw_text_centred(im, bold, 96, 259, 139, "RUTLINE", shadow);
    draw_text_centred(im, bold, 96, 256, 136, "RUTLINE", white);
    draw_text_centred(im, face, 24, 256, 178, "dirt-bike racing", sub);
    return im;
}

// The font texture: 16 x 16 cells of 32 pixels for codes 0..255 (Latin-1),
// glyph coverage in alpha over white, baseline 25 pixels down each cell;
// "font.txt" gives every code's advance in pixels.
void write_font(Output& out, TextFace& face) {
    // Cell position follows the code: 65 is column 1, row 4, at pixel (32, 128). Codes below 32,
    // 127 and 128..159 are not drawn and get advance 0. Every code 0..255 still gets its own line
    // in the metrics.
    const int cell = 32, size = 24, baseline = 25;
    Image im = make_image(cell * 16, cell * 16, 4);
    // Sets only the colour channels to white; alpha is written only by the glyph pixels below.
    for (size_t i = 0; i < im.pixels.size(); i += 4) im.pixels[i] = im.pixels[i + 1] = im.pixels[i + 2] = 255;
    std::string metrics = strprintf("cell %d %d size %d baseline %d\n", cell, cell, size, baseline);
    GlyphPicture g;
    for (unsigned code = 0; code < 256; ++code) {
        int advance = 0;
        if (code >= 32 && code != 127 && (code < 128 || code >= 160) && render_glyph(face, size, code, g)) {
            advance = g.advance;
            int cx = static_cast<int>(code % 16) * cell, cy = static_cast<int>(code / 16) * cell;
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x) {
                    // Glyphs start 2 pixels in from the cell's left. Pixels falling outside the
                    // cell are dropped, so no glyph bleeds into a neighbouring cell.
                    int px = 2 + g.left + x, py = baseline - g.top + y;
                    if (px < 0 || py < 0 || px >= cell || py >= cell) continue;
                    pixel_at(im, cx + px, cy + py)[3] = g.alpha[static_cast<size_t>(y) * g.width + x];
                }
        }
        metrics += strprintf("%u %d\n", code, advance);
    }
    write_png(out, "font.png", im);
    write_text(out, "font.txt", metrics);
}

// Opens both faces when constructed. ok() is false if either one failed.
struct Faces {
    TextFacePtr regular = open_text_face(false);
    TextFacePtr bold = open_text_face(true);
    bool ok() const { return regular && bold; }
};

// ---------------------------------------------------------------------------
// Normal and specular maps for the shader path: one pair per texture layout
// (every skin of a bike shares its bike's layout), reached from each skin's
// "<skin>_norm.png" / "<skin>_spec.png" by a link file.

// A surface's relief and shine in one texture region: the height (in texels
// of the map) over the region's (u, v), and the specular colour and
// exponent; an exponent of 128 or more keeps the model's own shininess.
struct SurfaceLook {
    UvRect where;
    // Height in texels at a point of the region, with u and v on 0..1. It is sampled one texel
    // step either side of each pixel.
    double (*height)(double u, double v, const ValueNoise& n);
    int shine;        // specular grey 0..255
    // Stored in specular alpha as (e - 0.125) / 128 * 255; 128 or more stores 255.
    double exponent;  // 0.125 .. 128.125
};

double flat_height(double, double, const ValueNoise&) {
    return 0;
}
double peel_height(double u, double v, const ValueNoise& n) {
    return 1.2 * sample_noise(n, u * 24, v * 24);
}
double grain_height(double u, double v, const ValueNoise& n) {
    return 2.0 * sample_noise(n, u * 64 + 7, v * 64 + 3);
}
// Twelve bands down v, matching the twelve fins painted by bike_texture.
double fin_height(double, double v, const ValueNoise&) {
    return 3.0 * std::sin(std::fmod(v * 12, 1.0) * kPi);
}
double knob_height(double u, double v, const ValueNoise&) {
    bool knob = std::fmod(u * 16, 1.0) < 0.45 && std::fmod(v * 8 + (std::fmod(u * 8, 1.0) < 0.5 ? 0.5 : 0), 1.0) < 0.5;
    return knob ? 4.0 : 0.0;
}
double weave_height(double u, double v, const ValueNoise&) {
    // 48 ripples each way across the region.
    return 0.8 * std::sin(u * 2 * kPi * 48) * std::sin(v * 2 * kPi * 48);
}

// Normal map (rgb = (n + 1) / 2, z out of the surface, tangent x along u,
// bitangent y along v) and specular map (rgb the specular colour, alpha the
// exponent as (e - 0.125) / 128) of one layout.
void surface_maps(int size, const std::vector<SurfaceLook>& looks, uint32_t seed, Image& normal, Image& specular) {
    // The normal map starts flat everywhere, (128, 128, 255) being (0, 0, 1). Regions here are not
    // widened by kInset, unlike in fill_region.
    normal = make_image(size, size, 3);
    specular = make_image(size, size, 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) put(normal, x, y, {128, 128, 255});
    ValueNoise noise = make_noise(seed, 16);
    for (const SurfaceLook& look : looks) {
        const UvRect& r = look.where;
        int x0 = static_cast<int>(std::floor(r.u0 * size)), x1 = static_cast<int>(std::ceil(r.u1 * size));
        int y0 = static_cast<int>(std::floor(r.top * size)), y1 = static_cast<int>(std::ceil(r.bottom * size));
        // The max guards against a region less than a pixel wide or tall.
        const double du = 1.0 / std::max(x1 - x0, 1), dv = 1.0 / std::max(y1 - y0, 1);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                double u = (x - x0 + 0.5) * du, v = (y - y0 + 0.5) * dv;
                double hx = look.height(u + du, v, noise) - look.height(u - du, v, noise);
                double hy = look.height(u, v + dv, noise) - look.height(u, v - dv, noise);
                // The two samples lie two texels apart, so half their difference is the slope per
                // texel. Where the height steps by 4 between them, the normal is (-0.89, 0, 0.45),
                // stored as (13, 128, 185).
                double nx = -hx / 2, ny = -hy / 2, nz = 1, len = std::sqrt(nx * nx + ny * ny + nz * nz);
                auto code = [](double c) { return static_cast<int>(std::lround((c + 1) * 127.5)); };
                put(normal, x, y, {code(nx / len), code(ny / len), code(nz / len)});
                // An exponent of 40 gives (39.875 / 128) * 255, about 79.
                int alpha = look.exponent >= 128 ? 255 : static_cast<int>(std::lround((look.exponent - 0.125) / 128 * 255));
                put(specular, x, y, {look.shine, look.shine, look.shine}, alpha);
            }
    }
}

// The shared maps of a layout and a link per skin that uses them.
void write_surface_maps(Output& out, const std::string& shared, int size, const std::vector<SurfaceLook>& looks,
                        uint32_t seed, const std::vector<std::string>& skins) {
    Image normal, specular;
    surface_maps(size, looks, seed, normal, specular);
    write_png(out, shared + "_norm.png", normal);
    write_png(out, shared + "_spec.png", specular);
    // A skin named like the shared maps is skipped, since it already has the real pictures. Every
    // other skin gets a small "LINK @..." text in place of each picture.
    for (const std::string& skin : skins) {
        if (skin == shared) continue;
        write_text(out, skin + "_norm.png", "LINK @" + shared + "_norm.png\n");
        write_text(out, skin + "_spec.png", "LINK @" + shared + "_spec.png\n");
    }
}

// A function-local static, so the fonts are opened once, on first use, and shared by every later
// caller. If opening failed, ok() stays false for every later call.
Faces& faces() {
    static Faces f;
    return f;
}

}  // namespace

void make_bike_textures(Output& out) {
    const BikeModel* models = bike_models();
    for (int i = 0; i < kBikeModelCount; ++i) {
        // The catalogue's texture name with its first character dropped. The last four characters
        // (".png") are then cut off to make the stem.
        std::string name = models[i].files.bike_texture + 1;  // "<stem>.png"
        std::string stem = name.substr(0, name.size() - 4);
        Rgb colour = make_colour(stem);
        // Three skins per model: plastic in the make's colour, black plastic, and white plastic,
        // all with graphics in the make's colour. Seeds 100+i, 200+i and 300+i give each skin its
        // own grain.
        write_png(out, name, bike_texture(colour, colour, 100 + i));
        write_png(out, stem + "-black.png", bike_texture({28, 28, 32}, colour, 200 + i));
        write_png(out, stem + "-white.png", bike_texture({238, 238, 240}, colour, 300 + i));
    }
    // The surfaces the shader path lights: every bike skin shares one pair.
    std::vector<std::string> bike_skins;
    for (int i = 0; i < kBikeModelCount; ++i) {
        std::string name = models[i].files.bike_texture + 1;
        std::string stem = name.substr(0, name.size() - 4);
        bike_skins.insert(bike_skins.end(), {stem, stem + "-black", stem + "-white"});
    }
    // Chrome's exponent of 128 keeps the model's own shininess. Each table's seed differs, so each
    // layout gets its own noise.
    write_surface_maps(out, "bike", 256,
                       {{kBikePlastic, peel_height, 150, 40},
                        {kBikeGraphics, peel_height, 120, 24},
                        {kBikeFrame, flat_height, 180, 48},
                        {kBikeBlack, grain_height, 30, 8},
                        {kBikeEngine, fin_height, 100, 16},
                        {kBikeChrome, flat_height, 255, 128}},
                       41, bike_skins);
    write_surface_maps(out, "wheels", 128,
                       {{kWheelTyre, knob_height, 20, 4}, {kWheelRim, flat_height, 200, 64}, {kWheelHub, flat_height, 160, 48}},
                       42, {"wheels", "wheels-silver", "wheels-gold"});
    write_surface_maps(out, "rider_body", 256,
                       {{kRiderJersey, weave_height, 40, 6}, {kRiderPants, weave_height, 40, 6}, {kRiderGear, grain_height, 90, 20}},
                       43, {"rider_body", "rider_body-red", "rider_body-blue", "rider_body-black"});
    write_surface_maps(out, "rider_head", 256,
                       {{kHelmetShell, flat_height, 230, 128}, {kHelmetGoggles, flat_height, 255, 96}},
                       44, {"rider_head", "rider_head-red", "rider_head-blue", "rider_head-yellow"});
    write_png(out, "wheels.png", wheel_texture({30, 30, 34}, 1));
    write_png(out, "wheels-silver.png", wheel_texture({190, 190, 198}, 2));
    write_png(out, "wheels-gold.png", wheel_texture({210, 160, 40}, 3));
    write_png(out, "rider_body.png", rider_texture({240, 240, 240}, {200, 30, 30}, {40, 40, 46}, 11));
    write_png(out, "rider_body-red.png", rider_texture({200, 30, 30}, {245, 245, 245}, {200, 30, 30}, 12));
    write_png(out, "rider_body-blue.png", rider_texture({30, 70, 190}, {250, 200, 30}, {30, 40, 90}, 13));
    write_png(out, "rider_body-black.png", rider_texture({30, 30, 34}, {60, 200, 60}, {30, 30, 34}, 14));
    write_png(out, "rider_head.png", helmet_texture({245, 245, 245}, {200, 30, 30}, {230, 130, 30}));
    write_png(out, "rider_head-red.png", helmet_texture({200, 30, 30}, {245, 245, 245}, {120, 160, 230}));
    write_png(out, "rider_head-blue.png", helmet_texture({30, 70, 190}, {250, 200, 30}, {230, 130, 30}));
    write_png(out, "rider_head-yellow.png", helmet_texture({245, 210, 30}, {30, 30, 34}, {80, 80, 90}));
}

// A muddy puddle, laid on the courses as a decal: brown water fading out at
// a ragged edge, rings of ripples in its normal map (tangent space: along
// the picture's s in red, across it in green, up in blue, each (n + 1) / 2)
// and a wet shine in its specular map. A decal's maps are laid out as the
// ground tiles' are, so the specular map holds the strength in red and the
// exponent as (e - 0.125) / 128 in green.
void puddle_textures(Image& picture, Image& normal, Image& specular) {
    const int size = 64;
    picture = make_image(size, size, 4);
    normal = make_image(size, size, 3);
    specular = make_image(size, size, 3);
    const ValueNoise edge = make_noise(8100, 6);
    // Distance from the picture centre, 1 at the middle of an edge.
    auto radius = [&](double x, double y) {
        double u = (x + 0.5) / size * 2 - 1, v = (y + 0.5) / size * 2 - 1;
        return std::sqrt(u * u + v * v);
    };
    auto water = [&](double x, double y) {
        double ragged = 1 + 0.18 * sample_noise(edge, (x + 0.5) * 6 / size, (y + 0.5) * 6 / size);
        // Full water out to radius 0.72 and none from 0.92, before noise roughens that edge.
        return std::clamp((0.92 - radius(x, y) * ragged) / 0.2, 0.0, 1.0);
    };
    auto height = [&](double x, double y) {
        // Rings of sin(26 r) repeat about every 0.24 of the radius, roughly 7.7 pixels. They are
        // scaled by `water`, so they die out at the edge.
        return 0.8 * std::sin(radius(x, y) * 26) * water(x, y);
    };
    auto code = [](double c) { return static_cast<uint8_t>(std::lround((c + 1) * 127.5)); };
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double w = water(x, y);
            uint8_t* p = pixel_at(picture, x, y);
            // Full water darkens the mud by 25% and is 225/255 opaque.
            const double deep = 1 - 0.25 * w;
            p[0] = static_cast<uint8_t>(std::lround(88 * deep));
            p[1] = static_cast<uint8_t>(std::lround(66 * deep));
            p[2] = static_cast<uint8_t>(std::lround(44 * deep));
            p[3] = static_cast<uint8_t>(std::lround(225 * w));
            // Across the picture's s runs against its rows: green leans
            // with the height rising down the rows.
            const double hx = (height(x + 1, y) - height(x - 1, y)) / 2;
            const double hy = (height(x, y + 1) - height(x, y - 1)) / 2;
            const double len = std::sqrt(hx * hx + hy * hy + 1);
            uint8_t* n = pixel_at(normal, x, y);
            n[0] = code(-hx / len);
            n[1] = code(hy / len);
            n[2] = code(1 / len);
            uint8_t* s = pixel_at(specular, x, y);
            s[0] = static_cast<uint8_t>(std::lround(190 * w));
            // Exponent 40 encoded as 79, as surface_maps does.
            s[1] = static_cast<uint8_t>(std::lround((40 - 0.125) / 128 * 255));
            s[2] = 0;
        }
}

void make_misc_textures(Output& out) {
    Faces& f = faces();
    // Without both fonts this step marks the output failed and writes none of its pictures.
    if (!f.ok()) {
        out.failed = true;
        return;
    }
    Image white = make_image(8, 8, 3);
    std::fill(white.pixels.begin(), white.pixels.end(), 255);
    write_png(out, "colors/white.png", white);
    write_png(out, "roost.png", roost_texture());
    {
        Image picture, normal, specular;
        puddle_textures(picture, normal, specular);
        write_png(out, "puddle.png", picture);
        write_png(out, "puddle_tnorm.png", normal);
        write_png(out, "puddle_tspec.png", specular);
    }
    // The five sky pictures take their names from kDefaultSkyTextures with the first character
    // dropped: four sides, then the top as the fifth.
    for (int i = 0; i < 4; ++i) write_ppm(out, kDefaultSkyTextures[i] + 1, sky_side(i));
    write_ppm(out, kDefaultSkyTextures[4] + 1, sky_up());
    write_ppm(out, "sky-env.ppm", sky_env());
    write_ppm(out, "startgate.ppm", gate_texture());
    write_png(out, "scenery/tree.png", tree_texture());
    write_png(out, "scenery/bush.png", bush_texture());
    write_png(out, "scenery/banner.png", banner_texture(*f.bold));
    write_png(out, "scenery/tuffblock.png", block_texture({30, 80, 200}, {235, 235, 240}, 4));
    write_png(out, "scenery/marker.png", block_texture({250, 120, 20}, {250, 250, 250}, 2));
    write_png(out, "scenery/haybale.png", straw_texture());
    // Start flagger: board up, board turned, board away, walking off, gone.
    write_png(out, "flaggers/start_board.png", board_figure(*f.bold, "30", false, false));
    write_png(out, "flaggers/start_sideways.png", board_figure(*f.bold, nullptr, true, false));
    write_png(out, "flaggers/start_up.png", board_figure(*f.bold, nullptr, false, false));
    write_png(out, "flaggers/start_walk.png", board_figure(*f.bold, nullptr, false, true));
    // An 8 x 8 picture with nothing drawn on it.
    write_png(out, "flaggers/start_gone.png", make_image(8, 8, 4));
    // Lap board: racing, halfway, last lap, finish.
    write_png(out, "flaggers/lap_racing.png", flag_figure({40, 40, 40}, 1, {30, 170, 40}));
    write_png(out, "flaggers/lap_half.png", board_figure(*f.bold, "1/2", false, false));
    write_png(out, "flaggers/lap_last.png", flag_figure({40, 40, 40}, 1, {245, 245, 245}));
    write_png(out, "flaggers/lap_finish.png", flag_figure({40, 40, 40}, 1, {0, 0, 0}, true));
    // Corner marshals: flag down, yellow flag waved.
    write_png(out, "flaggers/warn_idle.png", flag_figure({240, 120, 20}, 0, {245, 210, 30}));
    write_png(out, "flaggers/warn_yellow.png", flag_figure({240, 120, 20}, 1, {245, 210, 30}));
}

void make_hud(Output& out) {
    Faces& f = faces();
    // Same check as make_misc_textures: missing fonts fail the output, and nothing is written.
    if (!f.ok()) {
        out.failed = true;
        return;
    }
    write_png(out, "tach.png", tach_texture(*f.regular, *f.bold));
    write_png(out, "shifter.png", shifter_texture(*f.bold));
    write_png(out, "pitboard.png", pitboard_texture());
    write_png(out, "title.png", title_texture(*f.bold, *f.regular));
}

void make_font(Output& out) {
    Faces& f = faces();
    // Same font check; the font texture is drawn from the regular face.
    if (!f.ok()) {
        out.failed = true;
        return;
    }
    write_font(out, *f.regular);
}

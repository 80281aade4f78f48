// Figures of a stretch of sound, for the headless tools and the tests: peak,
// rms, how much sits at the clamps, the fundamental, and each side's rms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The fundamental of a mono signal in Hz, from its autocorrelation: the
// shortest lag whose correlation comes within 10% of the best, between
// lowest_hz and highest_hz, over three of the longest periods in the
// middle of the signal. 0 when that is silent or too short.
double estimate_fundamental(std::span<const float> x, int rate, double lowest_hz = 10.0,
                            double highest_hz = 2000.0);

struct WaveFigures {
    double peak = 0;            // 0..1 of full scale
    double rms = 0;             // 0..1, all channels
    double clipped_share = 0;   // samples at either clamp
    double fundamental = 0;     // Hz, of the channels' mean
    double left_rms = 0, right_rms = 0;  // equal for mono
};
// Interleaved signed 16-bit samples; the clamps are +-127 x 256 (what the
// readback mixer writes at its limits) or beyond.
WaveFigures analyse_wave(std::span<const int16_t> samples, int channels, int rate);

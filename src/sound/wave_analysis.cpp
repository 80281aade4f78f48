/*
 * Reduces interleaved 16-bit audio to a few figures. analyse_wave scales each sample to -1..1 and
 * gathers the peak, the overall and per-side rms and the share of clamped samples. It also
 * averages the channels into a mono buffer. estimate_fundamental then searches that buffer for its
 * period by normalised autocorrelation.
 */
#include "sound/wave_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

double estimate_fundamental(std::span<const float> x, int rate, double lowest_hz, double highest_hz) {
    if (rate <= 0 || !(lowest_hz > 0) || !(highest_hz > lowest_hz)) return 0;
    // Lags are in samples: at 48000 Hz with the default 10..2000 Hz range, min_lag is 24 and
    // max_lag 4801.
    size_t min_lag = std::max<size_t>(2, size_t(rate / highest_hz));
    size_t max_lag = size_t(rate / lowest_hz) + 1;
    // Three of the longest periods are enough to see it; more only costs
    // time. They are taken from the middle, away from a start in silence.
    size_t n = std::min(x.size(), 3 * max_lag);
    x = x.subspan((x.size() - n) / 2, n);
    if (n < 2 * min_lag + 4) return 0;
    max_lag = std::min(max_lag, n / 2);
    double mean = 0;
    for (size_t i = 0; i < n; ++i) mean += x[i];
    mean /= double(n);
    std::vector<double> y(n);
    for (size_t i = 0; i < n; ++i) y[i] = x[i] - mean;
    size_t window = n - max_lag;
    double e0 = 0;
    for (size_t i = 0; i < window; ++i) e0 += y[i] * y[i];
    if (e0 <= 1e-12) return 0;
    std::vector<double> r(max_lag + 2, 0.0);
    double best = 0;
    // Runs one below min_lag and one past max_lag so that r holds the neighbours the parabola fit
    // reads at either end.
    for (size_t lag = min_lag - 1; lag <= max_lag + 1 && lag + window <= n; ++lag) {
        double s = 0, e1 = 0;
        for (size_t i = 0; i < window; ++i) {
            s += y[i] * y[i + lag];
            e1 += y[i + lag] * y[i + lag];
        }
        // Dividing by both windows' energy keeps r within -1..1, so the 0.2 and 0.9 thresholds do
        // not depend on loudness.
        r[lag] = e1 > 0 ? s / std::sqrt(e0 * e1) : 0;
        if (lag >= min_lag && lag <= max_lag) best = std::max(best, r[lag]);
    }
    if (best <= 0.2) return 0;
    for (size_t lag = min_lag; lag < max_lag && lag + 1 < r.size(); ++lag) {
        // The first local maximum within 10% of the best wins, so a period is preferred over its
        // multiples.
        if (r[lag] < 0.9 * best || r[lag] < r[lag - 1] || r[lag] < r[lag + 1]) continue;
        // A parabola through the peak and its neighbours places it between samples.
        double a = r[lag - 1], b = r[lag], c = r[lag + 1];
        double den = a - 2 * b + c;
        double shift = den != 0 ? 0.5 * (a - c) / den : 0;
        // Example: r of 0.8, 0.9 and 0.85 at lags 99..101 gives den -0.15 and shift 0.167, so
        // 48000 Hz yields 48000 / 100.167, about 479.2 Hz.
        return rate / (double(lag) + std::clamp(shift, -0.5, 0.5));
    }
    return 0;
}

WaveFigures analyse_wave(std::span<const int16_t> samples, int channels, int rate) {
    WaveFigures f;
    // A channel count below 1 is taken as mono, and samples past the last whole frame are ignored.
    channels = std::max(1, channels);
    size_t frames = samples.size() / size_t(channels);
    if (frames == 0) return f;
    double sum = 0, side[2] = {0, 0};
    size_t clipped = 0;
    std::vector<float> mono(frames);
    for (size_t i = 0; i < frames; ++i) {
        double m = 0;
        for (int c = 0; c < channels; ++c) {
            int s = samples[i * size_t(channels) + size_t(c)];
            double v = s / 32768.0;
            f.peak = std::max(f.peak, std::fabs(v));
            sum += v * v;
            side[std::min(c, 1)] += v * v;
            // 127 * 256 is 32512; a sample at or beyond it in either sign counts as clipped.
            if (std::abs(s) >= 127 * 256) ++clipped;
            m += v;
        }
        mono[i] = float(m / channels);
    }
    f.rms = std::sqrt(sum / double(frames * size_t(channels)));
    f.clipped_share = double(clipped) / double(frames * size_t(channels));
    f.left_rms = std::sqrt(side[0] / double(frames));
    f.right_rms = channels > 1 ? std::sqrt(side[1] / double(frames)) : f.left_rms;
    f.fundamental = estimate_fundamental(mono, rate);
    return f;
}

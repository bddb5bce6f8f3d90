// How clean a sine came through an audio path (the converters, the streaming engine).
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

// THD+N in dB: least-squares fit of a sine at the known frequency (with DC) over the samples
// from `skip` on; the residual's power relative to the fitted sine's power.
inline double ThdPlusNoiseDb(const std::vector<float>& y, double hz, double rate,
                             std::size_t skip) {
    double scc = 0, sss = 0, ssc = 0, sc = 0, ss = 0, n = 0, yc = 0, ys = 0, y1 = 0;
    for (std::size_t i = skip; i < y.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * hz * i / rate;
        const double c = std::cos(w), s = std::sin(w);
        scc += c * c, sss += s * s, ssc += s * c, sc += c, ss += s, n += 1;
        yc += y[i] * c, ys += y[i] * s, y1 += y[i];
    }
    // Solve the 3x3 normal equations [scc ssc sc; ssc sss ss; sc ss n] [a b d] = [yc ys y1].
    double m[3][4] = {{scc, ssc, sc, yc}, {ssc, sss, ss, ys}, {sc, ss, n, y1}};
    for (int col = 0; col < 3; ++col) {
        for (int row = col + 1; row < 3; ++row) {
            const double k = m[row][col] / m[col][col];
            for (int j = col; j < 4; ++j) {
                m[row][j] -= k * m[col][j];
            }
        }
    }
    double x[3];
    for (int row = 2; row >= 0; --row) {
        double v = m[row][3];
        for (int j = row + 1; j < 3; ++j) {
            v -= m[row][j] * x[j];
        }
        x[row] = v / m[row][row];
    }
    double signal = 0, residual = 0;
    for (std::size_t i = skip; i < y.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * hz * i / rate;
        const double fit = x[0] * std::cos(w) + x[1] * std::sin(w) + x[2];
        signal += (fit - x[2]) * (fit - x[2]);
        residual += (y[i] - fit) * (y[i] - fit);
    }
    return 10.0 * std::log10(residual / signal);
}

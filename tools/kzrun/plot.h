// --plot: one PNG (drawn with cairo) of the signals a run produced: their
// level over time (top) and their average spectrum on a logarithmic
// frequency axis (bottom), one colour per signal.
#pragma once

#include <string>
#include <vector>

struct KzPlotSeries {
    std::string label;  // "recorded", "device output"
    std::vector<float> levelDbfs;
    double levelStepSeconds = 0.01;
    std::vector<double> spectrumDb;
    double binHz = 0.0;
};

// False with the reason when there is nothing to draw or the file cannot be
// written.
bool KzWritePlot(const std::string& path, const std::vector<KzPlotSeries>& series,
                 std::string* error);

// Frees the font caches cairo and fontconfig keep for the life of the
// process once a plot has drawn text, so a leak checker at exit sees none.
// Call it at the end, when no plot is being drawn.
void KzPlotReleaseFonts();

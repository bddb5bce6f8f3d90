/*
 * Draws the --plot PNG on a 1000x720 cairo RGB image. The top panel shows each series' levelDbfs
 * against time. The bottom panel, drawn only when some spectrum reaches above 20 Hz, shows spectra
 * against log10 of frequency. Both panels span -120 to 0 dB. Panel maps data values to page
 * coordinates, Frame draws a panel's box, titles and 20 dB grid, and the Draw functions trace one
 * polyline per series in a colour cycled from three. KzWritePlot sizes the axes from the longest
 * series and the highest bin before drawing, then writes the file.
 */
#include "tools/kzrun/plot.h"

#include <cairo.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 720;
constexpr double kLeft = 70;
constexpr double kRight = 20;
// Both panels bottom out here. Quieter values are drawn on the panel's lower edge by Y's clamp.
constexpr double kFloorDb = -120.0;

struct Colour {
    double r, g, b;
};
// The fourth series onward reuses these by index modulo 3.
constexpr Colour kColours[] = {{0.12, 0.40, 0.75}, {0.85, 0.40, 0.05}, {0.20, 0.60, 0.25}};

// One panel: its box on the page and its axis ranges.
struct Panel {
    double x, y, w, h;
    double x0, x1;  // axis range (for the spectrum: log10 of Hz)
    double y0, y1;  // dB
    // X does not clamp: values outside x0..x1 land outside the box, so DrawSpectra skips them
    // first.
    double X(double v) const { return x + (v - x0) / (x1 - x0) * w; }
    // Page y grows downward, so y1 sits at the top. For example, -60 dB on a 250-high panel
    // spanning -120..0 lands 125 below its top.
    double Y(double v) const { return y + h - (std::clamp(v, y0, y1) - y0) / (y1 - y0) * h; }
};

// The y coordinate is the text's baseline. Centring shifts left by half the measured width.
void Text(cairo_t* cr, double x, double y, const std::string& text, bool centred = false) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    cairo_move_to(cr, centred ? x - extents.width / 2 : x, y);
    cairo_show_text(cr, text.c_str());
}

void Frame(cairo_t* cr, const Panel& p, const std::string& title, const std::string& xLabel) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, p.x, p.y, p.w, p.h);
    cairo_stroke(cr);
    cairo_set_font_size(cr, 14);
    Text(cr, p.x, p.y - 8, title);
    cairo_set_font_size(cr, 11);
    Text(cr, p.x + p.w / 2, p.y + p.h + 34, xLabel, true);
    // dB grid every 20 dB.
    for (double db = p.y0; db <= p.y1 + 1e-9; db += 20) {
        cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
        cairo_move_to(cr, p.x, p.Y(db));
        cairo_line_to(cr, p.x + p.w, p.Y(db));
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        char label[16];
        std::snprintf(label, sizeof label, "%.0f dB", db);
        // The labels sit 60 px left of the box, inside the 70 px left margin.
        Text(cr, p.x - 60, p.Y(db) + 4, label);
    }
}

void Legend(cairo_t* cr, const std::vector<KzPlotSeries>& series, double x, double y) {
    cairo_set_font_size(cr, 12);
    for (std::size_t i = 0; i < series.size(); ++i) {
        const Colour& c = kColours[i % std::size(kColours)];
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        // Each legend row is 18 px below the last. The swatch is drawn just above the text
        // baseline.
        cairo_rectangle(cr, x, y + 18.0 * i - 9, 14, 10);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        Text(cr, x + 20, y + 18.0 * i, series[i].label);
    }
}

void DrawLevels(cairo_t* cr, const Panel& p, const std::vector<KzPlotSeries>& series) {
    for (std::size_t s = 0; s < series.size(); ++s) {
        const Colour& c = kColours[s % std::size(kColours)];
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        const auto& level = series[s].levelDbfs;
        for (std::size_t i = 0; i < level.size(); ++i) {
            // A point's time is its index times the step: with 0.01 s steps, point 100 falls at 1
            // s.
            const double x = p.X(i * series[s].levelStepSeconds);
            if (i == 0) {
                cairo_move_to(cr, x, p.Y(level[i]));
            } else {
                cairo_line_to(cr, x, p.Y(level[i]));
            }
        }
        cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    const double seconds = p.x1;
    // Tick spacing grows with the axis length: 30 s gives 10 s ticks, 12 s gives 1 s, 3 s gives
    // 0.5 s, and 1 s or less gives 0.1 s.
    const double step = seconds > 20 ? 10 : seconds > 5 ? 1 : seconds > 1 ? 0.5 : 0.1;
    for (double t = 0; t <= seconds + 1e-9; t += step) {
        char label[16];
        std::snprintf(label, sizeof label, "%g", t);
        Text(cr, p.X(t), p.y + p.h + 16, label, true);
    }
}

void DrawSpectra(cairo_t* cr, const Panel& p, const std::vector<KzPlotSeries>& series) {
    for (std::size_t s = 0; s < series.size(); ++s) {
        const Colour& c = kColours[s % std::size(kColours)];
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        const auto& db = series[s].spectrumDb;
        bool started = false;
        // Bin 0 is skipped because it is 0 Hz, whose log10 is minus infinity.
        for (std::size_t k = 1; k < db.size(); ++k) {
            const double f = std::log10(k * series[s].binHz);
            // Bins outside the axis, such as those below 20 Hz, are skipped. The line starts at
            // the first bin in range.
            if (f < p.x0 || f > p.x1) {
                continue;
            }
            if (!started) {
                cairo_move_to(cr, p.X(f), p.Y(db[k]));
                started = true;
            } else {
                cairo_line_to(cr, p.X(f), p.Y(db[k]));
            }
        }
        cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Only frequencies inside the axis are labelled: with the top bin at 22050 Hz, 20k is shown
    // and 40k is not.
    for (double hz :
         {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0, 40000.0}) {
        const double f = std::log10(hz);
        if (f < p.x0 || f > p.x1) {
            continue;
        }
        char label[16];
        // Thousands are written with a k: 2000 becomes "2k", 500 stays "500".
        std::snprintf(label, sizeof label, hz >= 1000 ? "%gk" : "%g", hz >= 1000 ? hz / 1000 : hz);
        Text(cr, p.X(f), p.y + p.h + 16, label, true);
    }
}

}  // namespace

bool KzWritePlot(const std::string& path, const std::vector<KzPlotSeries>& series,
                 std::string* error) {
    double seconds = 0.0;
    double nyquist = 0.0;
    for (const KzPlotSeries& s : series) {
        // The time axis is the longest series' duration. The frequency axis ends at the highest
        // bin, (size - 1) * binHz: 2049 bins of 44100/4096 Hz reach 22050 Hz.
        seconds = std::max(seconds, s.levelDbfs.size() * s.levelStepSeconds);
        nyquist =
            std::max(nyquist, s.spectrumDb.empty() ? 0.0 : (s.spectrumDb.size() - 1) * s.binHz);
    }
    // There is nothing to draw when no series is given or every level array is empty.
    if (series.empty() || seconds <= 0.0) {
        *error = "no signal to plot";
        return false;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    const double width = kWidth - kLeft - kRight;
    const Panel levels{kLeft, 60, width, 250, 0.0, seconds, kFloorDb, 0.0};
    Frame(cr, levels, "Level over time (RMS of short steps, loudest channel)", "time (s)");
    DrawLevels(cr, levels, series);
    // The log axis from 20 Hz needs a top above 20 Hz. Otherwise its range would be empty or
    // reversed, so the panel is left out.
    if (nyquist > 20.0) {
        const Panel spectra{kLeft,    410, width, 250, std::log10(20.0), std::log10(nyquist),
                            kFloorDb, 0.0};
        Frame(cr, spectra, "Spectrum (average of 4096-point Hann windows)", "frequency (Hz)");
        DrawSpectra(cr, spectra, series);
    }
    // The legend goes at the top right, above the level panel.
    Legend(cr, series, kWidth - 190, 18);

    // The context is freed first. The surface is freed whether or not the write succeeded.
    cairo_destroy(cr);
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        *error = "cannot write " + path + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

void KzPlotReleaseFonts() {
    cairo_debug_reset_static_data();
    // fontconfig comes with cairo, which is loaded on the first drawing call: a run that drew
    // nothing has no fontconfig to finish (and loading it here would only make its caches).
    void* fontconfig = dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (fontconfig == nullptr) {
        return;
    }
    if (void* fini = dlsym(fontconfig, "FcFini")) {
        // FcFini frees fontconfig's global caches.
        reinterpret_cast<void (*)()>(fini)();
    }
    dlclose(fontconfig);  // the reference the look-up above took
}

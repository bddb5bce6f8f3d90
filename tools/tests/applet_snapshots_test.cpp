// `kzrun applet --snapshots`: one picture per device and page for every
// model, each showing the dialog (its face colour and a drawn device picture),
// checked by a few pixels rather than stored.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <set>

#include "sim/usb/sim_usb_models.h"
#include "tools/kzrun/applet_snapshots.h"
#include "tools/kzrun/build_paths.h"

namespace {

struct Png {
    int width = 0;
    int height = 0;
    std::set<std::uint32_t> colours;
};

Png Read(const std::string& path) {
    Png png;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        png.width = cairo_image_surface_get_width(surface);
        png.height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int y = 0; y < png.height; y += 7) {
            for (int x = 0; x < png.width; x += 7) {
                png.colours.insert(
                    *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF);
            }
        }
    }
    cairo_surface_destroy(surface);
    return png;
}

// Pixels of one colour in the whole picture.
int CountSnapshotColour(const std::string& path, std::uint32_t colour) {
    int count = 0;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int y = 0; y < cairo_image_surface_get_height(surface); ++y) {
            for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
                const auto pixel =
                    *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
                count += (pixel & 0xFFFFFF) == colour ? 1 : 0;
            }
        }
    }
    cairo_surface_destroy(surface);
    return count;
}

TEST(AppletSnapshots, EveryModelsPagesArePhotographed) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kzrun-applet-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    KzAppletSnapshotOptions options;
    options.folder = folder.string();
    options.modulePath = kKzAppletModulePath;
    const KzAppletSnapshotResult result = KzRunAppletSnapshots(options);
    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
    for (const std::string& path : result.written) {
        const Png png = Read(path);
        EXPECT_GT(png.width, 400) << path;
        EXPECT_GT(png.height, 400) << path;
        // The dialog face and more than a handful of colours (texts, controls, the picture).
        EXPECT_TRUE(png.colours.contains(0xF0F0F0)) << path;
        if (!path.ends_with("-none.png")) {
            EXPECT_GT(png.colours.size(), 4u) << path;
        }
    }
    // The eight-input models' Outputs & Monitoring page: its twenty strip
    // meters and two output meters show their unlit segments (fill or
    // outline), and a lock (12 x 8 body pixels) shows beside each input pair
    // the driver's factory settings link (3-4, 5-6, 7-8) and in the legend,
    // none beside inputs 1-2.
    int monitorPages = 0;
    for (const std::string& path : result.written) {
        if (path.find("Outputs") != std::string::npos) {
            ++monitorPages;
            EXPECT_GT(CountSnapshotColour(path, 0xE0E0E0) + CountSnapshotColour(path, 0xC0C0C0),
                      22 * 32 * 2)
                << path;
            EXPECT_EQ(CountSnapshotColour(path, 0xC8A000), 4 * 12 * 8) << path;
        }
    }
    EXPECT_EQ(monitorPages, 2);
    // Every model gives at least its driver page (or, for a device the
    // package's driver does not serve, the dialog without devices).
    EXPECT_GE(result.written.size(), KzSimUsbModels().size());
    std::filesystem::remove_all(folder);
}

}  // namespace

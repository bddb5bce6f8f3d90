// `kzrun applet --snapshots` on the eight-input models: the Inputs &
// Recording page is photographed for each, with its eight level lamps drawn.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>

#include "shared/kz_device_ids.h"
#include "tools/kzrun/applet_snapshots.h"
#include "tools/kzrun/build_paths.h"

namespace {

// Pixels of exactly one colour (0xRRGGBB) in a PNG, or -1 when it is unreadable.
int CountColour(const std::string& path, std::uint32_t colour) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    int count = -1;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        count = 0;
        const int width = cairo_image_surface_get_width(surface);
        const int height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto pixel =
                    *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
                count += (pixel & 0xFFFFFF) == colour ? 1 : 0;
            }
        }
    }
    cairo_surface_destroy(surface);
    return count;
}

TEST(AppletInputsPageSnapshot, EachEightInputModelHasItsPageWithEightLamps) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kzrun-inputs8-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    KzAppletSnapshotOptions options;
    options.folder = folder.string();
    options.modulePath = kKzAppletModulePath;
    options.products = {KZ_PID_TAWNY, KZ_PID_VELLOQ_TAWNY};
    const KzAppletSnapshotResult result = KzRunAppletSnapshots(options);
    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
    int pages = 0;
    for (const std::string& path : result.written) {
        if (path.find("-Inputs") == std::string::npos) {
            continue;
        }
        ++pages;
        // An unlit lamp is a grey disc of about 150 pixels; the page has eight
        // and nothing else of that grey.
        const int grey = CountColour(path, 0x606060);
        EXPECT_GE(grey, 8 * 140) << path;
        EXPECT_LE(grey, 8 * 160) << path;
        EXPECT_GT(CountColour(path, 0xF0F0F0), 10000) << path;  // the dialog face
    }
    EXPECT_EQ(pages, 2);
    std::filesystem::remove_all(folder);
}

}  // namespace

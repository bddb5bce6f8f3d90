// cairo is loaded by the first drawing call, not with the program: a process that draws nothing
// never maps it (and the libraries it brings), and the first call works as a linked one would.
// Each case runs in a fresh process (a death test that starts the program again), since another
// case of this one may have drawn already.
#include <gtest/gtest.h>

#include <cairo.h>
#include <dlfcn.h>

#include <cstdlib>

namespace {

bool CairoMapped() {
    void* library = dlopen("libcairo.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) {
        return false;
    }
    dlclose(library);
    return true;
}

// Exit codes: 0 as expected, else the step that went otherwise.
void DrawOnceFromNothing() {
    if (CairoMapped()) {
        std::exit(1);  // loaded with the program
    }
    cairo_debug_reset_static_data();  // nothing to reset: must not load it
    if (CairoMapped()) {
        std::exit(2);
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 3);
    if (!CairoMapped()) {
        std::exit(3);
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1.0, 0.0, 0.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const auto* pixel = reinterpret_cast<const unsigned*>(cairo_image_surface_get_data(surface));
    const bool red = cairo_image_surface_get_width(surface) == 4 && pixel[0] == 0xFFFF0000u;
    cairo_surface_destroy(surface);
    cairo_debug_reset_static_data();
    std::exit(red ? 0 : 4);
}

TEST(CairoOnDemand, LoadedByTheFirstDrawingCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DrawOnceFromNothing(), testing::ExitedWithCode(0), "");
}

}  // namespace

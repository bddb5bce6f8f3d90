// cairo, loaded when the first drawing call comes instead of with the program. The platform's
// drawing (GDI and GDI+ over cairo) and the runner's plot call cairo by its own names; those
// names are defined here, each forwarding to the library, which the first of them loads
// (dlopen) and resolves whole. A program that never draws (a record-and-play job, a test of the
// driver) then never maps cairo and the eighteen libraries it brings (pixman, freetype,
// fontconfig, libpng, the X client libraries, ...): their loading and relocation were a large
// part of every run's start. The platform library is linked without cairo; what it exports
// here is what its programs and tests call.
#include <cairo.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Each function's address in the loaded library, by the name it has there.
struct KzCairoTable {
#define KZ_CAIRO_CALL(ret, name, params, args) decltype(&::name) name = nullptr;
#include "platform/gdi/cairo_calls.inc"
#undef KZ_CAIRO_CALL
};

void* KzCairoSymbol(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "cairo lacks %s: %s\n", name, dlerror());
        std::abort();
    }
    return symbol;
}

// Loaded on the first call from any thread (a function-local static), and never unloaded:
// surfaces and fonts may live until the process ends. A system without cairo could not have
// started the program before it was loaded on demand, so its absence stops the program.
const KzCairoTable& KzCairo() {
    static const KzCairoTable table = [] {
        void* library = dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "cannot load cairo: %s\n", dlerror());
            std::abort();
        }
        KzCairoTable t;
#define KZ_CAIRO_CALL(ret, name, params, args) \
    t.name = reinterpret_cast<decltype(&::name)>(KzCairoSymbol(library, #name));
#include "platform/gdi/cairo_calls.inc"
#undef KZ_CAIRO_CALL
        return t;
    }();
    return table;
}

}  // namespace

extern "C" {

#define KZ_CAIRO_CALL(ret, name, params, args) \
    ret name params {                          \
        return KzCairo().name args;            \
    }
#include "platform/gdi/cairo_calls.inc"
#undef KZ_CAIRO_CALL

// Frees cairo's caches (the runner's plot does at its end, so that a leak check sees only its
// own): when nothing loaded cairo there is nothing to free, and loading it for this would undo
// the saving above.
void cairo_debug_reset_static_data() {
    void* library = dlopen("libcairo.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) {
        return;
    }
    reinterpret_cast<decltype(&::cairo_debug_reset_static_data)>(
        KzCairoSymbol(library, "cairo_debug_reset_static_data"))();
    dlclose(library);  // the reference the look-up above took
}

}  // extern "C"

// The entry libFuzzer calls in an executable that holds several fuzz targets (kz_fuzz_bundle in
// cmake/KzFuzz.cmake). Each target's own LLVMFuzzerTestOneInput is renamed when it is compiled and
// listed in the executable's generated table; the name the program is started under picks one:
// the build tree has a link per target to the executable (.../driver_fuzzers.d/tunnel_fuzz), so a
// target is run and reproduced by its own name, as an executable of its own would be.
// KZ_FUZZ_TARGET names the target instead when the executable is started under its own name.
//
// This file is compiled without coverage instrumentation: the edges libFuzzer counts are the
// chosen target's alone, as in an executable of its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct KzFuzzEntry {
    const char* name;
    int (*run)(const std::uint8_t* data, std::size_t size);
};

// The executable's generated table (kz_fuzz_bundle).
extern const KzFuzzEntry kKzFuzzEntries[];
extern const std::size_t kKzFuzzEntryCount;

namespace {

int (*g_chosen)(const std::uint8_t* data, std::size_t size) = nullptr;

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const char* wanted = std::getenv("KZ_FUZZ_TARGET");
    const char* program = (*argc > 0 && (*argv)[0] != nullptr) ? BaseName((*argv)[0]) : "";
    if (wanted == nullptr || *wanted == '\0') {
        wanted = program;
    }
    for (std::size_t i = 0; i < kKzFuzzEntryCount; ++i) {
        if (std::strcmp(kKzFuzzEntries[i].name, wanted) == 0) {
            g_chosen = kKzFuzzEntries[i].run;
            return 0;
        }
    }
    std::fprintf(stderr,
                 "%s: no fuzz target named \"%s\"; start it as one of these (a link of that name, "
                 "or KZ_FUZZ_TARGET=<name>):\n",
                 program, wanted);
    for (std::size_t i = 0; i < kKzFuzzEntryCount; ++i) {
        std::fprintf(stderr, "  %s\n", kKzFuzzEntries[i].name);
    }
    std::exit(2);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return g_chosen(data, size);
}

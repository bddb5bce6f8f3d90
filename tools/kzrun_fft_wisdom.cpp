// Makes the runner's FFT wisdom at build time (tools/kzrun/fft_plans.h): plans every length of
// kKzWisdomLengths both ways, as the runner plans them, from no wisdom, and writes a C++ source
// that defines kKzFftWisdom as the wisdom FFTW gathered, to the file named by its argument.
#include <fftw3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/kzrun/fft_plans.h"

// This program plans from nothing.
const char* const kKzFftWisdom = "";

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cxx\n", argv[0]);
        return 2;
    }
    for (std::size_t size : kKzWisdomLengths) {
        KzRealForwardPlan(size);
        KzRealBackwardPlan(size);
    }
    char* wisdom = fftw_export_wisdom_to_string();
    if (wisdom == nullptr || std::strstr(wisdom, ")KZW\"") != nullptr) {
        std::fprintf(stderr, "%s: no wisdom to write\n", argv[0]);
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out,
                 "// Written by kzrun_fft_wisdom when the runner was built: FFTW's wisdom for the "
                 "runner's\n// transforms (tools/kzrun/fft_plans.h).\n"
                 "#include \"tools/kzrun/fft_plans.h\"\n\n"
                 "const char* const kKzFftWisdom = R\"KZW(%s)KZW\";\n",
                 wisdom);
    std::free(wisdom);
    return std::fclose(out) == 0 ? 0 : 1;
}

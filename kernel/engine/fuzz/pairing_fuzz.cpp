// Fuzz target: pairing against slot order. The input is a patch of a two-channel variant and
// its life (pairing_differential.h); it runs on a variant that pairs its channels' blocks and
// one that runs every slot in slot order, and any bit of any bus buffer, or the shared
// generator's state, that differs between them after any step is a fault: the target prints
// the difference and the steps that led to it, and aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kernel/engine/fuzz/pairing_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Runs bound an input's time: at most 24 blocks, and 4 KiB of patch.
    constexpr std::uint32_t kMaxRuns = 24;
    if (size > 4096) {
        return 0;
    }
    const kz_pairing::Outcome outcome = kz_pairing::RunPatch(data, size, kMaxRuns);
    if (!outcome.same) {
        const kz_pairing::Outcome again = kz_pairing::RunPatch(data, size, kMaxRuns, true);
        std::fprintf(stderr, "pairing differs from slot order, variant %u: %s\n%s",
                     outcome.variantType, outcome.difference.c_str(), again.log.c_str());
        std::abort();
    }
    return 0;
}

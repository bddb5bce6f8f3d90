// Fuzz target: message lists as the engine host and the sessions execute them. The first input
// byte chooses the form (bit 0: packed, 8-byte messages; else 16-byte) and whether the engine
// processes a block after the list (bit 1); the rest is the list, copied to a buffer of exactly
// its size so that any read past the received bytes is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/engine_message_list.h"
#include "kernel/engine/fuzz/fuzz_variant.h"
#include "kernel/engine/tone_engine.h"

namespace {

KzEngineFormat StereoFloat() {
    return KzEngineFormat{48000.0f, 2, 32, 8, KZ_LAYOUT_ALL, KZ_SAMPLE_FLOAT, 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1u << 16) {
        return 0;
    }
    const bool packed = (data[0] & 1u) != 0;
    const bool process = (data[0] & 2u) != 0;
    std::vector<std::uint8_t> list(data + 1, data + size);

    KzToneEngine engine(&KzFuzzCatalog());
    const KzEngineFormat format = StereoFloat();
    engine.Configure(KZ_VARIANT_TWO_CHANNEL_T5, &format, &format);
    // The variant starts stopped; run it so that processing reaches its blocks.
    const KzEngineMessage run{0x10020000u, 0, 0, 0};
    engine.HandleMessage(&run);

    KzExecuteMessageList(engine, list.empty() ? nullptr : list.data(),
                         static_cast<std::uint32_t>(list.size()), packed);

    if (process) {
        std::vector<float> source(2 * 64, 0.25f);
        std::vector<float> taps(8 * 64);
        KzEngineIo io;
        io.source = reinterpret_cast<const std::uint8_t*>(source.data());
        for (std::uint32_t t = 0; t < KzEngineIo::kTapCount; ++t) {
            io.Tap(t) = taps.data() + 64 * t;
        }
        engine.Process(&io, 64);
    }
    return 0;
}

// Fuzz target: message lists as the engine host and the sessions execute them. The first input
// byte chooses the form (bit 0: packed, 8-byte messages; else 16-byte), whether the engine
// processes a block after the list (bit 1) and the variant the engine runs (bits 2-3: the small
// fuzz variant, or the system's variants of types 4, 5 and 11 as the driver selects them); the
// rest is the list, copied to a buffer of exactly its size so that any read past the received
// bytes is caught.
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
    const std::uint32_t variant = (data[0] >> 2) & 3u;
    std::vector<std::uint8_t> list(data + 1, data + size);

    // 0: the fuzz variant (as type 5 of its own catalog); 1 to 3: the standard catalog.
    const std::uint32_t types[] = {KZ_VARIANT_TWO_CHANNEL_T5, KZ_VARIANT_TUNER_T4,
                                   KZ_VARIANT_TWO_CHANNEL_T5, KZ_VARIANT_ROUTING_T11};
    KzToneEngine engine(variant == 0 ? &KzFuzzCatalog() : nullptr);
    const KzEngineFormat format = StereoFloat();
    engine.Configure(types[variant], &format, &format);
    // The variant starts stopped; run it so that processing reaches its blocks. The system's
    // variants get the messages the driver sends after selecting one.
    const KzEngineMessage run{0x10020000u, 0, 0, 0};
    if (variant != 0) {
        const KzEngineMessage start{0x10030000u, 0, 1, 0};
        engine.HandleMessage(&start);
    }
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

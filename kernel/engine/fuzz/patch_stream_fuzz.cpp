// Fuzz target: the patch stream as a variant receives it. The first input byte chooses the
// encoding (bit 0: two bytes per unit), the form of the data message (bit 1: packed list,
// bit 2: the stream handed to ApplyPatchStream directly) and the variant (bits 3-4: the small
// fuzz variant, or the system's variants of types 4, 5 and 11); the second is the base slot; the
// rest is the stream. After the stream the variant processes a block and sanitizes, so that a
// dangling block or link left behind shows up.
#include <cstdint>
#include <cstring>
#include <vector>

#include <memory>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_ids.h"
#include "kernel/engine/fuzz/fuzz_variant.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 1u << 16) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    const std::uint32_t base = data[1] % 24;  // slots past the end are part of the test
    const auto* stream = data + 2;
    const auto length = static_cast<std::uint32_t>(size - 2);
    const std::uint32_t subId = (mode & 1u) != 0 ? 4 : 3;

    static KzEngineBusSet buses;
    KzEngineContext host{};
    const std::uint32_t choice = (mode >> 3) & 3u;
    const std::uint32_t types[] = {0, 4, 5, 11};
    std::unique_ptr<KzEngineVariant> created(
        choice == 0 ? new KzFuzzVariant(&buses, &host)
                    : KzStandardVariantCatalog().create[types[choice]](&buses, &host));
    if (created == nullptr) {
        return 0;
    }
    KzEngineVariant& variant = *created;
    variant.Init();

    if ((mode & 4u) != 0) {
        variant.ApplyPatchStream(base, stream, length, static_cast<std::uint8_t>(subId == 4));
    } else {
        // Wrap the stream in a data message of exactly the received size.
        const bool packed = (mode & 2u) != 0;
        const std::uint32_t header = packed ? 8 : 16;
        std::vector<std::uint8_t> list(header + length);
        const std::uint32_t word = 0x10000000u | (subId << 16) | base;
        std::memcpy(list.data(), &word, 4);
        std::memcpy(list.data() + (packed ? 4 : 8), &length, 4);
        if (length != 0) {
            std::memcpy(list.data() + header, stream, length);
        }
        if (packed) {
            variant.DataMessage64(list.data(), static_cast<std::uint32_t>(list.size()));
        } else {
            variant.DataMessage16(list.data(), static_cast<std::uint32_t>(list.size()));
        }
    }
    variant.Process(buses.Bus(KZ_BUS_INPUT_LEFT), buses.Bus(KZ_BUS_STAGE0_LEFT),
                    buses.Bus(KZ_BUS_STAGE0_RIGHT), 64);
    variant.Sanitize();
    return 0;
}

// libFuzzer target: any bytes as a system-exclusive message of a CatrixQe-family
// unit, read exactly as long as they are (a copy of that size, so the sanitizer
// sees any read past the end). A value must lie in its parameter's range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "controlpanel/catrixqe/kz_qe_sysex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> message(data, data + size);
    std::int32_t value = -1;
    const KzQeSysExKind kind =
        KzQeReadMessage(message.data(), static_cast<std::uint32_t>(message.size()), &value);
    if (kind == KzQeSysExKind::Value && (value < 0 || value > KZ_QE_MAX_LEVEL)) {
        std::abort();
    }
    return 0;
}

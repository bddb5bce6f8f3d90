// Fuzzes the read of a module's mark with any bytes: it never reads outside
// the image, and answers 0, 32 or 64.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/module/module_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const unsigned wordSize =
        KzModuleMarkWordSize(size, [&](std::uint64_t offset, void* out, std::uint64_t count) {
            if (offset > size || count > size - offset) {
                std::abort();  // the parse must have bounded the read itself
            }
            std::memcpy(out, data + offset, count);
            return true;
        });
    if (wordSize != 0 && wordSize != 32 && wordSize != 64) {
        std::abort();
    }
    return 0;
}

// Fuzz target: what the device manager reads of a device's registry properties: a property's
// bytes as the set-up calls answer them (any length, any terminator or none) taken as text, the
// vendor and product ids parsed from it as from a hardware id or instance id, and a driver
// file's four version numbers packed into a version. The text may never be read past the
// property's bytes; a parse that succeeds gives two non-zero ids, and the ids written back in a
// hardware id of their own parse to the same ids.
//
// Input: [4 version numbers, 4 bytes each] then the property's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devmgr/manager/kz_device_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 16) {
        return 0;
    }
    std::uint32_t numbers[4];
    std::memcpy(numbers, data, sizeof(numbers));
    DriverVersionFromNumbers(numbers[0], numbers[1], numbers[2], numbers[3]);

    // The property's bytes in a buffer of exactly their length.
    const std::vector<char> bytes(data + 16, data + size);
    const std::string text = PropertyText(bytes);
    if (text.size() > bytes.size()) {
        std::abort();
    }
    std::uint16_t vendorId = 0xFFFF;
    std::uint16_t productId = 0xFFFF;
    std::uint32_t third = 0xFFFFFFFF;
    const bool parsed = ParseHardwareId(text, &vendorId, &productId, &third);
    if (third != 0 || (parsed && (vendorId == 0 || productId == 0))) {
        std::abort();
    }
    if (parsed) {
        char again[48];
        std::snprintf(again, sizeof again, "USB\\VID_%04X&PID_%04X&REV_0100", vendorId, productId);
        std::uint16_t vendorAgain = 0;
        std::uint16_t productAgain = 0;
        if (!ParseHardwareId(again, &vendorAgain, &productAgain, nullptr) ||
            vendorAgain != vendorId || productAgain != productId) {
            std::abort();
        }
    }
    return 0;
}

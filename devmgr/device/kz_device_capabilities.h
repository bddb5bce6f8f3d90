// KzDeviceCapabilities: what the library reads of a model's capability
// record before it accepts a device: its product id and whether the id is
// supported (every id of the product-id table but the unassigned one).
#pragma once

#include <cstdint>

struct KzDeviceCapabilities {
    std::uint16_t productId = 0;
    std::uint8_t supported = 1;

    // The defaults, then the values of the product id.
    void SetProductId(std::uint16_t id);
};

// A model as parameterised tests name it: its product name with the spaces
// turned to underscores ("Catrix_Z5_Live"), stable and readable in ctest.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "shared/kz_device_ids.h"

inline std::string KzModelParamName(std::uint16_t productId) {
    std::string name(KzProductName(productId));
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

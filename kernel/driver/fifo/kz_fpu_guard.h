// KzFpuGuard: constructed first on the stack of every kernel path that does
// floating-point work. It records the x87 control word the driver expects
// (53-bit precision, round to nearest, all exceptions masked); the driver
// saves no floating-point state and relies on the system's handling of the
// SSE registers, so constructing it is all that happens.
#pragma once

#include <cstdint>

struct KzFpuGuard {
    static constexpr std::uint32_t kControlWord = 0x27F;
    std::uint32_t controlWord = kControlWord;
    std::uint32_t spinLockWord = 0;
    bool flag = false;
};

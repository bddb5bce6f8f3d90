// Frame counting of the blocks that run at half the engine rate: a call of n frames handles
// n >> 1 half-rate frames, plus one each time the odd frames left over add up to a pair.
#pragma once

#include <cstdint>

struct KzHalfRateCarry {
    std::uint32_t carry = 0;  // 1 while one odd frame waits for its partner

    // Half-rate frames of a call of n frames; advances the carry.
    std::uint32_t Take(std::uint32_t n) {
        std::uint32_t m = n >> 1;
        carry += n & 1u;
        if (carry >= 2) {
            carry = 0;
            ++m;
        }
        return m;
    }
};

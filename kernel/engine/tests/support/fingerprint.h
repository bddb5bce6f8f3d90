// A 64-bit FNV-1a fingerprint of 32-bit words (a float by its bits), for the reference tests that
// pin whole runs of outputs and answers bit for bit.
#pragma once

#include <cstdint>

#include "kernel/engine/engine_message.h"

namespace kz_test {

class Fingerprint {
  public:
    void Add(std::uint32_t word) {
        for (int i = 0; i < 4; ++i) {
            hash_ ^= (word >> (8 * i)) & 0xFFu;
            hash_ *= 0x100000001B3ull;
        }
    }
    void AddFloats(const float* v, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) {
            Add(KzBitsFromFloat(v[i]));
        }
    }
    std::uint64_t Value() const { return hash_; }

  private:
    std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

}  // namespace kz_test

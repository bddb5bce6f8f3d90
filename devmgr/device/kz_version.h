// KzVersion: the packed version value (shared/kz_packed_version.h) with its
// operations. 0xFFFFFFFF means no version. Comparisons are of the whole
// unsigned values.
#pragma once

#include <cstdint>

#include "shared/kz_packed_version.h"

class KzVersion {
  public:
    KzVersion() = default;
    explicit KzVersion(std::uint32_t value) : value_(value) {}

    void Assign(std::uint32_t value) { value_ = value; }
    void CopyFrom(const KzVersion& other) { value_ = other.value_; }
    // The digits are not masked (a digit above 15 spills into the field above
    // it); the letter is lower-cased, and anything but a letter stores 0.
    void SetFromParts(std::uint8_t major, std::uint8_t minorDigit, std::uint8_t subDigit,
                      std::uint8_t build, char letter) {
        value_ = KzPackVersion(major, minorDigit, subDigit, build, letter);
    }
    static KzVersion FromParts(std::uint8_t major, std::uint8_t minorDigit, std::uint8_t subDigit,
                               std::uint8_t build, char letter) {
        KzVersion v;
        v.SetFromParts(major, minorDigit, subDigit, build, letter);
        return v;
    }
    bool IsLessThan(const KzVersion& other) const { return value_ < other.value_; }
    bool IsGreaterThan(const KzVersion& other) const { return value_ > other.value_; }
    bool operator==(const KzVersion& other) const = default;
    std::uint32_t Value() const { return value_; }
    bool IsNone() const { return value_ == KZ_VERSION_NONE; }

  private:
    std::uint32_t value_ = 0;
};

// The library's own version, 4.50.
inline constexpr std::uint32_t KZ_DEVMGR_VERSION = 0x04050000u;

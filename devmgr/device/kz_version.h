// KzVersion: the packed version value (shared/kz_packed_version.h) with its
// operations. 0xFFFFFFFF means no version. Comparisons are of the whole
// unsigned values. The device manager reads versions into it; the
// application-side library also prints and parses its text forms
// (kz_version_text.cpp), under the names it uses (SetValue, Set, GetValue).
#pragma once

#include <cstdint>

#include "shared/kz_packed_version.h"

class KzVersion {
  public:
    KzVersion() = default;
    explicit KzVersion(std::uint32_t value) : value_(value) {}

    void Assign(std::uint32_t value) { value_ = value; }
    void Store(std::uint32_t value) { value_ = value; }
    KzVersion& SetValue(std::uint32_t value) {
        value_ = value;
        return *this;
    }
    void CopyFrom(const KzVersion& other) { value_ = other.value_; }
    KzVersion& CopyValue(const KzVersion& other) {
        value_ = other.value_;
        return *this;
    }
    // The digits are not masked (a digit above 15 spills into the field above
    // it); the letter is lower-cased, and anything but a letter stores 0.
    // Answers the packed value.
    std::uint32_t SetFromParts(std::uint8_t major, std::uint8_t minorDigit, std::uint8_t subDigit,
                               std::uint8_t build, char letter) {
        value_ = KzPackVersion(major, minorDigit, subDigit, build, letter);
        return value_;
    }
    KzVersion& Set(std::uint8_t major, std::uint8_t minorDigit, std::uint8_t subDigit,
                   std::uint8_t build, char letter) {
        SetFromParts(major, minorDigit, subDigit, build, letter);
        return *this;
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
    std::uint32_t GetValue() const { return value_; }
    bool IsNone() const { return value_ == KZ_VERSION_NONE; }

    // Prints `value` in one of the text forms (KzVersionForm) into `text`, at
    // most KZ_VERSION_TEXT_SIZE bytes with the terminator; a null text is left
    // alone. Answers the value.
    static std::uint32_t Format(std::uint32_t value, char* text, int form);
    // Reads a version text ("5.14", "1.80", "5.1.4", "2.0.8.9", "4.5a"): the
    // value becomes 0, then the parsed parts; a text of no known form leaves
    // the parts it read. Answers the value.
    std::uint32_t Parse(const char* text);

  private:
    std::uint32_t value_ = 0;
};

// The text forms of KzVersion::Format (M major, T and U the minor digits, B
// build, L letter): 5 "M.T.U"; 6 "M.TU.B.n" with the letter's number in the
// alphabet; the others start from "M.TU.B" with the letter, and the short
// form "M.TU" (with the letter) drops the build: always in form 1, when B is
// 0 in form 0, without a letter in form 3, when B and L are 0 in form 4.
inline constexpr std::uint32_t KZ_VERSION_TEXT_SIZE = 16;

// The library's own version, 4.50.
inline constexpr std::uint32_t KZ_DEVMGR_VERSION = 0x04050000u;

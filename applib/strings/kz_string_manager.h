// KzStringManager: texts by group id and entry id, from the ".lang" string
// tables registered with it, in one language with English as the fallback.
// Lookups never fail: a missing text is empty (or the caller's default).
#pragma once

#include <cstdint>

#include "applib/support/kz_array.h"
#include "applib/support/kz_locks.h"
#include "applib/support/kz_map.h"
#include "applib/support/kz_string_ex.h"

class KzStringBox;

// Group ids of the library.
inline constexpr std::uint32_t KZ_STRING_GROUP_RESULTS = 0x5245534C;    // "RESL"
inline constexpr std::uint32_t KZ_STRING_GROUP_TEMPLATES = 0x5354524D;  // "STRM"
inline constexpr std::uint32_t KZ_STRING_GROUP_ASSETS = 0x4153544E;     // "ASTN"
// Templates of group "STRM" for codes that have no text of their own.
inline constexpr std::uint32_t KZ_STRING_RUNK = 0x52554E4B;
inline constexpr std::uint32_t KZ_STRING_SUNK = KZ_STRING_RUNK | 0x01000000;

class KzStringManager {
  public:
    // Language 0 means English ("eng").
    explicit KzStringManager(std::uint32_t language = 0);
    virtual ~KzStringManager() = default;
    KzStringManager(const KzStringManager&) = delete;
    KzStringManager& operator=(const KzStringManager&) = delete;

    std::uint32_t Language() const { return language_; }

    // The stored text, else the default (when given), else empty.
    KzStringEx& GetString(KzStringEx& out, std::uint32_t group, std::uint32_t id,
                          const char* fallback = nullptr);
    // The tables' name of the asset, else the built-in catalogue's, else empty.
    KzStringEx& GetAssetName(KzStringEx& out, std::uint32_t id);
    // The template with "[n]" replaced by argument n (1-based).
    KzStringEx& FormatString(KzStringEx& out, std::uint32_t group, std::uint32_t id,
                             const KzArray<KzStringEx>& arguments, const char* fallback = nullptr);
    // The text of a result code (group "RESL"), else the template for an
    // unknown failure or success code with the code in eight hex digits.
    KzStringEx& GetResultText(KzStringEx& out, std::uint32_t code);

    // Registers a file once (paths compared without case); 0.
    std::uint32_t AddFile(const char* path);
    std::uint32_t FileCount();
    // Loads every registered file into the table: 0, or the code of the last
    // file that failed to parse. A file that fails adds nothing.
    std::uint32_t LoadFiles();

  private:
    // Stores each entry of the box under group << 32 | id.
    void ApplyBox(const KzStringBox& box);

    KzCriticalSection lock_;
    std::uint32_t language_;
    KzArray<KzStringEx> files_;
    KzMap<std::uint64_t, KzStringEx> table_;
};

// Replaces the placeholders of a template (the rules of FormatString).
KzStringEx KzSubstitutePlaceholders(const char* pattern, const KzArray<KzStringEx>& arguments);

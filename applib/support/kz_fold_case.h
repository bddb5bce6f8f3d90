// Case folding for comparisons without regard to case: one character at a
// time, through the library's table of the common Unicode mappings.
#pragma once

#include <cstdint>

#include "platform/kernel/nt_types.h"

struct KzFoldPair {
    WCHAR unit;
    WCHAR folded;
};

inline constexpr std::uint32_t KZ_FOLD_TABLE_PAIRS = 967;
// The pairs in code order, then a 0 entry.
extern const KzFoldPair kKzFoldTable[KZ_FOLD_TABLE_PAIRS + 1];

// Decodes the character at p (its byte count in *length, 0 at the end of the
// text or a malformed sequence) and answers it folded: 'A'..'Z' to lower case
// directly, other units through the table; unmatched characters unchanged.
std::uint32_t KzFoldCase(std::uint32_t* length, const char* p);

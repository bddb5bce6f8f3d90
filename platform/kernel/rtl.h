// Memory helpers of the run-time library.
#pragma once

#include <cstring>

#include "platform/kernel/nt_types.h"

inline VOID RtlZeroMemory(PVOID destination, SIZE_T length) {
    // Zero-length calls never reach memset, so a null destination with length 0 is allowed; the C
    // library requires valid pointers even for a zero count.
    if (length != 0) {
        std::memset(destination, 0, length);
    }
}
inline VOID RtlFillMemory(PVOID destination, SIZE_T length, UCHAR fill) {
    if (length != 0) {
        std::memset(destination, fill, length);
    }
}
// The ranges must not overlap (RtlMoveMemory allows it).
inline VOID RtlCopyMemory(PVOID destination, const VOID* source, SIZE_T length) {
    if (length != 0) {
        std::memcpy(destination, source, length);
    }
}
inline VOID RtlMoveMemory(PVOID destination, const VOID* source, SIZE_T length) {
    if (length != 0) {
        std::memmove(destination, source, length);
    }
}
// Number of leading bytes that are equal.
inline SIZE_T RtlCompareMemory(const VOID* a, const VOID* b, SIZE_T length) {
    const auto* pa = static_cast<const UCHAR*>(a);
    const auto* pb = static_cast<const UCHAR*>(b);
    SIZE_T i = 0;
    // Stops at the first differing byte: comparing "abcd" with "abXd" for 4 bytes returns 2, and
    // fully equal ranges return `length`.
    while (i < length && pa[i] == pb[i]) {
        ++i;
    }
    return i;
}
inline BOOLEAN RtlEqualMemory(const VOID* a, const VOID* b, SIZE_T length) {
    // A zero length counts as equal without calling memcmp, so null pointers may be passed then.
    return length == 0 || std::memcmp(a, b, length) == 0;
}

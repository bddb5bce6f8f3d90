// The library's answer to an allocation that fails: it throws the integer -1
// (arrays, strings and their growth alike), and the exports catch it and
// report the failure as out of memory.
#pragma once

inline constexpr int KZ_ALLOC_FAILED = -1;

[[noreturn]] inline void KzThrowAllocFailure() {
    throw KZ_ALLOC_FAILED;
}

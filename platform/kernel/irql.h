// Interrupt request levels. Each thread carries its own IRQL (kept per
// simulated thread here, not a processor state). Code at DISPATCH_LEVEL or above must not wait;
// the verifier (verifier.h) stops the machine when it tries.
#pragma once

#include "platform/kernel/nt_types.h"

inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL LOW_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
inline constexpr KIRQL HIGH_LEVEL = 15;

KIRQL KeGetCurrentIrql();
// Raises to newIrql and stores the previous level; a newIrql below the current
// one is a bug check (IRQL_NOT_GREATER_OR_EQUAL).
VOID KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
// Lowers to newIrql; a newIrql above the current one is a bug check
// (IRQL_NOT_LESS_OR_EQUAL).
VOID KeLowerIrql(KIRQL newIrql);
// Raises to DISPATCH_LEVEL and answers the previous level.
KIRQL KeRaiseIrqlToDpcLevel();

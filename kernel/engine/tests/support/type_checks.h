// Checks on the blocks a variant built, made through the standard block type table only: the
// engine's tests know blocks by type id, as the engine does, and include nothing of the block
// library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "kernel/engine/block.h"

// One parameter for ActsLike: its id and its 32-bit word (a float's bits, or an integer).
struct KzParamWord {
    KzParamId id;
    std::uint32_t word;
};

// The word of a float parameter.
KzParamWord KzFloatParam(KzParamId id, float value);

// Whether `block` is of the class the standard type table builds for `type`.
bool KzIsBlockOfType(const KzBlock* block, std::uint32_t type);

// Whether `block` answers a few blocks of noise bit for bit as a fresh block of `type` on the
// same buffers does once given `params`: both are reset first, and every buffer they touch is
// restored afterwards. Resets `block`.
::testing::AssertionResult KzActsLike(KzBlock* block, std::uint32_t type,
                                      std::initializer_list<KzParamWord> params);

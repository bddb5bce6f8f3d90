// What the variant tests use to run every effect code a position accepts: the codes a build
// command may name, and a second of noise through a variant with a check that every output
// sample stays finite.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

class KzEngineBusSet;
class KzEngineVariant;

// Every block type the standard table creates, every template code and the codes that select a
// fixed block (0x2000001, 0x20b0000, 0x2010000, 0x2060000, 0x2070000); without the one block
// type whose output diverges on a noise control by itself (see the .cpp).
std::vector<std::uint32_t> KzCandidateEffectCodes();

// One second at 48 kHz of uniform noise (blocks of 128 frames) on both input buses, through
// the variant's Process; fails at the first non-finite sample on any of `outputs`.
::testing::AssertionResult KzSecondOfNoiseStaysFinite(KzEngineVariant& variant,
                                                      KzEngineBusSet& buses,
                                                      std::initializer_list<std::uint32_t> outputs);

// Message lists: several engine messages, a notch-bank description or a patch stream in one
// request, in the 16-byte form (64-bit callers, device proxy) or the packed form (32-bit
// callers). The engine host and the engine sessions both execute lists through
// KzExecuteMessageList.
//
// Every count and length a list carries is checked against the number of bytes actually
// received before anything is read: a list that claims more than it holds answers 2 and does
// nothing.
#pragma once

#include <cstdint>

#include "shared/kz_engine_message.h"

class KzToneEngine;

// Executes a list of `size` received bytes in the 16-byte form (packed == false) or the packed
// form (packed == true):
//  - kind 1: every message in order (even after failures); the last answer, 0 when empty;
//  - kind 2: loads the notch bank, its answer;
//  - other kinds: 0, nothing done;
//  - a list word of 0x10000000 or more: the active variant's data message (4 without one).
// A list shorter than its header, or whose count or length runs past `size`, answers 2.
std::uint32_t KzExecuteMessageList(KzToneEngine& engine, const void* list, std::uint32_t size,
                                   bool packed);

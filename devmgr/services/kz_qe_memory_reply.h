// What the CatrixQe units' memory service takes from a memory read's reply
// (the 32-byte command {0xA1, 0x81, address high, address low, length} with
// the data at +8): byte 4 names the bytes read, which must be the bytes asked
// for, fit the destination and lie inside what came back.
#pragma once

#include <cstdint>

// `returned` bytes of `reply` came back for a read of `asked` bytes into
// `out` (room for `room`). False, with nothing copied, otherwise.
bool KzQeTakeMemoryReply(const std::uint8_t* reply, std::uint32_t returned, std::uint32_t asked,
                         std::uint8_t* out, std::uint32_t room);

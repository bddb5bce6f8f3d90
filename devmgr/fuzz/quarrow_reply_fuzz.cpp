// libFuzzer target: what the memory services and the Quarrow interface's MIDI reader take from a
// driver's answers. The first byte is the length asked for (0 to 9), the second the room of the
// destination (0 to 16), the next four the count the driver says it returned; the rest is the
// reply. It goes through the Quarrow interface's memory reply (a 16-byte request) and the
// CatrixQe units' (a 32-byte command), each into a destination of exactly that room, then as the
// bytes of a MIDI read (512-byte buffer) through the parser to callbacks that check what they are
// handed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devmgr/quarrow/kz_quarrow_replies.h"
#include "devmgr/services/kz_qe_memory_reply.h"
#include "shared/kz_quarrow_interface.h"

namespace {

void OnShort(std::uint32_t packed, void*) {
    if ((packed & 0xFF) != 0) {
        std::abort();  // three bytes at most
    }
}

void OnSysEx(const std::uint8_t* bytes, std::uint32_t length, void*) {
    if (length > sizeof(KzMidiMessageRecord::data)) {
        std::abort();
    }
    volatile std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
}

// A reply of `bytes` bytes (the rest of the input, cut or padded with zeros) through `take`.
template <typename Take>
void TryMemoryReply(const std::uint8_t* rest, std::size_t restSize, std::uint32_t bytes,
                    std::uint32_t returned, std::uint32_t asked, std::uint32_t room, Take take) {
    std::vector<std::uint8_t> reply(bytes, 0);
    std::memcpy(reply.data(), rest, std::min<std::size_t>(restSize, bytes));
    std::vector<std::uint8_t> out(room, 0xEE);
    if (take(reply.data(), returned, asked, room == 0 ? nullptr : out.data(), room) &&
        asked > room) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) {
        return 0;
    }
    const std::uint32_t asked = data[0] % 10;
    const std::uint32_t room = data[1] % 17;
    std::uint32_t returned = 0;
    std::memcpy(&returned, data + 2, sizeof returned);
    const std::uint8_t* rest = data + 6;
    const std::size_t restSize = size - 6;

    TryMemoryReply(rest, restSize, KZ_QUARROW_MEMORY_REQUEST_BYTES, returned, asked, room,
                   KzZdTakeMemoryReply);
    TryMemoryReply(rest, restSize, 32, returned, asked, room, KzQeTakeMemoryReply);

    std::vector<std::uint8_t> buffer(KZ_QUARROW_MIDI_READ_BYTES, 0);
    std::memcpy(buffer.data(), rest, std::min<std::size_t>(restSize, buffer.size()));
    const std::uint32_t count = KzZdMidiReadCount(returned, KZ_QUARROW_MIDI_READ_BYTES);
    KzMidiMessageRecord record;
    KzMidiStreamParser parser;
    parser.Bind(&record);
    parser.SetSplit(true);
    KzZdDispatchMidi(parser, record, buffer.data(), count,
                     KzZdMidiTargets{(data[1] & 0x80) != 0 ? nullptr : &OnShort, &OnSysEx,
                                     nullptr});
    return 0;
}

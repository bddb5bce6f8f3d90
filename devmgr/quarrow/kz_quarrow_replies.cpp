/*
 * Checks and unpacks the Quarrow driver's replies apart from any handle: memory-read data, the
 * MIDI read count, and MIDI dispatch to the client's callbacks.
 */
#include "devmgr/quarrow/kz_quarrow_replies.h"

#include <algorithm>
#include <cstring>

#include "shared/kz_quarrow_interface.h"

bool KzZdTakeMemoryReply(const std::uint8_t* reply, std::uint32_t returned, std::uint32_t asked,
                         std::uint8_t* out, std::uint32_t room) {
    // E.g. asking for 2 bytes needs a reply of at least the data offset plus 2 bytes; a returned
    // count above the request size is refused too.
    if (reply == nullptr || out == nullptr || asked > room || asked > KZ_QUARROW_MEMORY_MAX_BYTES ||
        returned > KZ_QUARROW_MEMORY_REQUEST_BYTES ||
        returned < KZ_QUARROW_MEMORY_DATA_OFFSET + asked) {
        return false;  // a short reply would leave bytes the device never sent
    }
    std::memcpy(out, reply + KZ_QUARROW_MEMORY_DATA_OFFSET, asked);
    return true;
}

std::uint32_t KzZdMidiReadCount(std::uint32_t returned, std::uint32_t bufferBytes) {
    return std::min(returned, bufferBytes);
}

void KzZdDispatchMidi(KzMidiStreamParser& parser, KzMidiMessageRecord& record,
                      const std::uint8_t* bytes, std::uint32_t count,
                      const KzZdMidiTargets& targets) {
    if (bytes == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // Feed returns true once a message, or a split piece, is complete in the record; other
        // bytes are only buffered.
        if (!parser.Feed(bytes[i])) {
            continue;
        }
        if (targets.shortMessage != nullptr && !record.system) {
            targets.shortMessage(KzPackShortMidi(record.data, record.length), targets.context);
        } else if (targets.sysEx != nullptr) {
            targets.sysEx(record.data, record.length, targets.context);
        }
        record.ClearFlags();
    }
}

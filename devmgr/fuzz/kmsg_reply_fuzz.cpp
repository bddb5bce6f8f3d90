// libFuzzer target: the kernel-message services reading what a driver returns and writes into
// their shared buffers. The first byte picks the program's word size (bit 0) and how many of the
// bytes the request "returned" (the next byte, as a fraction of the rest); the rest is read as a
// reply, as a hub notification, as a meter and a counted delivery, and the counted bytes go
// through the MIDI stream parser. Every parameter a parse hands out must lie inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devmgr/kmsg/kz_kmsg_records.h"
#include "devmgr/kmsg/kz_midi_stream_parser.h"

namespace {

void Inside(const std::uint8_t* begin, std::size_t size, const std::uint8_t* at,
            std::uint32_t length) {
    if (length != 0 && (at < begin || at + length > begin + size)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const bool is32 = (data[0] & 1) != 0;
    const std::vector<std::uint8_t> body(data + 2, data + size);
    const auto bytes = static_cast<std::uint32_t>(body.size());
    const std::uint8_t* buffer = body.data();

    const KzKMsgLayout layout = KzKMsgLayoutFor(is32);
    KzKMsgAnswer answer;
    const std::uint32_t returned = static_cast<std::uint32_t>(bytes * data[1] / 255u);
    if (KzKMsgReadReply(buffer, bytes, returned, layout, &answer)) {
        Inside(buffer, bytes, answer.data, answer.dataBytes);
        (void)KzKMsgSharedAddress(answer, layout);
    }

    KzHubNotification note;
    if (KzParseHubNotification(buffer, bytes, is32, &note)) {
        if (note.message.count > KZ_DRVMSG_PARAMS_MAX) {
            std::abort();
        }
        for (std::uint32_t i = 0; i < note.message.count; ++i) {
            Inside(buffer, bytes, note.message.parameters[i], note.message.sizes[i]);
        }
    }

    if (KzMeterDeliveryCount(buffer, bytes, 30) * 8u + 4u > bytes + 4u) {
        std::abort();
    }

    const std::uint8_t* counted = nullptr;
    std::uint32_t length = 0;
    if (KzCountedBytes(buffer, bytes, &counted, &length)) {
        Inside(buffer, bytes, counted, length);
        KzMidiMessageRecord record;
        KzMidiStreamParser parser;
        parser.SetSplit((data[0] & 2) != 0);
        parser.Bind(&record);
        for (std::uint32_t i = 0; i < length; ++i) {
            if (parser.Feed(counted[i])) {
                if (record.length > sizeof record.data) {
                    std::abort();
                }
                (void)KzPackShortMidi(record.data, record.length);
                record.ClearFlags();
            }
        }
    }
    return 0;
}

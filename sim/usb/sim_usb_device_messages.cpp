// The simulated devices' device messages.
#include "sim/usb/sim_usb_device_messages.h"

#include <bit>
#include <cstring>

#include "shared/kz_device_message.h"

namespace {

// Reads the 32-bit word at `offset` in host byte order through memcpy, so the offset need not be
// aligned; a word that would run past `size` reads as 0 (size 10, offset 8: 12 > 10, so 0), which
// lets Handle read fields of short messages without a bounds check of its own.
std::uint32_t WordAt(const std::uint8_t* m, std::size_t size, std::size_t offset) {
    std::uint32_t word = 0;
    if (offset + 4 <= size) {
        std::memcpy(&word, m + offset, 4);
    }
    return word;
}

}  // namespace

// Cuts the message into pieces of at most KZ_DEVMSG_FRAME_PAYLOAD_MAX bytes, each behind a
// four-byte header of length, 0, type and 0; the first piece is typed FIRST and the rest
// CONTINUATION. The do-while still emits one empty FIRST frame for an empty message, and a message
// of an exact multiple of the maximum gets no trailing empty frame.
std::vector<std::uint8_t> KzSimFrameDeviceMessage(const std::vector<std::uint8_t>& message) {
    std::vector<std::uint8_t> out;
    std::size_t sent = 0;
    bool first = true;
    do {
        const std::size_t piece =
            std::min<std::size_t>(message.size() - sent, KZ_DEVMSG_FRAME_PAYLOAD_MAX);
        out.push_back(static_cast<std::uint8_t>(piece));
        out.push_back(0);
        out.push_back(first ? KZ_DEVMSG_FRAME_FIRST : KZ_DEVMSG_FRAME_CONTINUATION);
        out.push_back(0);
        out.insert(out.end(), message.begin() + static_cast<std::ptrdiff_t>(sent),
                   message.begin() + static_cast<std::ptrdiff_t>(sent + piece));
        sent += piece;
        first = false;
    } while (sent < message.size());
    return out;
}

void KzSimDeviceMessages::SetMeter(bool high, std::uint32_t n, std::uint32_t level,
                                   std::uint32_t clip) {
    // The key is the meter family plus n, the same command word that Handle looks up, so a second
    // call for the same meter replaces the first.
    meters_[(high ? KZ_DEVMSG_GET_METER_HIGH : KZ_DEVMSG_GET_METER_LOW) + n] = {level, clip};
}

// Frames may be split across transfers at any byte: a transfer is parsed in place unless bytes
// from an earlier one are still pending, and a first frame may carry a whole message or only its
// start.
void KzSimDeviceMessages::Feed(const std::uint8_t* bytes, std::size_t length,
                               std::vector<std::uint8_t>* replies) {
    // A transfer that starts on a frame's boundary (what the driver's writer sends: whole frames)
    // is read where it lies; only bytes that do not make a whole frame yet are kept for the next.
    const std::uint8_t* data = bytes;
    std::size_t size = length;
    if (!pending_.empty()) {
        pending_.insert(pending_.end(), bytes, bytes + length);
        data = pending_.data();
        size = pending_.size();
    }
    std::size_t at = 0;
    // Stops before a frame whose header or payload has not fully arrived; `at` then marks its
    // start, and those bytes are kept for the next transfer.
    while (size - at >= KZ_DEVMSG_FRAME_HEADER_BYTES) {
        const std::size_t payload = data[at + KZ_DEVMSG_FRAME_LENGTH_AT];
        const std::uint8_t type = data[at + KZ_DEVMSG_FRAME_TYPE_AT];
        if (size - at < KZ_DEVMSG_FRAME_HEADER_BYTES + payload) {
            break;
        }
        const std::uint8_t* p = data + at + KZ_DEVMSG_FRAME_HEADER_BYTES;
        at += KZ_DEVMSG_FRAME_HEADER_BYTES + payload;
        if (type == KZ_DEVMSG_FRAME_FIRST && payload >= 4) {
            // The first two payload bytes give the message's word count after its header: p[0] =
            // 2, p[1] = 0 expects 4 * 2 + 4 = 12 bytes.
            const std::size_t expected = 4 * (static_cast<std::size_t>(p[0]) | p[1] << 8) + 4;
            // Payload bytes past `expected` are ignored, and a message still being gathered is
            // dropped.
            if (payload >= expected) {  // the whole message in its first frame: read in place
                expected_ = 0;
                Handle(p, expected, replies);
                continue;
            }
            message_.assign(p, p + payload);
            expected_ = expected;
        } else if (type == KZ_DEVMSG_FRAME_CONTINUATION && expected_ != 0 && payload != 0) {
            message_.insert(message_.end(), p, p + payload);
        } else {
            continue;  // an empty continuation ends a message of a multiple of 252 bytes
        }
        // Trims bytes past the expected length before handling, and clears expected_ so later
        // continuations are skipped until the next first frame.
        if (message_.size() >= expected_) {
            message_.resize(expected_);
            expected_ = 0;
            Handle(message_.data(), message_.size(), replies);
        }
    }
    if (data == bytes) {
        if (at != length) {
            pending_.assign(bytes + at, bytes + length);
        }
    } else {
        // Drops the bytes that were consumed from the front of pending_, keeping an incomplete
        // frame for the next call.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

void KzSimDeviceMessages::Reply(std::uint32_t cls, const std::vector<std::uint32_t>& body,
                                std::vector<std::uint8_t>* replies) const {
    // The header's count is the words after it, the mode word plus the body: a version reply of
    // two body words declares 3, which is 16 bytes, and matches the length that Feed expects.
    std::vector<std::uint32_t> words{
        KzDevMsgHeader(static_cast<std::uint16_t>(body.size() + 1), KZ_DEVMSG_KIND_COMMAND,
                       static_cast<std::uint8_t>(cls)),
        KzDevMsgWord1(KZ_DEVMSG_MODE_QUERY)};
    words.insert(words.end(), body.begin(), body.end());
    std::vector<std::uint8_t> message(words.size() * 4);
    std::memcpy(message.data(), words.data(), message.size());
    const std::vector<std::uint8_t> framed = KzSimFrameDeviceMessage(message);
    replies->insert(replies->end(), framed.begin(), framed.end());
}

void KzSimDeviceMessages::Handle(const std::uint8_t* message, std::size_t size,
                                 std::vector<std::uint8_t>* replies) {
    // Every message counts as received, including those that are ignored below.
    if (keepReceived_) {
        received_.emplace_back(message, message + size);
    }
    const std::uint32_t header = WordAt(message, size, 0);
    const std::uint8_t kind = KzDevMsgKind(header);
    const std::uint8_t cls = KzDevMsgClass(header);
    if (kind == KZ_DEVMSG_KIND_RAW && cls == KZ_DEVMSG_CLASS_RAW) {
        // A raw message carries one byte in the low byte of each word after the header; a trailing
        // part word is skipped.
        for (std::size_t at = 4; at + 4 <= size; at += 4) {
            state_.rawBytes.push_back(message[at]);
        }
        return;
    }
    if (header == KZ_DEVMSG_SET_ONBOARD_MONITOR) {
        state_.onBoardSubCode = WordAt(message, size, 4);
        state_.onBoardLevel = std::bit_cast<float>(WordAt(message, size, 8));
        return;
    }
    // Messages of other kinds, and command messages shorter than three words, change nothing.
    if (kind != KZ_DEVMSG_KIND_COMMAND || size < 12) {
        return;
    }
    const std::uint32_t command = WordAt(message, size, KZ_DEVMSG_COMMAND_AT);
    const std::uint32_t arg = WordAt(message, size, KZ_DEVMSG_ARG0_AT);
    // The high half selects the command family, and the low bits pick the input, cross-point or
    // output it addresses.
    const std::uint32_t family = command & 0xFFFF0000u;
    if (command == KZ_DEVMSG_GET_VERSION) {
        ++state_.versionQueries;
        Reply(cls, {KZ_DEVMSG_GET_VERSION, version_}, replies);
    } else if (family == KZ_DEVMSG_GET_METER_LOW || family == KZ_DEVMSG_GET_METER_HIGH) {
        ++state_.meterQueries;
        const auto meter = meters_.find(command);
        // A meter that no test has set answers level 0 and clip 0.
        const auto value = meter != meters_.end() ? meter->second : std::make_pair(0u, 0u);
        Reply(cls, {command, value.first, value.second}, replies);
    } else if (family == KZ_DEVMSG_SET_INPUT && (command & 0xFFFF) < 8) {
        state_.inputCode[command & 0xFFFF] = arg;
    } else if (command == KZ_DEVMSG_SET_CLOCK_SOURCE) {
        state_.clockSource = arg;
    } else if (command == KZ_DEVMSG_SET_SWITCH_A) {
        state_.switchA = arg;
    } else if (command == KZ_DEVMSG_SET_VU_SOURCE) {
        state_.vuSourceWord = arg;
    } else if (command == KZ_DEVMSG_SET_SAMPLE_RATE) {
        state_.rateCode = arg;
    } else if (command == KZ_DEVMSG_DSP_CONTROL) {
        state_.dspControl = arg;
    } else if (family == KZ_DEVMSG_SET_MONITOR_GAIN) {
        // A bind sets every cross-point twice over: its cell, once made, is written in place.
        float*& cell = monitorGainCells_[command & 0xFF];
        // The cell's address into state_.monitorGain is looked up once, and each later write for
        // the same cross-point goes straight through it.
        if (cell == nullptr) {
            cell = &state_.monitorGain[command & 0xFF];
        }
        *cell = std::bit_cast<float>(arg);
    } else if (family == KZ_DEVMSG_SET_MONITOR_OUTPUT_GAIN) {
        state_.monitorOutputGain[command & 0xFFFF] = std::bit_cast<float>(arg);
    } else if (command >= KZ_DEVMSG_VU_LEVEL_1 && command <= KZ_DEVMSG_VU_CLIP_2) {
        ++state_.vuLevelMessages;
    }
}

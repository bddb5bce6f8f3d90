/*
 * Takes apart what a MIDI OUT pipe carried, splitting it into MIDI messages and whole device
 * messages, and names device messages for the summary. KzSplitMidiOutPipe walks the transfers in
 * order. On a framed pipe, each transfer is first offered to one FrameReader, which judges it from
 * its own state and the transfer's first bytes and, if it takes it, reassembles messages into the
 * result. All other bytes are joined and split into MIDI at the end. KzDeviceMessageKind names a
 * message from its header and command words, and KzCountDeviceMessages groups those names with
 * counts.
 */
#include "tools/kzrun/midi_out_pipe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "shared/kz_device_message.h"

namespace {

// The caller must have the whole frame header in hand; bytes 1 and 3 must be zero and the length
// no larger than a frame's payload.
bool IsFrameHeader(const std::uint8_t* p) {
    return p[KZ_DEVMSG_FRAME_LENGTH_AT] <= KZ_DEVMSG_FRAME_PAYLOAD_MAX && p[1] == 0 &&
           (p[KZ_DEVMSG_FRAME_TYPE_AT] == KZ_DEVMSG_FRAME_FIRST ||
            p[KZ_DEVMSG_FRAME_TYPE_AT] == KZ_DEVMSG_FRAME_CONTINUATION) &&
           p[3] == 0;
}

// Reassembles device messages from their frames as the device does: a first
// frame starts a message of 4 * (its count) + 4 bytes, continuation frames
// add to it.
class FrameReader {
  public:
    explicit FrameReader(std::vector<std::vector<std::uint8_t>>* out) : out_(out) {}

    // Whether a transfer is device-message traffic: it goes on with a frame
    // the last one left unfinished, or it begins with a frame header that
    // fits: a continuation frame of the message being reassembled, or a first
    // frame whose payload is its message's first min(length, 252) bytes.
    bool Continues(const std::vector<std::uint8_t>& transfer) const {
        // While a frame is unfinished, the next transfer is taken whole as its rest, whatever its
        // first bytes are.
        if (!pending_.empty()) {
            return true;
        }
        if (transfer.size() < KZ_DEVMSG_FRAME_HEADER_BYTES || !IsFrameHeader(transfer.data())) {
            return false;
        }
        if (transfer[KZ_DEVMSG_FRAME_TYPE_AT] == KZ_DEVMSG_FRAME_CONTINUATION) {
            // A continuation counts only while a message is being reassembled; with none under
            // way, the transfer is MIDI.
            return expected_ != 0;
        }
        const std::size_t payload = transfer[KZ_DEVMSG_FRAME_LENGTH_AT];
        if (payload < 4) {
            return false;
        }
        if (transfer.size() < KZ_DEVMSG_FRAME_HEADER_BYTES + 2) {
            return true;  // the count is in the next transfer
        }
        // The count is little-endian in the payload's first two bytes. A count of 3 gives 4*3+4 =
        // 16, so the first frame must carry exactly 16 bytes; a longer message must fill the frame
        // to its maximum.
        const std::size_t length =
            4 * (static_cast<std::size_t>(transfer[4]) | transfer[5] << 8) + 4;
        return payload == std::min<std::size_t>(length, KZ_DEVMSG_FRAME_PAYLOAD_MAX);
    }

    // Joins the transfer to any partial frame and consumes each whole frame. A first frame
    // restarts the message, replacing an unfinished one, and a continuation appends to it. When
    // the message reaches its expected length it is cut to that length and moved to out_.
    void Take(const std::vector<std::uint8_t>& bytes) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        std::size_t at = 0;
        while (pending_.size() - at >= KZ_DEVMSG_FRAME_HEADER_BYTES) {
            const std::uint8_t* frame = pending_.data() + at;
            const std::size_t payload = frame[KZ_DEVMSG_FRAME_LENGTH_AT];
            if (pending_.size() - at < KZ_DEVMSG_FRAME_HEADER_BYTES + payload) {
                break;
            }
            const std::uint8_t* p = frame + KZ_DEVMSG_FRAME_HEADER_BYTES;
            const std::uint8_t type = frame[KZ_DEVMSG_FRAME_TYPE_AT];
            at += KZ_DEVMSG_FRAME_HEADER_BYTES + payload;
            if (type == KZ_DEVMSG_FRAME_FIRST && payload >= 4) {
                message_.assign(p, p + payload);
                expected_ = 4 * (static_cast<std::size_t>(p[0]) | p[1] << 8) + 4;
            } else if (type == KZ_DEVMSG_FRAME_CONTINUATION && expected_ != 0) {
                message_.insert(message_.end(), p, p + payload);
            } else {
                // A first frame too short for a count, or a continuation with no message under
                // way, is skipped; its bytes are already past `at`.
                continue;
            }
            if (message_.size() >= expected_) {
                message_.resize(expected_);
                expected_ = 0;
                out_->push_back(std::move(message_));
                message_.clear();
            }
        }
        // Only consumed frames are removed, so pending_ keeps just a trailing partial frame, and
        // that makes Continues claim the next transfer.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    }

  private:
    std::vector<std::vector<std::uint8_t>>* out_;
    std::vector<std::uint8_t> pending_;  // bytes of a frame not yet whole
    std::vector<std::uint8_t> message_;
    // Length of the message under way; 0 means none is under way.
    std::size_t expected_ = 0;
};

// Host byte order; 0 when the message is too short to hold the word.
std::uint32_t WordAt(const std::vector<std::uint8_t>& m, std::size_t offset) {
    std::uint32_t word = 0;
    if (offset + 4 <= m.size()) {
        std::memcpy(&word, m.data() + offset, 4);
    }
    return word;
}

const char* CommandName(std::uint32_t command) {
    // Only the upper 16 bits pick the name, so an index or value in the lower half does not change
    // it; nullptr sends the caller to the numeric fallback.
    switch (command & 0xFFFF0000u) {
        case KZ_DEVMSG_GET_VERSION:
            return "version query";
        case KZ_DEVMSG_DSP_CONTROL:
            return "signal processor control";
        case KZ_DEVMSG_SET_INPUT:
            return "input source";
        case KZ_DEVMSG_VU_LEVEL_1:
        case KZ_DEVMSG_VU_LEVEL_2:
            return "VU level";
        case KZ_DEVMSG_VU_CLIP_1:
        case KZ_DEVMSG_VU_CLIP_2:
            return "VU clip";
        case KZ_DEVMSG_GET_METER_LOW:
        case KZ_DEVMSG_GET_METER_HIGH:
            return "meter query";
        case KZ_DEVMSG_SET_VU_SOURCE:
            return "VU source";
        case KZ_DEVMSG_SET_SWITCH_A:
            return "switch A";
        case KZ_DEVMSG_SET_SAMPLE_RATE:
            return "sample rate";
        case KZ_DEVMSG_SET_CLOCK_SOURCE:
            return "clock source";
        case KZ_DEVMSG_SET_MONITOR_GAIN:
            return "monitor gain";
        case KZ_DEVMSG_SET_MONITOR_OUTPUT_GAIN:
            return "monitor output gain";
        default:
            return nullptr;
    }
}

}  // namespace

KzMidiOutTraffic KzSplitMidiOutPipe(const std::vector<std::vector<std::uint8_t>>& transfers,
                                    bool framed) {
    KzMidiOutTraffic traffic;
    FrameReader frames(&traffic.deviceMessages);
    KzMidiBytes midi;
    for (const std::vector<std::uint8_t>& transfer : transfers) {
        if (framed && frames.Continues(transfer)) {
            frames.Take(transfer);
        } else {
            // Non-frame transfers are joined before splitting, so a MIDI message that crosses two
            // transfers is read whole.
            midi.insert(midi.end(), transfer.begin(), transfer.end());
        }
    }
    traffic.midi = KzSplitMidiMessages(midi);
    return traffic;
}

std::string KzDeviceMessageKind(const std::vector<std::uint8_t>& message) {
    const std::uint32_t header = WordAt(message, 0);
    if (header == KZ_DEVMSG_SET_ONBOARD_MONITOR) {
        return "on-board monitor level";
    }
    // Only a command message of at least 12 bytes has its command word looked up; a shorter one or
    // an unnamed command falls through to its kind and class numbers.
    if (KzDevMsgKind(header) == KZ_DEVMSG_KIND_COMMAND && message.size() >= 12) {
        if (const char* name = CommandName(WordAt(message, KZ_DEVMSG_COMMAND_AT))) {
            return name;
        }
    }
    char text[48];
    std::snprintf(text, sizeof text, "kind 0x%02X, class 0x%02X", KzDevMsgKind(header),
                  KzDevMsgClass(header));
    return text;
}

std::string KzCountDeviceMessages(const std::vector<std::vector<std::uint8_t>>& messages) {
    std::vector<std::pair<std::string, std::size_t>> kinds;
    for (const auto& message : messages) {
        const std::string kind = KzDeviceMessageKind(message);
        auto it = kinds.begin();
        // The linear search keeps kinds in first-seen order; three meter queries and then one
        // sample rate give "meter query x3, sample rate".
        while (it != kinds.end() && it->first != kind) {
            ++it;
        }
        if (it == kinds.end()) {
            kinds.emplace_back(kind, 1);
        } else {
            ++it->second;
        }
    }
    std::string text;
    for (const auto& [kind, count] : kinds) {
        text += (text.empty() ? "" : ", ") + kind + (count > 1 ? " x" + std::to_string(count) : "");
    }
    return text;
}

// The CatrixQe-family units' set, query and value messages.
#include "sim/usb/sim_qe_sysex.h"

#include <algorithm>

#include "shared/kz_maker_id.h"

namespace {

// The framing bytes that open and close a message, and the byte after the three maker id bytes
// that marks this family.
constexpr std::uint8_t kStart = 0xF0;
constexpr std::uint8_t kEnd = 0xF7;
constexpr std::uint8_t kFamily = 0x03;
// The longest message kept while collecting; longer ones are nobody's.
constexpr std::size_t kMaxCollected = 64;

// A message belongs to the family only when it has at least 5 bytes: the start byte, the three
// maker id bytes in order, and the family byte.
bool HasHeader(const std::vector<std::uint8_t>& m) {
    return m.size() >= 5 && m[0] == kStart && m[1] == KZ_MAKER_MIDI_ID[0] &&
           m[2] == KZ_MAKER_MIDI_ID[1] && m[3] == KZ_MAKER_MIDI_ID[2] && m[4] == kFamily;
}

}  // namespace

// The value goes out as four 4-bit nibbles, most significant first, so only its low 16 bits
// survive. For example, 0x1234 becomes 1, 2, 3, 4 between the parameter and the end byte.
std::vector<std::uint8_t> KzSimQeMessage(std::uint8_t command, std::uint8_t parameter,
                                         std::uint32_t value) {
    return {kStart,
            KZ_MAKER_MIDI_ID[0],
            KZ_MAKER_MIDI_ID[1],
            KZ_MAKER_MIDI_ID[2],
            kFamily,
            command,
            parameter,
            static_cast<std::uint8_t>((value >> 12) & 0x0F),
            static_cast<std::uint8_t>((value >> 8) & 0x0F),
            static_cast<std::uint8_t>((value >> 4) & 0x0F),
            static_cast<std::uint8_t>(value & 0x0F),
            kEnd};
}

void KzSimQeSysEx::SetState(std::uint32_t routingMode, std::uint32_t monitorLevel) {
    state_.routingMode = routingMode;
    state_.monitorLevel = monitorLevel;
}

// collecting_ and inMessage_ survive between calls, so a message split across several Feed calls
// is put together as if it had come in one.
void KzSimQeSysEx::Feed(const std::uint8_t* bytes, std::size_t length,
                        std::vector<std::uint8_t>* replies) {
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = bytes[i];
        // Real-time bytes are dropped without touching a message that is being collected.
        if (b >= 0xF8) {
            continue;  // real-time bytes may sit anywhere
        }
        // A start byte always begins a new message and drops any unfinished one.
        if (b == kStart) {
            collecting_.assign(1, b);
            inMessage_ = true;
        } else if (!inMessage_) {
            continue;
        } else if (b == kEnd) {
            collecting_.push_back(b);
            inMessage_ = false;
            Handle(collecting_, replies);
            collecting_.clear();
        } else if (b >= 0x80 || collecting_.size() >= kMaxCollected) {
            inMessage_ = false;  // another status ends it unfinished
            collecting_.clear();
        } else {
            collecting_.push_back(b);
        }
    }
}

void KzSimQeSysEx::Handle(const std::vector<std::uint8_t>& m, std::vector<std::uint8_t>* replies) {
    // Messages of the wrong length or with a foreign header, and below them unknown parameters,
    // are neither recorded nor answered.
    if (m.size() != KZ_SIM_QE_MESSAGE_BYTES || !HasHeader(m)) {
        return;
    }
    const std::uint8_t parameter = m[6];
    if (parameter != KZ_SIM_QE_ROUTING && parameter != KZ_SIM_QE_MONITOR_LEVEL) {
        return;
    }
    state_.received.push_back(m);
    if (m[5] == KZ_SIM_QE_SET) {
        // Routing takes only the last nibble, m[10]; the monitor level takes the whole 16-bit
        // value rebuilt from all four nibbles.
        const std::uint32_t value = (m[7] << 12) | (m[8] << 8) | (m[9] << 4) | m[10];
        if (parameter == KZ_SIM_QE_ROUTING) {
            state_.routingMode = m[10];
        } else {
            state_.monitorLevel = value;
        }
    } else if (m[5] == KZ_SIM_QE_QUERY) {
        // Queries are counted even when answers_ is off and no reply is sent.
        ++state_.queries;
        if (!answers_) {
            return;
        }
        const std::uint32_t value =
            parameter == KZ_SIM_QE_ROUTING ? state_.routingMode : state_.monitorLevel;
        std::vector<std::uint8_t> reply = KzSimQeMessage(KZ_SIM_QE_QUERY, parameter, value);
        // A replyBytes_ between 2 and one less than the reply's length cuts the reply to that many
        // bytes, keeping the end byte. For example, 6 gives the first 5 bytes followed by 0xF7.
        if (replyBytes_ >= 2 && replyBytes_ < reply.size()) {
            reply.resize(replyBytes_ - 1);
            reply.push_back(kEnd);
        }
        replies->insert(replies->end(), reply.begin(), reply.end());
    }
}

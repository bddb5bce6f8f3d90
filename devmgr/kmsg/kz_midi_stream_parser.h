// MIDI bytes to messages: KzMidiMessageRecord holds one message (or a piece of
// a long system-exclusive one) and KzMidiStreamParser fills it byte by byte,
// with running status, real-time bytes skipped, channel pressure dropped, an
// optional channel filter, channel remapping and excluded channels. With the
// split option a system-exclusive message longer than the record is handed
// out in pieces that each carry the system flag.
#pragma once

#include <cstdint>

struct KzMidiMessageRecord {
    std::uint8_t data[256] = {};
    std::uint32_t length = 0;
    bool overflow = false;
    bool system = false;  // a system-exclusive or system-common message, or a piece of one

    void Clear();
    void ClearFlags();  // length and flags only
    // Accepted while no overflow happened and the length is below 255 (256 for 0xF7).
    bool Append(std::uint8_t byte);
    std::uint32_t FreeSpace() const;
};

class KzMidiStreamParser {
  public:
    static constexpr std::uint32_t kMaxExcluded = 15;

    // Clears every state field: no filter, no exclusions, no remapping.
    void Bind(KzMidiMessageRecord* record);
    void SetSplit(bool on) { split_ = on; }
    void SetChannelFilter(std::int32_t channel) { filter_ = channel; }
    void SetRemap(std::uint8_t channel, bool on) {
        remapChannel_ = channel & 0x0F;
        remap_ = on;
    }
    bool Exclude(std::uint8_t channel);
    // True when the record holds a complete message (or a full piece).
    bool Feed(std::uint8_t byte);

  private:
    bool EndSystem();
    bool ExclusionCheck();
    std::uint8_t StatusWithChannel(std::uint8_t status) const;

    KzMidiMessageRecord* record_ = nullptr;
    std::int32_t filter_ = -1;
    bool held_ = false;
    std::uint8_t heldByte_ = 0;
    std::uint8_t running_ = 0;
    std::uint8_t channel_ = 0;
    std::uint8_t pending_ = 0;
    std::uint8_t remapChannel_ = 0;
    bool remap_ = false;
    bool inSystem_ = false;
    bool split_ = false;
    std::uint32_t excludedCount_ = 0;
    std::uint8_t excluded_[kMaxExcluded] = {};
};

// A short message packed as status << 24 | data1 << 16 | data2 << 8 (missing bytes 0); 0 for
// a length other than 1 to 3.
std::uint32_t KzPackShortMidi(const std::uint8_t* bytes, std::uint32_t length);

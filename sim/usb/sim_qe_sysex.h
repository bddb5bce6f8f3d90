// The system-exclusive side of the simulated CatrixQe-family units: they keep
// their routing mode and monitor level in the unit and take set and query
// messages on their MIDI OUT pipe. A query is answered with a value reply on
// the MIDI IN pipe; sets are kept and not answered. Written from the unit's
// side, so tests compare it with what the applet sends and parses.
//
// Messages are 12 bytes: F0, the maker's three-byte id, 03, the command (56
// set, 57 query), the parameter (05 routing mode, 04 monitor level), four
// nibbles of the value (most significant first) and F7. Anything else that
// passes the pipe (other MIDI, other headers, other lengths) is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::uint8_t KZ_SIM_QE_SET = 0x56;
inline constexpr std::uint8_t KZ_SIM_QE_QUERY = 0x57;
inline constexpr std::uint8_t KZ_SIM_QE_NOTICE = 0x0F;
inline constexpr std::uint8_t KZ_SIM_QE_ROUTING = 0x05;
inline constexpr std::uint8_t KZ_SIM_QE_MONITOR_LEVEL = 0x04;
inline constexpr std::size_t KZ_SIM_QE_MESSAGE_BYTES = 12;

struct KzSimQeUnitState {
    std::uint32_t routingMode = 0;
    std::uint32_t monitorLevel = 0;
    std::uint32_t queries = 0;
    // Every complete set or query the unit took, as it arrived.
    std::vector<std::vector<std::uint8_t>> received;
};

// One of the unit's messages: header, command, parameter and the value's nibbles.
std::vector<std::uint8_t> KzSimQeMessage(std::uint8_t command, std::uint8_t parameter,
                                         std::uint32_t value);

// Not thread-safe: the device calls it under its own lock.
class KzSimQeSysEx {
  public:
    // Bytes the MIDI OUT pipe carried; replies (raw MIDI bytes) are appended to `replies`.
    void Feed(const std::uint8_t* bytes, std::size_t length, std::vector<std::uint8_t>* replies);

    const KzSimQeUnitState& State() const { return state_; }
    void SetState(std::uint32_t routingMode, std::uint32_t monitorLevel);
    // Off: queries are taken but never answered (a unit that stopped talking).
    void SetAnswers(bool answers) { answers_ = answers; }
    // Replies cut to their first `bytes` - 1 bytes and an F7 (0: whole replies).
    void SetReplyBytes(std::size_t bytes) { replyBytes_ = bytes; }

  private:
    void Handle(const std::vector<std::uint8_t>& message, std::vector<std::uint8_t>* replies);

    std::vector<std::uint8_t> collecting_;
    bool inMessage_ = false;
    KzSimQeUnitState state_;
    bool answers_ = true;
    std::size_t replyBytes_ = 0;
};

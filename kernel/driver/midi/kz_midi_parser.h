// KzMidiParser: turns a MIDI byte stream into complete messages in a record
// that its owner provides. One parser per source keeps its state between
// calls (running status, a first data byte, a system message being
// collected), so a message may arrive in pieces.
//
// - Real-time bytes (0xF8..0xFF) are ignored wherever they appear, also
//   inside another message.
// - Channel messages complete when their data bytes are in; running status
//   carries on, so further data bytes after one status byte make further
//   messages. Channel pressure (0xD0) is not passed on.
// - A system message (0xF0..0xF6) is collected until the next status byte and
//   always delivered ending in 0xF7. One that outgrows the record is dropped
//   whole, or, with `splitLong`, delivered in full records that continue in
//   the next ones.
//
// The owner empties the record after taking each complete message, and sets
// the options below; Init leaves them all off (no filter, no remap, no drop).
// Feed takes no lock: one feeder at a time per parser.
#pragma once

#include <cstdint>

#include "kernel/driver/midi/kz_midi_message.h"

inline constexpr std::uint32_t KZ_MIDI_DROP_CHANNELS = 15;

class KzMidiParser {
  public:
    // Binds the record it fills, empties it and resets every field.
    void Init(KzMidiMessage* record);
    // True when `byte` completed a message in the record.
    bool Feed(std::uint8_t byte);
    // True when the completed message stays; a channel message on a channel
    // of the drop list is cleared from the record instead (false).
    bool CheckDrop();
    KzMidiMessage* Record() const { return record_; }

    // --- the owner's options -----------------------------------------------
    // -1 accepts every channel; 0..15 only that channel's channel messages.
    std::int32_t channelFilter = -1;
    // With `remap`, channel messages carry remapChannel instead of their own.
    bool remap = false;
    std::uint8_t remapChannel = 0;
    // Deliver an overlong system message in pieces instead of dropping it.
    bool splitLong = false;
    // Channel messages on the first dropCount channels listed are discarded.
    std::int32_t dropCount = 0;
    std::uint8_t dropChannels[KZ_MIDI_DROP_CHANNELS] = {};

    // --- the state, for tests --------------------------------------------------
    std::uint8_t RunningStatus() const { return runningStatus_; }
    bool InSystemMessage() const { return systemMode_; }

  private:
    // Clears the message state (not the owner's options).
    void ResetState();
    // Ends a system message with 0xF7; true when it completed (CheckDrop).
    bool EndSystemMessage();
    std::uint8_t ChannelStatus() const;
    bool PassesFilter() const;
    // Stores a complete channel message and answers CheckDrop.
    bool StoreChannelMessage(std::uint8_t first, const std::uint8_t* data, std::uint32_t count);

    KzMidiMessage* record_ = nullptr;
    bool dataPending_ = false;
    std::uint8_t firstData_ = 0;
    std::uint8_t runningStatus_ = 0;  // high nibble of the last channel status, 0 for none
    std::uint8_t channel_ = 0;        // its low nibble
    // A byte stored first when the next byte arrives: a system status byte,
    // or the data byte that begins the next piece of a split message.
    bool hasPending_ = false;
    std::uint8_t pending_ = 0;
    bool systemMode_ = false;  // a system message is being collected
};

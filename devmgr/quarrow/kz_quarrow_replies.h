// What the Quarrow interface's services take from its driver's answers, kept
// apart from the handles so that every check can be tried with any bytes: a
// memory read's data (bounded by what came back, what was asked for and the
// room of the destination), the count of a MIDI read, and the messages that
// MIDI bytes make for the client's callbacks.
#pragma once

#include <cstdint>

#include "devmgr/kmsg/kz_direct_midi.h"
#include "devmgr/kmsg/kz_midi_stream_parser.h"

// The data of a memory read's reply: `asked` bytes from byte 3 of `reply`, of
// which the driver returned `returned` bytes, into `out` (room for `room`).
// False, with nothing copied, when more was asked than the destination holds
// or than a request carries, or when the reply stops before the data does.
bool KzZdTakeMemoryReply(const std::uint8_t* reply, std::uint32_t returned, std::uint32_t asked,
                         std::uint8_t* out, std::uint32_t room);

// The bytes of a MIDI read to parse: what the driver returned, never more
// than the read buffer holds.
std::uint32_t KzZdMidiReadCount(std::uint32_t returned, std::uint32_t bufferBytes);

// The client's MIDI callbacks and their context.
struct KzZdMidiTargets {
    KzMidiShortCallback shortMessage = nullptr;
    KzMidiSysExCallback sysEx = nullptr;
    void* context = nullptr;
};

// Feeds the bytes to the parser in order; each complete message (or piece of
// a long system-exclusive one) goes to the short-message callback when there
// is one and the record holds no system message, else to the
// system-exclusive callback when there is one; the record's length and flags
// are cleared after each.
void KzZdDispatchMidi(KzMidiStreamParser& parser, KzMidiMessageRecord& record,
                      const std::uint8_t* bytes, std::uint32_t count,
                      const KzZdMidiTargets& targets);

// Standard MIDI Files, read by the runner itself: the framing (the header
// chunk, each chunk's length against the end of the file, the number of
// tracks the header declares, an end-of-track event closing every track) and
// every event are checked as they are read, so that a damaged file is refused
// with its cause and where in the file it was found, never half read.
//
// The messages come out in playing order with their time: formats 0 and 1
// merge the tracks (events at the same tick in track order), with the tempo
// events of every track; format 2 plays its tracks one after another, each
// with its own tempo. Meta events give the tempo and are left out; a system
// exclusive event (F0) is sent as F0 and its bytes, an escape event (F7) as
// its bytes alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/kzrun/midi_bytes.h"

struct KzTimedMidiMessage {
    double seconds = 0.0;  // from the start of the file
    KzMidiBytes bytes;
};

// A larger file is refused (MIDI files are far smaller; this bounds the memory a read takes).
inline constexpr std::size_t KZ_MIDI_FILE_MAX_BYTES = std::size_t{4} << 20;

// The messages of a file's bytes. False with the cause in *error ("track 2: ... at byte 41").
bool KzParseMidiFile(std::span<const std::uint8_t> file, std::vector<KzTimedMidiMessage>* messages,
                     std::string* error);
// The same for a file on disk; the error names the file.
bool KzReadMidiFile(const std::string& path, std::vector<KzTimedMidiMessage>* messages,
                    std::string* error);

// Standard MIDI Files, read with libsmf: the file's MIDI messages (its meta
// events left out) in playing order, each with its time.
#pragma once

#include <string>
#include <vector>

#include "tools/kzrun/midi_bytes.h"

struct KzTimedMidiMessage {
    double seconds = 0.0;  // from the start of the file
    KzMidiBytes bytes;
};

// The messages of every track, merged in time order. False with a reason in
// *error when the file cannot be read.
bool KzReadMidiFile(const std::string& path, std::vector<KzTimedMidiMessage>* messages,
                    std::string* error);

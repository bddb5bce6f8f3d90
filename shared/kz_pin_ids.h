// The pins of the audio driver's filter by pin id (the stream index of the
// stream class): what an application opens to record, play or carry MIDI.
// Bridge pins connect the filter to the system's topology and take no
// instances; stream 3 offers eight MIDI capture pins.
#pragma once

#include "platform/kernel/nt_types.h"

enum KzStreamIndex : ULONG {
    KZ_STREAM_MIDI_BRIDGE_OUT = 0,
    KZ_STREAM_MIDI_RENDER = 1,
    KZ_STREAM_MIDI_BRIDGE_IN = 2,
    KZ_STREAM_MIDI_CAPTURE = 3,
    KZ_STREAM_AUDIO_BRIDGE_OUT = 4,
    KZ_STREAM_AUDIO_RENDER = 5,
    KZ_STREAM_AUDIO_BRIDGE_IN = 6,
    KZ_STREAM_AUDIO_CAPTURE = 7,
    KZ_STREAM_COUNT = 8,
};
inline constexpr ULONG KZ_MIDI_CAPTURE_PINS = 8;

// The constant stream information of the four MIDI pins and the data ranges
// and property sets it points to.
#pragma once

#include "platform/ks/ks_music.h"
#include "platform/streamclass/stream_class.h"

// The ranges: MIDI and DirectMusic (render and capture), the MIDI bus (bridges).
extern const KSDATARANGE_MUSIC kKzMidiRange;
extern const KSDATARANGE_MUSIC kKzDirectMusicRange;
extern const KSDATARANGE kKzMidiBusRange;

extern const HW_STREAM_INFORMATION kKzMidiRenderTemplate;
extern const HW_STREAM_INFORMATION kKzMidiCaptureTemplate;
extern const HW_STREAM_INFORMATION kKzMidiBridgeOutTemplate;
extern const HW_STREAM_INFORMATION kKzMidiBridgeInTemplate;

// KSPROPSETID_Synth: the ids the render and capture pins announce, and the
// one they answer.
inline constexpr ULONG KZ_SYNTH_ANNOUNCED_FIRST = 2;
inline constexpr ULONG KZ_SYNTH_ANNOUNCED_LAST = 4;
inline constexpr ULONG KZ_SYNTH_ANSWERED = 3;

// The render pin's name: the MIDI path of the filter's topology.
inline constexpr GUID KZ_PIN_NAME_MIDI_RENDER = {
    0x185FEDF8, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};

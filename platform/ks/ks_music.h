// Kernel Streaming's music (MIDI) records: the music data range that MIDI
// pins announce, the event header that MIDI data SRBs carry, and the GUIDs
// of the MIDI formats and the synthesizer property set.
#pragma once

#include "platform/ks/ks.h"

// A MIDI pin's data range: a KSDATARANGE and the port's technology.
struct KSDATARANGE_MUSIC {
    KSDATARANGE DataRange;
    GUID Technology;
    ULONG Channels;
    ULONG Notes;
    ULONG ChannelMask;
};
static_assert(sizeof(KSDATARANGE_MUSIC) == 96);

// One MIDI event of a data SRB: the header, then ByteCount bytes; the next
// event starts at the next multiple of 4 bytes.
struct KSMUSICFORMAT {
    ULONG TimeDeltaMs;
    ULONG ByteCount;
};
static_assert(sizeof(KSMUSICFORMAT) == 8);

inline constexpr ULONG KzMusicEventSpan(ULONG byteCount) {
    return static_cast<ULONG>(sizeof(KSMUSICFORMAT)) + ((byteCount + 3) & ~3u);
}

inline constexpr GUID KSDATAFORMAT_SUBTYPE_DIRECTMUSIC = {
    0x1A82F8BC, 0x3F8B, 0x11D2, {0xB7, 0x74, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_MIDI_BUS = {
    0x2CA15FA0, 0x6CFE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSMUSIC_TECHNOLOGY_PORT = {
    0x86C92E60, 0x62E8, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSPROPSETID_Synth = {
    0xFEDFAE25, 0xE46E, 0x11D1, {0xAA, 0xCE, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12}};

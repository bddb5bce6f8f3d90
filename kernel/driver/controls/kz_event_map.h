// The controller-event maps: for each control event a template of the MIDI
// message it sends. Two tables of 106 entries: the primary map (messages for
// the user-mode clients) and the secondary map (messages for the MIDI capture
// pins). The entry layout is also the layout of the legacy requests' entry
// and of the registry values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/kz_legacy_request.h"

// Entry types: what an entry's message is for.
inline constexpr std::uint32_t KZ_EVENT_TYPE_NONE = 0;
inline constexpr std::uint32_t KZ_EVENT_TYPE_CAPTURE = 1;  // to the MIDI capture pins
inline constexpr std::uint32_t KZ_EVENT_TYPE_CLIENTS = 2;  // to the user-mode clients

inline constexpr std::uint32_t KZ_EVENT_DATA_BYTES = 256;

struct KzEventMapEntry {
    std::uint32_t type;
    std::uint32_t length;  // bytes of data in use
    std::uint8_t data[KZ_EVENT_DATA_BYTES];
};
static_assert(sizeof(KzEventMapEntry) == KZ_EVMAP_ENTRY_BYTES);
static_assert(offsetof(KzEventMapEntry, data) == 8);

// A template whose value is filled in keeps four u16 parameters in the last
// eight bytes of its data.
struct KzTemplateValue {
    std::uint16_t valueBits;  // bits of the value
    std::uint16_t valueMin;   // the output range
    std::uint16_t valueMax;
    std::uint16_t valuePos;  // index of the first value byte in the message
};
inline constexpr std::uint32_t KZ_TEMPLATE_VALUE_OFFSET =
    KZ_EVENT_DATA_BYTES - sizeof(KzTemplateValue);

struct KzEventMaps {
    KzEventMapEntry primary[KZ_EVMAP_ENTRIES];
    KzEventMapEntry secondary[KZ_EVMAP_ENTRIES];
};

// The default sets, written when the registry holds no valid map.
enum class KzEventMapSet { DesktopInterface, EightInput, Keyboard };
void KzFillDefaultEventMaps(KzEventMapSet set, KzEventMaps* maps);

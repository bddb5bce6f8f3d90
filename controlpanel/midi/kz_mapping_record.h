// The mapping record: one control's choice in one of the two event maps, as
// the settings dialog builds it and as preset files store it, and its
// conversion to and from the four map entries the control occupies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "controlpanel/midi/kz_event_map_entry.h"

// Which map a record is for.
inline constexpr std::uint16_t KZ_MAPPART_ORBLY = 1;     // primary map
inline constexpr std::uint16_t KZ_MAPPART_MIDI_OUT = 2;  // MIDI-out map

// Mapping modes; 0 = nothing chosen.
inline constexpr std::uint16_t KZ_MAPMODE_CONTINUOUS = 1;
inline constexpr std::uint16_t KZ_MAPMODE_SINGLE = 2;
inline constexpr std::uint16_t KZ_MAPMODE_MOMENTARY = 3;
inline constexpr std::uint16_t KZ_MAPMODE_TOGGLE = 4;

inline constexpr std::size_t KZ_MAPPING_PAYLOAD_BYTES = 512;
inline constexpr std::size_t KZ_MAPPING_HEADER_BYTES = 22;

// Little-endian in memory; preset files store the eleven header fields
// big-endian (kz_preset_format.h).
struct KzMIDIMappingRecord {
    std::uint16_t kind;
    std::uint16_t index;
    std::uint16_t part;
    std::uint16_t mode;
    std::uint16_t reserved;  // written 0, never read
    std::uint16_t length1;   // bytes of the first message
    std::uint16_t length2;   // bytes of the second message (0 = none)
    std::uint16_t bits;      // continuous: value bits (7 or 14)
    std::uint16_t minimum;
    std::uint16_t maximum;
    std::uint16_t position;  // continuous: offset of the value byte in the first message
    std::uint8_t payload[KZ_MAPPING_PAYLOAD_BYTES];  // message 1, then message 2
};
static_assert(sizeof(KzMIDIMappingRecord) == 534);
static_assert(offsetof(KzMIDIMappingRecord, payload) == KZ_MAPPING_HEADER_BYTES);

// True when both messages lie inside the payload and each fits a map entry
// (248 bytes when the record is continuous and carries scaling, 256
// otherwise). A record from a file or a caller is checked with this before
// its lengths are used.
bool IsMappingRecordValid(const KzMIDIMappingRecord& record);

// The four entries the record occupies, in part order. The caller zeroes
// them first. A record that is not valid fills nothing and answers false.
bool DecodeMappingRecord(const KzMIDIMappingRecord* record, KzEventMapEntry entries[4]);

// The record that four entries read from the device express; `firstIndex`
// (the control's part-0 index) names the control. Entry lengths beyond an
// entry's data are taken as empty entries.
void EncodeMappingRecord(const std::uint32_t* firstIndex, const KzEventMapEntry entries[4],
                         KzMIDIMappingRecord* out);

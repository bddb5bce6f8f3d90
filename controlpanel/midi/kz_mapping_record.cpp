// Mapping records to map entries and back.
#include "controlpanel/midi/kz_mapping_record.h"

#include <cstring>

namespace {

// A continuous record leaves 8 bytes for the scaling, so each of its messages may hold at most 248
// bytes. Other modes may use all 256.
std::size_t MessageRoom(const KzMIDIMappingRecord& record) {
    return record.mode == KZ_MAPMODE_CONTINUOUS ? KZ_EVENTRY_SCALED_MESSAGE_BYTES
                                                : KZ_EVENTRY_DATA_BYTES;
}

// The length is bounded only by the IsMappingRecordValid check that DecodeMappingRecord makes
// before it calls this.
void PutMessage(KzEventMapEntry* entry, const std::uint8_t* message, std::size_t length) {
    entry->length = static_cast<std::uint32_t>(length);
    std::memcpy(entry->data, message, length);
}

// An entry's length as far as it can be trusted: a length beyond the data
// (a device or driver that answered nonsense) counts as an empty entry.
std::size_t UsableLength(const KzEventMapEntry& entry) {
    return entry.length <= KZ_EVENTRY_DATA_BYTES ? entry.length : 0;
}

bool Present(const KzEventMapEntry& entry) {
    return UsableLength(entry) != 0;
}

// Appends an entry's message to the record's payload; the first message
// goes to length1, the second to length2. Messages that would not fit the
// payload are left out.
void TakeMessage(KzMIDIMappingRecord* out, const KzEventMapEntry& entry, bool second,
                 std::size_t room) {
    // The length is clipped to room, so a 256-byte entry of a continuous control is taken as 248
    // bytes. The second message starts at length1. If it would run past the payload, nothing is
    // copied and its length stays 0.
    const std::size_t length = UsableLength(entry) < room ? UsableLength(entry) : room;
    const std::size_t at = second ? out->length1 : 0;
    if (at + length > KZ_MAPPING_PAYLOAD_BYTES) {
        return;
    }
    std::memcpy(out->payload + at, entry.data, length);
    (second ? out->length2 : out->length1) = static_cast<std::uint16_t>(length);
}

}  // namespace

bool IsMappingRecordValid(const KzMIDIMappingRecord& record) {
    const std::size_t room = MessageRoom(record);
    // The sum is widened to size_t so two 16-bit lengths cannot wrap before the comparison.
    return std::size_t{record.length1} + record.length2 <= KZ_MAPPING_PAYLOAD_BYTES &&
           record.length1 <= room && record.length2 <= room;
}

bool DecodeMappingRecord(const KzMIDIMappingRecord* record, KzEventMapEntry entries[4]) {
    if (record == nullptr || !IsMappingRecordValid(*record)) {
        return false;
    }
    // The part sets the type of all four entries. Any part other than Orbly or MIDI-out gives
    // NONE.
    const std::uint32_t type = record->part == KZ_MAPPART_ORBLY      ? KZ_EVENTRY_ORBLY
                               : record->part == KZ_MAPPART_MIDI_OUT ? KZ_EVENTRY_MIDI
                                                                     : KZ_EVENTRY_NONE;
    // All four entries start empty. Those the mode leaves empty are set back to NONE by the final
    // loop.
    for (int i = 0; i < 4; ++i) {
        entries[i].type = type;
        entries[i].length = 0;
        entries[i].data[0] = 0;
    }
    const std::uint8_t* message1 = record->payload;
    // The second message sits directly after the first in the payload.
    const std::uint8_t* message2 = record->payload + record->length1;
    const std::size_t length1 = record->length1;
    const std::size_t length2 = record->length2;
    switch (record->mode) {
        case KZ_MAPMODE_CONTINUOUS:
            // A continuous record with no first message leaves all four entries empty.
            if (length1 == 0) {
                break;
            }
            if (length2 == 0) {
                PutMessage(&entries[0], message1, length1);
                SetEntryScaling(&entries[0],
                                {record->bits, record->minimum, record->maximum, record->position});
            } else {
                // A wide value: the first message carries the high part, the second the low 7 bits.
                const bool narrow = record->bits < 8;
                PutMessage(&entries[0], message1, length1);
                SetEntryScaling(&entries[0],
                                {static_cast<std::uint16_t>(narrow ? 7 : record->bits - 7),
                                 record->minimum, record->maximum, record->position});
                PutMessage(&entries[1], message2, length2);
                SetEntryScaling(&entries[1], {static_cast<std::uint16_t>(narrow ? 0 : 7),
                                              record->minimum, record->maximum, record->position});
            }
            break;
        case KZ_MAPMODE_SINGLE:
            // Single puts one message on entries 0 and 2, the two presses in GetEventKeys's part
            // order.
            PutMessage(&entries[0], message1, length1);
            PutMessage(&entries[2], message1, length1);
            break;
        case KZ_MAPMODE_MOMENTARY:
            // Momentary puts the first message on both presses and the second on both releases.
            PutMessage(&entries[0], message1, length1);
            PutMessage(&entries[2], message1, length1);
            PutMessage(&entries[1], message2, length2);
            PutMessage(&entries[3], message2, length2);
            break;
        case KZ_MAPMODE_TOGGLE:
            PutMessage(&entries[0], message1, length1);
            PutMessage(&entries[2], message2, length2);
            break;
        default:
            // An unknown mode leaves every entry empty yet still returns true.
            break;
    }
    for (int i = 0; i < 4; ++i) {
        if (entries[i].length == 0) {
            entries[i].type = KZ_EVENTRY_NONE;
        }
    }
    return true;
}

void EncodeMappingRecord(const std::uint32_t* firstIndex, const KzEventMapEntry entries[4],
                         KzMIDIMappingRecord* out) {
    // Zeroing first means every field this function does not set reads 0, payload included.
    std::memset(out, 0, sizeof(*out));
    // A null firstIndex becomes ~0u, which matches no range. The record then keeps kind 0 and only
    // its part is set.
    const KzEventControl control = FindEventControl(firstIndex != nullptr ? *firstIndex : ~0u);
    out->kind = static_cast<std::uint16_t>(control.kind);
    out->index = static_cast<std::uint16_t>(control.index);
    out->part = entries[0].type == KZ_EVENTRY_MIDI    ? KZ_MAPPART_MIDI_OUT
                : entries[0].type == KZ_EVENTRY_ORBLY ? KZ_MAPPART_ORBLY
                                                      : 0;
    // The defaults of bits 7 and maximum 127 remain only when entry 0 is absent.
    if (IsContinuousKind(control.kind)) {
        out->mode = KZ_MAPMODE_CONTINUOUS;
        out->bits = 7;
        out->maximum = 127;
        constexpr std::size_t room = KZ_EVENTRY_SCALED_MESSAGE_BYTES;
        if (Present(entries[0])) {
            const KzEntryScaling scaling = GetEntryScaling(entries[0]);
            out->minimum = scaling.minimum;
            out->maximum = scaling.maximum;
            out->position = scaling.position;
            TakeMessage(out, entries[0], false, room);
            // The low part becomes the second payload message. Bits is copied from entry 0's
            // scaling only when there is no low part.
            if (Present(entries[1])) {
                TakeMessage(out, entries[1], true, room);
            } else {
                out->bits = scaling.bits;
            }
        }
        return;
    }
    if (control.kind == 0) {
        return;  // entries of no control: nothing chosen
    }
    // Toggle is the default. A pattern matching neither test below keeps Toggle with an empty
    // payload.
    out->mode = KZ_MAPMODE_TOGGLE;
    constexpr std::size_t room = KZ_EVENTRY_DATA_BYTES;
    const bool p0 = Present(entries[0]), p1 = Present(entries[1]);
    const bool p2 = Present(entries[2]), p3 = Present(entries[3]);
    // When only the two presses are present, equal messages give Single with one message and
    // different ones give Toggle with two.
    if (p0 && p2 && !p1 && !p3) {
        TakeMessage(out, entries[0], false, room);
        if (EntriesEqual(entries[0], entries[2])) {
            out->mode = KZ_MAPMODE_SINGLE;
        } else {
            TakeMessage(out, entries[2], true, room);
        }
    } else if (p0 && p1 && p2 && p3 && EntriesEqual(entries[0], entries[2]) &&
               EntriesEqual(entries[1], entries[3])) {
        // All four present, with equal presses and equal releases, reads as Momentary: press
        // message first, release message second.
        out->mode = KZ_MAPMODE_MOMENTARY;
        TakeMessage(out, entries[0], false, room);
        TakeMessage(out, entries[1], true, room);
    }
}

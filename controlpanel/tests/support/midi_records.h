// Mapping records for the MIDI tests: a record built from its messages, and
// a record source that hands a list to the preset writer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "controlpanel/midi/kz_mapping_record.h"

inline KzMIDIMappingRecord MakeMappingRecord(std::uint16_t kind, std::uint16_t index,
                                             std::uint16_t part, std::uint16_t mode,
                                             const std::vector<std::uint8_t>& m1,
                                             const std::vector<std::uint8_t>& m2 = {}) {
    KzMIDIMappingRecord r{};
    r.kind = kind;
    r.index = index;
    r.part = part;
    r.mode = mode;
    r.length1 = static_cast<std::uint16_t>(m1.size());
    r.length2 = static_cast<std::uint16_t>(m2.size());
    std::copy(m1.begin(), m1.end(), r.payload);
    std::copy(m2.begin(), m2.end(), r.payload + m1.size());
    return r;
}

// The records in turn, for WritePresetStream and WritePresetFile (context = the list).
struct MappingRecordList {
    std::vector<KzMIDIMappingRecord> records;
    std::size_t next = 0;

    static bool Next(KzMIDIMappingRecord* out, void* context) {
        auto* list = static_cast<MappingRecordList*>(context);
        if (list->next == list->records.size()) {
            return false;
        }
        *out = list->records[list->next++];
        return true;
    }
};

// Any bytes as a preset file: the reader must refuse or take them without
// reading outside its buffers, and every record it hands on must decode into
// map entries (or be refused) and encode back from them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "controlpanel/midi/kz_mapping_record.h"
#include "controlpanel/midi/kz_preset_format.h"

namespace {

bool TakeRecord(KzMIDIMappingRecord* record, void* context) {
    auto* count = static_cast<std::size_t*>(context);
    ++*count;
    KzEventMapEntry entries[4];
    std::memset(entries, 0, sizeof(entries));
    if (!DecodeMappingRecord(record, entries)) {
        __builtin_trap();  // the reader hands on only records that fit
    }
    std::uint32_t keys[4];
    GetEventKeys(record->kind, record->index, keys);
    KzMIDIMappingRecord back;
    EncodeMappingRecord(&keys[0], entries, &back);
    if (std::size_t{back.length1} + back.length2 > KZ_MAPPING_PAYLOAD_BYTES) {
        __builtin_trap();
    }
    // A caller may stop the read: every fourth record says so.
    return *count % 4 != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) {
        return 0;
    }
    KzPresetMemorySource source(data, static_cast<std::uint32_t>(size));
    std::size_t count = 0;
    ReadPresetStream(source, &TakeRecord, &count);
    return 0;
}

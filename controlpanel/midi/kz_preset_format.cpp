// Reading and writing the preset chunk format.
#include "controlpanel/midi/kz_preset_format.h"

#include <cstring>

namespace {

constexpr std::uint32_t kHeadBytes = 4;  // the version

void PutBe32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t GetBe32(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | at[3];
}

bool IsTag(const std::uint8_t* at, const char* tag) {
    return std::memcmp(at, tag, 4) == 0;
}

// The eleven header fields in file order.
using Record = KzMIDIMappingRecord;
constexpr std::uint16_t Record::*kHeaderFields[KZ_MAPPING_HEADER_BYTES / 2] = {
    &Record::kind,     &Record::index,   &Record::part,     &Record::mode,
    &Record::reserved, &Record::length1, &Record::length2,  &Record::bits,
    &Record::minimum,  &Record::maximum, &Record::position,
};

// Reads and drops `count` bytes; true only when all of them were there.
bool Drop(KzPresetSource& source, std::uint32_t count) {
    std::uint8_t scratch[256];
    while (count != 0) {
        const std::uint32_t piece = count < sizeof(scratch) ? count : sizeof(scratch);
        if (!source.Read(scratch, piece)) {
            return false;
        }
        count -= piece;
    }
    return true;
}

bool WriteChunkHeader(KzPresetSink& sink, const char* tag, std::uint32_t size,
                      std::uint32_t* written) {
    std::uint8_t header[8];
    std::memcpy(header, tag, 4);
    PutBe32(header + 4, size);
    *written += 8;
    return sink.Write(header, 8);
}

}  // namespace

bool WritePresetStream(KzPresetSink& sink, KzPresetRecordSource next, void* context) {
    std::uint32_t written = 0;
    std::uint8_t start[12];
    std::memcpy(start, "FORM", 4);
    PutBe32(start + 4, 0);
    std::memcpy(start + 8, "KzPR", 4);
    std::uint8_t version[4];
    PutBe32(version, KZ_PRESET_VERSION);
    written += 12;
    if (!sink.Write(start, 12) || !WriteChunkHeader(sink, "HEAD", kHeadBytes, &written) ||
        !sink.Write(version, 4)) {
        return false;
    }
    written += 4;
    KzMIDIMappingRecord record;
    for (;;) {
        std::memset(&record, 0, sizeof(record));
        if (next == nullptr || !next(&record, context)) {
            break;
        }
        // Lengths beyond the payload would write memory that is not the record's.
        if (std::uint32_t{record.length1} + record.length2 > KZ_MAPPING_PAYLOAD_BYTES) {
            return false;
        }
        const std::uint32_t payload = std::uint32_t{record.length1} + record.length2;
        std::uint8_t header[KZ_MAPPING_HEADER_BYTES];
        for (std::size_t i = 0; i < KZ_MAPPING_HEADER_BYTES / 2; ++i) {
            const std::uint16_t field = record.*kHeaderFields[i];
            header[2 * i] = static_cast<std::uint8_t>(field >> 8);
            header[2 * i + 1] = static_cast<std::uint8_t>(field);
        }
        if (!WriteChunkHeader(sink, "CMAP", payload + KZ_MAPPING_HEADER_BYTES, &written) ||
            !sink.Write(header, KZ_MAPPING_HEADER_BYTES) ||
            (payload != 0 && !sink.Write(record.payload, payload))) {
            return false;
        }
        written += KZ_MAPPING_HEADER_BYTES + payload;
    }
    // Readers do not use the FORM size: a failure to patch it leaves a readable file.
    sink.PatchFormSize(written - 8);
    return true;
}

bool ReadPresetStream(KzPresetSource& source, KzPresetRecordSink take, void* context) {
    std::uint8_t header[12];
    if (!source.Read(header, 8) || !IsTag(header, "FORM") || !source.Read(header, 4) ||
        !IsTag(header, "KzPR") || !source.Read(header, 8) || !IsTag(header, "HEAD")) {
        return false;
    }
    const std::uint32_t headSize = GetBe32(header + 4);
    // The version (not tested) must be there; the size must hold it and stay sane.
    if (headSize < kHeadBytes || headSize > KZ_PRESET_MAX_CHUNK_BYTES || !source.Read(header, 4) ||
        !source.Skip(headSize - kHeadBytes)) {
        return false;
    }
    KzMIDIMappingRecord record;
    for (;;) {
        std::uint8_t chunk[8];
        if (!source.Read(chunk, 8)) {
            return true;
        }
        const std::uint32_t size = GetBe32(chunk + 4);
        if (size > KZ_PRESET_MAX_CHUNK_BYTES) {
            return false;
        }
        if (!IsTag(chunk, "CMAP")) {
            if (!source.Skip(size)) {
                return true;
            }
            continue;
        }
        if (size < KZ_MAPPING_HEADER_BYTES) {
            return false;
        }
        std::memset(&record, 0, sizeof(record));
        std::uint8_t fieldBytes[KZ_MAPPING_HEADER_BYTES];
        if (!source.Read(fieldBytes, KZ_MAPPING_HEADER_BYTES)) {
            return true;
        }
        for (std::size_t i = 0; i < KZ_MAPPING_HEADER_BYTES / 2; ++i) {
            record.*kHeaderFields[i] =
                static_cast<std::uint16_t>((fieldBytes[2 * i] << 8) | fieldBytes[2 * i + 1]);
        }
        // The first 512 payload bytes go to the record; the rest is read and dropped.
        const std::uint32_t payload = size - KZ_MAPPING_HEADER_BYTES;
        const std::uint32_t kept =
            payload < KZ_MAPPING_PAYLOAD_BYTES ? payload : std::uint32_t{KZ_MAPPING_PAYLOAD_BYTES};
        if (kept != 0 && !source.Read(record.payload, kept)) {
            return true;
        }
        if (payload > kept && !Drop(source, payload - kept)) {
            return true;
        }
        // The lengths are outside input: they must lie inside what the chunk carried.
        if (std::uint32_t{record.length1} + record.length2 > kept ||
            !IsMappingRecordValid(record)) {
            return false;
        }
        if (take == nullptr || !take(&record, context)) {
            return false;
        }
    }
}

bool KzPresetMemorySource::Read(void* buffer, std::uint32_t count) {
    if (count > size_ - at_) {
        at_ = size_;
        return false;
    }
    std::memcpy(buffer, data_ + at_, count);
    at_ += count;
    return true;
}

bool KzPresetMemorySource::Skip(std::uint32_t count) {
    // A skip past the end succeeds, as a file seek does; the next read is short.
    at_ = count > size_ - at_ ? size_ : at_ + count;
    return true;
}

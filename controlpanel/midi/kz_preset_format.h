// The preset file format: an IFF-style chunk file of mapping records.
//
//   "FORM" u32 size "KzPR"
//   "HEAD" u32 4 u32 version (1)
//   "CMAP" u32 22 + payload bytes, the record's eleven u16 header fields,
//          then length1 + length2 payload bytes       (one per record)
//
// Every u32 and u16 is big-endian. The reader works on any byte source, so
// that files and the fuzz target share it; the files themselves are in
// kz_preset_files.h.
#pragma once

#include <cstdint>

#include "controlpanel/midi/kz_mapping_record.h"

inline constexpr std::uint32_t KZ_PRESET_VERSION = 1;
// The longest chunk the reader takes; no preset has one near it, and a size
// above it is refused rather than skipped or read.
inline constexpr std::uint32_t KZ_PRESET_MAX_CHUNK_BYTES = 1u << 20;

// Where the reader takes its bytes from.
class KzPresetSource {
  public:
    virtual ~KzPresetSource() = default;
    // True only when all `count` bytes were read.
    virtual bool Read(void* buffer, std::uint32_t count) = 0;
    // Moves on by `count` bytes (at most KZ_PRESET_MAX_CHUNK_BYTES).
    virtual bool Skip(std::uint32_t count) = 0;
};

// Where the writer puts its bytes.
class KzPresetSink {
  public:
    virtual ~KzPresetSink() = default;
    virtual bool Write(const void* buffer, std::uint32_t count) = 0;
    // Writes the FORM size at offset 4 once everything else is written.
    virtual bool PatchFormSize(std::uint32_t size) = 0;
};

// Answers true for more records (and fills `record`), false at the end.
using KzPresetRecordSource = bool (*)(KzMIDIMappingRecord* record, void* context);
// Takes one record read; false stops the read, which then fails.
using KzPresetRecordSink = bool (*)(KzMIDIMappingRecord* record, void* context);

// Writes the header, then one CMAP chunk per record the callback gives. A
// record whose lengths do not fit its payload is refused: the write fails.
bool WritePresetStream(KzPresetSink& sink, KzPresetRecordSource next, void* context);

// Reads the header and hands each CMAP record to the callback; other chunks
// are skipped. A short read of a chunk ends the read with success (the
// records before it stand). Fails on a wrong header, a chunk size too small
// for its chunk or above KZ_PRESET_MAX_CHUNK_BYTES, a record whose lengths do
// not fit what the chunk carries (IsMappingRecordValid), or a callback that
// answers false.
bool ReadPresetStream(KzPresetSource& source, KzPresetRecordSink take, void* context);

// A source over bytes in memory (the fuzz target and tests).
class KzPresetMemorySource : public KzPresetSource {
  public:
    KzPresetMemorySource(const std::uint8_t* data, std::uint32_t size) : data_(data), size_(size) {}
    bool Read(void* buffer, std::uint32_t count) override;
    bool Skip(std::uint32_t count) override;

  private:
    const std::uint8_t* data_;
    std::uint32_t size_;
    std::uint32_t at_ = 0;
};

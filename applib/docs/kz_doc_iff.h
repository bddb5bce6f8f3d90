// KzDocIFF: a reader of IFF and RIFF containers. It recognises a file's
// container and form type from its first twelve bytes and finds chunks by id.
// Three flags, which a document class sets for its formats, say how sizes
// are stored: big-endian, with the header's words in the other byte order,
// and padded to even lengths. Sizes are worked in 64 bits, so no size or
// offset wraps, and a short read is a failure.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/kz_result.h"

class IKzFile;

inline constexpr KzResult KZ_E_IFF_BAD_ARGUMENT = 0x80000002u;
inline constexpr KzResult KZ_E_IFF_TOO_LARGE = 0x80000007u;
inline constexpr KzResult KZ_E_IFF_NOT_FOUND = 0x80001019u;  // also a header cut short
inline constexpr KzResult KZ_E_IFF_OUTSIDE = 0x8000101Bu;
inline constexpr KzResult KZ_E_IFF_SHORT_READ = 0x80001008u;

// A four-character code as it reads: 'F' 'O' 'R' 'M' is 0x464F524D.
constexpr std::uint32_t KzFourCC(const char (&c)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8 |
           static_cast<unsigned char>(c[3]);
}

struct KzIFFHeader {
    std::uint32_t tag = 0;  // as it reads in the file
    std::uint64_t size = 0;
    std::uint32_t formType = 0;
    std::uint32_t reserved = 0;
    std::uint64_t offset = 0;  // of the header in the file
};

struct KzIFFChunk {
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    // The position of the chunk's header (its data follow 8 bytes later).
    std::uint64_t dataOffset = 0;
};

class KzDocIFF {
  public:
    KzDocIFF() = default;
    virtual ~KzDocIFF() = default;

    // The type code of a file's first twelve bytes (0 unknown) and in
    // `textOrder` 1 when FORM, MThd or the reversed RIFF stands as text.
    static std::uint32_t TypeOfForm(const std::uint8_t (&first)[12], int* textOrder);

    virtual KzResult ReadHeader(IKzFile* file, std::uint32_t* type);
    virtual KzResult Clear(IKzFile* file);
    // The n-th chunk with the id (from 0), searching from the first chunk;
    // n = -1: the next one from the current position.
    KzResult FindChunk(IKzFile* file, std::uint32_t id, std::int32_t n, KzIFFChunk* chunk);
    // Finds the chunk and reads up to `length` bytes of it.
    KzResult ReadChunk(IKzFile* file, std::uint32_t id, std::int32_t n, void* buffer,
                       std::uint32_t length, KzIFFChunk* chunk);

    bool bigEndianSizes = true;
    bool swappedWords = false;
    bool paddedSizes = true;

    const std::vector<KzIFFHeader>& Headers() const { return headers_; }

  private:
    std::uint64_t DecodeSize(const std::uint8_t* bytes) const;
    std::uint32_t DecodeId(const std::uint8_t* bytes) const;
    KzResult NextChunk(IKzFile* file, std::uint64_t position, std::uint64_t size);

    std::vector<KzIFFHeader> headers_;
    std::vector<KzIFFChunk> chunks_;
    std::uint32_t found_ = 0;
    std::uint32_t read_ = 0;
};

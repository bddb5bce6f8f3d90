/*
 * Recognises an IFF, RIFF or MThd file from its first twelve bytes and walks its chunks.
 * ReadHeader must come first: it rewinds, classifies the bytes with TypeOfForm, records the outer
 * header in headers_ when the type is known, and leaves the file at the first chunk header.
 * FindChunk then reads 8-byte chunk headers, decoding ids and sizes through the instance's
 * byte-order and padding flags, and steps between chunks with NextChunk, which keeps each step
 * inside the file and the outer form. ReadChunk builds on FindChunk to copy chunk data, and Clear
 * resets only the record of found chunks, not the header.
 */
#include "applib/docs/kz_doc_iff.h"

#include <cstring>

#include "applib/files/kz_ifile.h"

namespace {

// One recognised form code (four characters plus the terminator) and the type code TypeOfForm
// reports for it; rows are tried in order and the first match wins.
struct FormRow {
    char form[5];
    std::uint32_t type;
};

constexpr FormRow kForms[] = {
    {"AIFF", 0x100002},  {"AIFC", 0x100002},  {"KzBw", 0x400001},  {"KzFS", 0x400002},
    {"KzAS", 0x400003},  {"KzPA", 0x400005},  {"KzBA", 0x410001},  {"KzCO", 0x410002},
    {"KzP2", 0x410003},  {"KzRB", 0x800000},  {"SSLB", 0x2000003}, {"QeFL", 0x2000004},
    {"KzFF", 0x2000005}, {"KzFL", 0x2000005},
};

// Whether four bytes hold the code as text (1), reversed (0), or neither (-1).
int Matches(const std::uint8_t* bytes, const char* code) {
    if (std::memcmp(bytes, code, 4) == 0) {
        return 1;
    }
    const char reversed[4] = {code[3], code[2], code[1], code[0]};
    return std::memcmp(bytes, reversed, 4) == 0 ? 0 : -1;
}

std::uint32_t ReadBig(const std::uint8_t* b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

std::uint32_t ReadLittle(const std::uint8_t* b) {
    return std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0];
}

// Reads exactly n bytes; anything less is a failure.
KzResult ReadExactly(IKzFile* file, void* buffer, std::uint32_t n) {
    return file->Read(buffer, n) == n ? 0 : KZ_E_IFF_SHORT_READ;
}

}  // namespace

std::uint32_t KzDocIFF::TypeOfForm(const std::uint8_t (&first)[12], int* textOrder) {
    const std::uint8_t* tag = first;
    const std::uint8_t* form = first + 8;
    int order = -1;
    std::uint32_t type = 0;
    // Each test reassigns order, so when the last test fails order is -1 and textOrder reports 0.
    // Example: "FORM", four size bytes, then "AIFF" gives order 1 and the type of the AIFF row.
    if ((order = Matches(tag, "MThd")) >= 0) {
        type = 0x2000002;
    } else if ((order = Matches(tag, "RIFF")) >= 0) {
        order = 1 - order;  // RIFF as text is the little-endian one
        if (Matches(form, "WAVE") >= 0) {
            type = 0x100003;
        }
    } else if ((order = Matches(tag, "FORM")) >= 0) {
        // The form code may match in either byte order, whatever order the tag had.
        for (const FormRow& row : kForms) {
            if (Matches(form, row.form) >= 0) {
                type = row.type;
                break;
            }
        }
    }
    if (textOrder != nullptr) {
        *textOrder = order < 0 ? 0 : order;
    }
    return type;
}

std::uint64_t KzDocIFF::DecodeSize(const std::uint8_t* bytes) const {
    std::uint64_t size = bigEndianSizes ? ReadBig(bytes) : ReadLittle(bytes);
    // Example: a stored size of 7 becomes 8, so the next chunk header lands on an even offset.
    if (paddedSizes && (size & 1) != 0) {
        size += 1;  // in 64 bits: 0xFFFFFFFF does not wrap to 0
    }
    return size;
}

std::uint32_t KzDocIFF::DecodeId(const std::uint8_t* bytes) const {
    return swappedWords ? ReadLittle(bytes) : ReadBig(bytes);
}

KzResult KzDocIFF::ReadHeader(IKzFile* file, std::uint32_t* type) {
    if (type != nullptr) {
        *type = 0;
    }
    if (file == nullptr) {
        return KZ_E_IFF_BAD_ARGUMENT;
    }
    const KzResult seek = file->Seek(0, KZ_SEEK_START);
    // Cleared first, so a short or unrecognised file leaves no header, and FindChunk then refuses
    // with KZ_E_IFF_BAD_ARGUMENT.
    headers_.clear();
    std::uint8_t first[12] = {};
    if (file->Read(first, sizeof first) != sizeof first) {
        return KZ_E_IFF_NOT_FOUND;
    }
    int order = 0;
    const std::uint32_t code = TypeOfForm(first, &order);
    if (code != 0) {
        KzIFFHeader header;
        header.tag = DecodeId(first);
        header.size = DecodeSize(first + 4);
        header.formType = DecodeId(first + 8);
        headers_.push_back(header);
    }
    // Offset 12 is just past tag, size and form type, where the first chunk header starts.
    file->Seek(12, KZ_SEEK_START);
    if (type != nullptr) {
        *type = code;
    }
    return seek;
}

KzResult KzDocIFF::Clear(IKzFile* /*file*/) {
    chunks_.clear();
    found_ = 0;
    read_ = 0;
    return 0;
}

KzResult KzDocIFF::NextChunk(IKzFile* file, std::uint64_t position, std::uint64_t size) {
    std::uint64_t fileSize = 0;
    const KzResult sized = file->Size(&fileSize);
    if (KzFailed(sized)) {
        return sized;
    }
    if (fileSize >= 0x100000000ull) {
        return KZ_E_IFF_TOO_LARGE;
    }
    const std::uint64_t next = position + size + 8;  // below 2^34: no wrap
    const KzIFFHeader& header = headers_.front();
    // The next chunk must leave room for its own 8-byte header in the file and must not start past
    // the outer form's end. Example: a form at 0 of size 100 ends at 108, and a chunk at 12 of
    // size 20 moves on to 40.
    if (fileSize < 8 || next > fileSize - 8 || next > header.offset + header.size + 8) {
        return KZ_E_IFF_OUTSIDE;
    }
    return file->Seek(next, KZ_SEEK_START);
}

KzResult KzDocIFF::FindChunk(IKzFile* file, std::uint32_t id, std::int32_t n, KzIFFChunk* chunk) {
    if (file == nullptr || headers_.empty()) {
        return KZ_E_IFF_BAD_ARGUMENT;
    }
    // Any n other than -1 restarts at the first chunk. Because seen counts only chunks with the
    // wanted id, n = 2 returns the third such chunk; a negative n other than -1 never matches, so
    // the search runs to the end.
    if (n != -1) {
        const KzResult seek = file->Seek(12, KZ_SEEK_START);
        if (KzFailed(seek)) {
            return seek;
        }
    }
    std::int32_t seen = 0;
    for (;;) {
        std::uint64_t position = 0;
        const KzResult told = file->Tell(&position);
        if (KzFailed(told)) {
            return told;
        }
        std::uint8_t head[8];
        if (file->Read(head, sizeof head) != sizeof head) {
            return KZ_E_IFF_NOT_FOUND;  // out of chunks
        }
        const std::uint32_t found = DecodeId(head);
        const std::uint64_t size = DecodeSize(head + 4);
        // On a match the file is left at the chunk's data, just past its 8-byte header, and the
        // match is also recorded in chunks_.
        if (found == id && (n == -1 || seen++ == n)) {
            if (chunk != nullptr) {
                *chunk = {found, size, position};
            }
            chunks_.push_back({found, size, position});
            ++found_;
            return 0;
        }
        const KzResult moved = NextChunk(file, position, size);
        if (KzFailed(moved)) {
            return moved;
        }
    }
}

KzResult KzDocIFF::ReadChunk(IKzFile* file, std::uint32_t id, std::int32_t n, void* buffer,
                             std::uint32_t length, KzIFFChunk* chunk) {
    if (buffer == nullptr) {
        return KZ_E_IFF_BAD_ARGUMENT;
    }
    KzIFFChunk found;
    const KzResult rc = FindChunk(file, id, n, &found);
    if (KzFailed(rc)) {
        return rc;
    }
    // At most the chunk's size and at most length, so the narrowing cast loses no bits. Example:
    // size 10 with length 4 reads 4 bytes.
    const auto wanted =
        static_cast<std::uint32_t>(found.size < length ? found.size : std::uint64_t{length});
    const KzResult read = ReadExactly(file, buffer, wanted);
    if (KzFailed(read)) {
        return read;
    }
    ++read_;
    if (chunk != nullptr) {
        *chunk = found;
    }
    // After a partial read this moves to the chunk's end, its header position plus size plus 8.
    // When length exceeds the size, the read has already ended there and the seek changes nothing.
    if (length != found.size) {
        file->Seek(found.dataOffset + found.size + 8, KZ_SEEK_START);
    }
    return 0;
}

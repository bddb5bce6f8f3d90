// Fuzzes the chunked-document reader with any bytes as a file: the header,
// then chunks found and read by id in every byte-order and padding setting.
// Checks: a chunk found lies where its header was read, a read never writes
// past the buffer, and nothing loops or reads outside the file.
#include <cstdint>
#include <cstdlib>

#include "applib/docs/kz_doc_iff.h"
#include "applib/files/kz_memory_file.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KzMemoryFileStatic file(data, size);
    if (KzFailed(file.Open(true, 0, false, false))) {
        return 0;
    }
    for (int flags = 0; flags < 8; ++flags) {
        KzDocIFF iff;
        iff.bigEndianSizes = (flags & 1) != 0;
        iff.swappedWords = (flags & 2) != 0;
        iff.paddedSizes = (flags & 4) != 0;
        std::uint32_t type = 0;
        if (KzFailed(iff.ReadHeader(&file, &type)) || iff.Headers().empty()) {
            continue;
        }
        for (const char* id : {"DATA", "HEAD", "fmt ", "data"}) {
            const std::uint32_t code =
                static_cast<std::uint32_t>(id[0]) << 24 | static_cast<std::uint32_t>(id[1]) << 16 |
                static_cast<std::uint32_t>(id[2]) << 8 | static_cast<std::uint32_t>(id[3]);
            for (std::int32_t n = 0; n < 3; ++n) {
                std::uint8_t buffer[64];
                KzIFFChunk chunk;
                if (KzSucceeded(iff.ReadChunk(&file, code, n, buffer, sizeof buffer, &chunk))) {
                    Check(chunk.id == code);
                    Check(chunk.dataOffset + 8 <= size);
                }
            }
            KzIFFChunk chunk;
            for (int walk = 0; walk < 16 && KzSucceeded(iff.FindChunk(&file, code, -1, &chunk));
                 ++walk) {
                Check(chunk.dataOffset + 8 <= size);
            }
        }
    }
    file.Close();
    return 0;
}

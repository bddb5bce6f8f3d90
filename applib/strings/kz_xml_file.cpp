// Reading a whole file for the XML parse.
#include <memory>
#include <new>

#include "applib/files/kz_ifile.h"
#include "applib/strings/kz_xml.h"

std::uint32_t KzXMLReadFile(IKzFile* file, KzXMLFactory* factory, KzXMLObject** root,
                            bool characterData, bool attributes) {
    // Cleared before any check, so every early return below leaves *root null.
    if (root != nullptr) {
        *root = nullptr;
    }
    if (file == nullptr) {
        return KZ_XML_E_NO_FILE;
    }
    std::uint64_t size = 0;
    const KzResult rc = file->Size(&size);
    if (KzFailed(rc)) {
        return rc;
    }
    // The size must fit the 32-bit count that Read takes, and size + 1 must not wrap. 0xFFFFFFFE
    // is the largest accepted size, giving a 0xFFFFFFFF-byte buffer.
    if (size >= 0xFFFFFFFFull) {
        return KZ_XML_E_TOO_LARGE;
    }
    // One byte longer and zero-filled, so the text always ends.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]());
    if (buffer == nullptr) {
        return KZ_XML_E_TOO_LARGE;
    }
    // Reads from the start wherever the file position was left.
    const KzResult seek = file->Seek(0, KZ_SEEK_START);
    if (KzFailed(seek)) {
        return seek;
    }
    // A read shorter than the size fails the whole load rather than parsing part of the text.
    if (file->Read(buffer.get(), static_cast<std::uint32_t>(size)) != size) {
        return KZ_XML_E_SHORT_READ;
    }
    return KzXMLParseBuffer(buffer.get(), size, factory, root, characterData, attributes);
}

// Writing and walking version resources in Windows' layout.
#include "platform/win32/version_block.h"

#include <cstring>

#include "platform/win32/device_database.h"
#include "platform/win32/text_encoding.h"

namespace {

// Values of a block's type word: for a text block, ReadBlock reads the value length as a count of
// UTF-16 units, so the value takes twice that many bytes.
constexpr WORD kBinary = 0;
constexpr WORD kText = 1;
constexpr std::size_t kHeader = 6;  // length, value length, type

// Pads to a multiple of 4 counted from the start of the vector, which is the root's start; this
// matches Aligned on the reading side.
void Align4(std::vector<std::uint8_t>& out) {
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
}

// Overwrites two bytes at an offset that the caller has already reserved by resizing, so it never
// grows the vector.
void PutWord(std::vector<std::uint8_t>& out, std::size_t at, WORD value) {
    std::memcpy(out.data() + at, &value, sizeof value);
}

// Writes UTF-16 low byte first, then a zero terminator unit; for example, u"Ab" becomes the 6
// bytes 41 00 62 00 00 00.
void PutText(std::vector<std::uint8_t>& out, std::u16string_view text) {
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

// Appends one block: header, key, value, then what `children` appends; the
// length is filled in at the end.
template <typename Children>
void PutBlock(std::vector<std::uint8_t>& out, std::u16string_view key, WORD type, const void* value,
              std::size_t valueBytes, WORD valueLength, Children children) {
    // Each block, and so each sibling after the one before it, starts on a 4-byte boundary.
    Align4(out);
    const std::size_t start = out.size();
    // Reserves the header; its first word, the length, is written last, once the value and
    // children are known.
    out.resize(start + kHeader);
    PutWord(out, start + 2, valueLength);
    PutWord(out, start + 4, type);
    PutText(out, key);
    Align4(out);
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    out.insert(out.end(), bytes, bytes + valueBytes);
    children(out);
    // The length runs from the header through the last child and does not include the padding that
    // the next Align4 adds.
    PutWord(out, start, static_cast<WORD>(out.size() - start));
}

// Passed for leaf blocks such as a text or the Translation entry.
void NoChildren(std::vector<std::uint8_t>&) {}

}  // namespace

VS_FIXEDFILEINFO KzWinFixedVersion(WORD a, WORD b, WORD c, WORD d) {
    VS_FIXEDFILEINFO info{};
    info.dwSignature = KZ_VS_FFI_SIGNATURE;
    info.dwStrucVersion = 0x00010000;
    info.dwFileVersionMS = static_cast<DWORD>(a) << 16 | b;
    info.dwFileVersionLS = static_cast<DWORD>(c) << 16 | d;
    info.dwProductVersionMS = info.dwFileVersionMS;
    info.dwProductVersionLS = info.dwFileVersionLS;
    info.dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32
    return info;
}

std::vector<std::uint8_t> KzWinBuildVersionBlock(const VS_FIXEDFILEINFO& fixed,
                                                 std::u16string_view language,
                                                 const std::vector<KzVersionText>& texts) {
    std::vector<std::uint8_t> out;
    // The root's binary value is the whole fixed structure, so its value length is in bytes.
    PutBlock(out, u"VS_VERSION_INFO", kBinary, &fixed, sizeof fixed, sizeof fixed,
             [&](std::vector<std::uint8_t>& root) {
                 // Without texts, the root holds only the fixed information, with no
                 // StringFileInfo and no Translation list.
                 if (texts.empty()) {
                     return;
                 }
                 PutBlock(root, u"StringFileInfo", kText, nullptr, 0, 0,
                          [&](std::vector<std::uint8_t>& info) {
                              PutBlock(info, language, kText, nullptr, 0, 0,
                                       [&](std::vector<std::uint8_t>& table) {
                                           for (const KzVersionText& t : texts) {
                                               // Built apart from the table so that the terminator
                                               // is part of the value; "1.0" gives value length 4
                                               // and 8 bytes.
                                               std::vector<std::uint8_t> value;
                                               PutText(value, t.value);
                                               PutBlock(table, t.key, kText, value.data(),
                                                        value.size(),
                                                        static_cast<WORD>(t.value.size() + 1),
                                                        NoChildren);
                                           }
                                       });
                          });
                 // The translation list: the language and code page of the table.
                 DWORD code = 0;
                 // Reads up to 8 hex digits, counting any other character as 0; "040904b0" gives
                 // code 0x040904B0.
                 for (char16_t c : language.substr(0, 8)) {
                     const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                                       : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                       : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                                : 0;
                     code = code << 4 | static_cast<DWORD>(digit);
                 }
                 // Swaps the halves: 0x040904B0 becomes 0x04B00409, with language 0x0409 in the
                 // low word and code page 0x04B0 in the high word.
                 const DWORD translation = (code >> 16) | ((code & 0xFFFF) << 16);
                 PutBlock(root, u"VarFileInfo", kText, nullptr, 0, 0,
                          [&](std::vector<std::uint8_t>& vars) {
                              PutBlock(vars, u"Translation", kBinary, &translation,
                                       sizeof translation, sizeof translation, NoChildren);
                          });
             });
    // Pads the end of the whole block to a multiple of 4.
    Align4(out);
    return out;
}

namespace {

// One block inside [begin, end): its parts, or false when it does not fit.
struct Block {
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;  // begin + its length
    WORD valueLength = 0;
    WORD type = 0;
    std::u16string key;
    const std::uint8_t* value = nullptr;
    // Start of the first child; it equals `end` when the block has none, so a walk over its
    // children does nothing.
    const std::uint8_t* children = nullptr;
};

// Rounds the offset from `base` up to a multiple of 4; offset 13 becomes 16.
const std::uint8_t* Aligned(const std::uint8_t* base, const std::uint8_t* at) {
    return base + ((at - base + 3) & ~static_cast<std::ptrdiff_t>(3));
}

bool ReadBlock(const std::uint8_t* root, const std::uint8_t* at, const std::uint8_t* limit,
               Block* block) {
    // At least the 6-byte header must lie before `limit`.
    if (limit - at < static_cast<std::ptrdiff_t>(kHeader)) {
        return false;
    }
    WORD length = 0;
    std::memcpy(&length, at, 2);
    std::memcpy(&block->valueLength, at + 2, 2);
    std::memcpy(&block->type, at + 4, 2);
    // A block that is shorter than its header or runs past its parent's end is rejected, so no
    // child reaches beyond its parent.
    if (length < kHeader || length > limit - at) {
        return false;
    }
    block->begin = at;
    block->end = at + length;
    block->key.clear();
    const std::uint8_t* p = at + kHeader;
    // The key must end with a zero unit inside the block; without one, reading fails.
    for (;;) {
        if (block->end - p < 2) {
            return false;
        }
        char16_t c = static_cast<char16_t>(p[0] | (p[1] << 8));
        p += 2;
        if (c == 0) {
            break;
        }
        block->key.push_back(c);
    }
    p = Aligned(root, p);
    const std::size_t valueBytes = block->type == kText
                                       ? static_cast<std::size_t>(block->valueLength) * 2
                                       : block->valueLength;
    if (p > block->end || static_cast<std::size_t>(block->end - p) < valueBytes) {
        return false;
    }
    block->value = p;
    // Clamped so that a value padded right up to the end leaves `children` at `end`.
    block->children = std::min(Aligned(root, p + valueBytes), block->end);
    return true;
}

}  // namespace

bool KzWinQueryVersionBlock(const void* data, std::u16string_view subBlock, void** value,
                            UINT* length) {
    if (data == nullptr || value == nullptr) {
        return false;
    }
    const auto* root = static_cast<const std::uint8_t*>(data);
    WORD rootLength = 0;
    // The root's own length bounds every later read, so the caller's buffer must hold at least
    // that many bytes.
    std::memcpy(&rootLength, root, 2);
    Block current;
    if (!ReadBlock(root, root, root + rootLength, &current) || current.key != u"VS_VERSION_INFO") {
        return false;
    }
    // Each name between backslashes selects a child of the current block.
    std::size_t at = 0;
    // Backslashes before each name are skipped; "\" alone selects nothing and leaves the root,
    // whose value is the fixed information.
    while (at < subBlock.size()) {
        while (at < subBlock.size() && subBlock[at] == u'\\') {
            ++at;
        }
        const std::size_t next = std::min(subBlock.find(u'\\', at), subBlock.size());
        const std::u16string_view name = subBlock.substr(at, next - at);
        at = next;
        // Reached at a trailing backslash; the query then answers the block reached so far.
        if (name.empty()) {
            break;
        }
        bool found = false;
        // Siblings are stepped over by their aligned ends; any child that does not fit fails the
        // whole query.
        for (const std::uint8_t* p = current.children; p < current.end;) {
            Block child;
            if (!ReadBlock(root, p, current.end, &child)) {
                return false;
            }
            // Both keys are narrowed, then compared without case, so "stringfileinfo" finds
            // "StringFileInfo".
            if (KzWinEqualNoCase(KzWinNarrow(child.key.c_str()),
                                 KzWinNarrow(std::u16string(name).c_str()))) {
                current = child;
                found = true;
                break;
            }
            p = Aligned(root, child.end);
        }
        if (!found) {
            return false;
        }
    }
    // A block whose value length is zero answers nothing.
    if (current.valueLength == 0) {
        return false;  // a block without a value of its own (as "\StringFileInfo")
    }
    *value = const_cast<std::uint8_t*>(current.value);
    if (length != nullptr) {
        *length = current.valueLength;
    }
    return true;
}

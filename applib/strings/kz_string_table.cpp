// The string-table elements read their attributes; a group or entry without
// a usable "ID" fails, which ends the parse of its file.
#include "applib/strings/kz_string_table.h"

#include <cstring>
#include <memory>

#include "devmgr/device/kz_version.h"

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint32_t HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint32_t>(c - '0');
    }
    // This is called only after IsHexDigit has passed; OR-ing 0x20 lowers a capital letter, so 'C'
    // (0x43) becomes 'c' and gives 12.
    return static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
}

// Hexadecimal digits only, at most eight of them (none is 0).
bool ParseHexDigits(const char* digits, std::uint32_t* value) {
    const std::size_t n = std::strlen(digits);
    // Nine or more digits cannot fit 32 bits, so they fail here; an empty digit string passes and
    // gives 0.
    if (n > 8) {
        return false;
    }
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!IsHexDigit(digits[i])) {
            return false;
        }
        v = (v << 4) | HexValue(digits[i]);
    }
    *value = v;
    return true;
}

// Decimal digits only, with an optional leading '-', within 32 bits.
bool ParseDecimal(const char* text, std::uint32_t* value) {
    const bool negative = text[0] == '-';
    const char* digits = negative ? text + 1 : text;
    if (digits[0] == '\0') {
        return false;
    }
    std::uint64_t v = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        v = v * 10 + static_cast<std::uint64_t>(*p - '0');
        // The bound is checked after each digit, so the 64-bit value stays small: "-2147483648" is
        // accepted, while "4294967296" fails at its last digit.
        if (v > (negative ? 0x80000000ull : 0xFFFFFFFFull)) {
            return false;
        }
    }
    *value = negative ? static_cast<std::uint32_t>(0 - v) : static_cast<std::uint32_t>(v);
    return true;
}

// The "ID" attribute by the id rule; false when missing, empty or unusable.
bool ReadId(const KzXMLAttributes* attributes, std::uint32_t* id) {
    const auto* node = attributes != nullptr ? attributes->Find(KzStringEx("ID")) : nullptr;
    return node != nullptr && KzStringTableParseID(node->value, id);
}

const KzStringEx* Attribute(const KzXMLAttributes* attributes, const char* name) {
    const auto* node = attributes != nullptr ? attributes->Find(KzStringEx(name)) : nullptr;
    return node != nullptr ? &node->value : nullptr;
}

}  // namespace

bool KzStringTableParseID(const KzStringEx& text, std::uint32_t* id) {
    const char* bytes = text.CStr();
    const std::uint32_t n = text.ByteLength();
    // Comparing strlen with the byte length rejects a text that holds an embedded NUL byte.
    if (n == 0 || std::strlen(bytes) != n) {
        return false;
    }
    // With a lowercase "0x" and only hex digits after it, the result is final: "0x" alone gives 0,
    // and more than eight digits fail instead of falling through.
    if (n >= 2 && bytes[0] == '0' && bytes[1] == 'x') {
        bool allHex = true;
        for (std::uint32_t i = 2; i < n; ++i) {
            allHex = allHex && IsHexDigit(bytes[i]);
        }
        if (allHex) {
            return ParseHexDigits(bytes + 2, id);
        }
    }
    // Four characters decide between a code and a number: "12AB" becomes 0x31324142, while "1234"
    // is all digits and so goes on to the decimal parse; "0xZZ" also lands here and becomes a
    // four-character code.
    if (n == 4) {
        bool oneByte = true;
        bool allDigits = true;
        for (std::uint32_t i = 0; i < 4; ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            oneByte = oneByte && c < 0x80;
            allDigits = allDigits && c >= '0' && c <= '9';
        }
        if (oneByte && !allDigits) {
            *id = static_cast<std::uint32_t>(bytes[0]) << 24 |
                  static_cast<std::uint32_t>(bytes[1]) << 16 |
                  static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
            return true;
        }
    }
    // This only sees "0X" forms and longer lowercase forms with a non-hex digit, such as "0xZZZ",
    // which fail in ParseHexDigits.
    if (n >= 2 && bytes[0] == '0' && (bytes[1] == 'x' || bytes[1] == 'X')) {
        return n > 2 && ParseHexDigits(bytes + 2, id);
    }
    // Anything else must be decimal, so a lone "-" or "12a" fails.
    return ParseDecimal(bytes, id);
}

std::uint32_t KzStringBox::SetAttributes(KzXMLAttributes* attributes) {
    // SetAttributes owns the map it is given, and the unique_ptr deletes it on every return.
    const std::unique_ptr<KzXMLAttributes> owned(attributes);
    if (const KzStringEx* name = Attribute(attributes, "Name")) {
        name_ = *name;
    }
    if (const KzStringEx* version = Attribute(attributes, "Version")) {
        KzVersion parsed;
        // LoadFiles sorts the boxes by version_; a box with no Version attribute keeps 0 and so
        // sorts first.
        parsed.Parse(version->CStr());
        version_ = parsed.Value();
    }
    return 0;
}

std::uint32_t KzStringGroup::SetAttributes(KzXMLAttributes* attributes) {
    const std::unique_ptr<KzXMLAttributes> owned(attributes);
    if (!ReadId(attributes, &id_)) {
        // A negative code makes the parser stop, and LoadFiles then takes nothing from this file.
        return KZ_XML_E_BAD_ARGUMENT;
    }
    if (const KzStringEx* name = Attribute(attributes, "Name")) {
        name_ = *name;
    }
    return 0;
}

std::uint32_t KzStringEntry::SetAttributes(KzXMLAttributes* attributes) {
    const std::unique_ptr<KzXMLAttributes> owned(attributes);
    if (!ReadId(attributes, &id_)) {
        return KZ_XML_E_BAD_ARGUMENT;
    }
    if (const KzStringEx* encoded = Attribute(attributes, "Encoded")) {
        encoded_ = encoded->ToBool();
    }
    // attributes cannot be null here, because ReadId found an "ID" in it. Every three-byte
    // attribute name counts as a language: "eng" is stored under 0x656E67, while "ID", "Name" and
    // "Encoded" have other lengths and are skipped.
    for (auto* node = attributes->First(); node != nullptr; node = KzXMLAttributes::Next(node)) {
        if (node->key.ByteLength() != 3) {
            continue;
        }
        const auto* c = reinterpret_cast<const unsigned char*>(node->key.CStr());
        const std::uint32_t language = std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
        if (auto* found = texts_.Find(language)) {
            found->value = node->value;
        } else {
            texts_.Insert(language, node->value);
        }
    }
    return 0;
}

// The exact language is tried first, then the fallback; LoadFiles passes English as the fallback.
KzStringEx KzStringEntry::Text(std::uint32_t language, std::uint32_t fallback) const {
    if (const auto* found = texts_.Find(language)) {
        return found->value;
    }
    if (const auto* found = texts_.Find(fallback)) {
        return found->value;
    }
    return KzStringEx();
}

KzXMLObject* KzStringFactory::Create(const char* elementName) {
    // Names are compared exactly, case included; any other element gives null, which StartElement
    // turns into KZ_XML_E_UNKNOWN_ELEMENT and which ends the parse.
    if (std::strcmp(elementName, "KzStringEntry") == 0) {
        return new KzStringEntry;
    }
    if (std::strcmp(elementName, "KzStringGroup") == 0) {
        return new KzStringGroup;
    }
    if (std::strcmp(elementName, "KzStringBox") == 0) {
        return new KzStringBox;
    }
    return nullptr;
}

// User-mode registry values: set, query, enumerate and delete, in both
// encodings over one implementation.
#include <cstring>
#include <string>
#include <vector>

#include "platform/io/unicode_string.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_keys.h"
#include "platform/win32/text_encoding.h"

namespace {

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Reads the stored bytes as UTF-16 code units, two bytes each, so a trailing odd byte is dropped:
// 5 stored bytes give 2 units.
std::u16string TextOf(const std::vector<std::uint8_t>& bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    if (!text.empty()) {  // an empty value's store may have no bytes at all
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
    }
    return text;
}

// A value's data as a program of the encoding reads it: text types as UTF-8
// for the A forms (text kept without its terminator reads as terminated).
std::vector<std::uint8_t> DataFor(const KzRegistryValue& value, bool narrow) {
    // W callers, and non-text types for either form, get the stored bytes exactly as kept, with no
    // terminator added or removed.
    if (!narrow || !IsText(value.type)) {
        return value.data;
    }
    std::u16string wide = TextOf(value.data);
    // The terminator is appended before conversion so the UTF-8 result carries one too: stored
    // u"hi" (4 bytes, no terminator) becomes u"hi\0" and reads back as the 3 bytes "hi\0", while
    // stored u"hi\0" is left as it is.
    if (wide.empty() || wide.back() != u'\0') {
        wide.push_back(u'\0');
    }
    const std::string text = KzToUtf8(wide);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The data of an A form's write as the tree keeps it: text types as UTF-16.
std::vector<std::uint8_t> StoredFrom(DWORD type, const BYTE* data, DWORD size, bool narrow) {
    // Non-text data, and anything a W form writes, is kept exactly as given; a null data pointer
    // with size 0 gives an empty value.
    if (!narrow || !IsText(type)) {
        return std::vector<std::uint8_t>(data, data + size);
    }
    // All `size` bytes are converted, terminator included when the caller counted it: "hi\0"
    // written with size 3 is kept as the 6 bytes of u"hi\0", and with size 2 as the 4 bytes of
    // u"hi".
    const std::u16string wide =
        KzUtf8ToU16(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<std::uint8_t> bytes(wide.size() * 2);
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), wide.data(), bytes.size());
    }
    return bytes;
}

// Hands a value's data to the caller as RegQueryValueEx and RegEnumValue do.
LSTATUS DeliverData(const std::vector<std::uint8_t>& bytes, LPBYTE data, LPDWORD dataSize) {
    // With no size pointer nothing is delivered and the call succeeds; both callers already refuse
    // a data buffer without a size pointer, so only a type-only request reaches this branch.
    if (dataSize == nullptr) {
        return KzWinRegStatus(ERROR_SUCCESS);
    }
    const auto needed = static_cast<DWORD>(bytes.size());
    // A size query: with no buffer the caller learns the byte count in the caller's encoding, e.g.
    // 3 for narrow "hi\0" against 6 for the W form.
    if (data == nullptr) {
        *dataSize = needed;
        return KzWinRegStatus(ERROR_SUCCESS);
    }
    // Too small: nothing is copied and *dataSize carries the size to retry with.
    if (*dataSize < needed) {
        *dataSize = needed;
        return KzWinRegStatus(ERROR_MORE_DATA);
    }
    if (!bytes.empty()) {  // an empty value's store may have no bytes at all
        std::memcpy(data, bytes.data(), bytes.size());
    }
    *dataSize = needed;
    return KzWinRegStatus(ERROR_SUCCESS);
}

// `name` is already wide for both forms; `narrow` only selects how text data is delivered, so an A
// caller's sizes count UTF-8 bytes.
LSTATUS QueryValue(HKEY key, std::u16string_view name, LPDWORD type, LPBYTE data, LPDWORD dataSize,
                   bool narrow) {
    KzWinKey k;
    // The handle's status, including a missing KEY_QUERY_VALUE right, is answered before any
    // argument check.
    if (const LSTATUS status = KzWinResolveKey(key, KEY_QUERY_VALUE, &k); status != ERROR_SUCCESS) {
        return status;
    }
    if (data != nullptr && dataSize == nullptr) {
        return KzWinRegStatus(ERROR_INVALID_PARAMETER);
    }
    const auto value = k.registry->GetValue(k.path, name);
    // A missing value answers ERROR_FILE_NOT_FOUND and leaves *type and *dataSize untouched.
    if (!value) {
        return KzWinRegStatus(ERROR_FILE_NOT_FOUND);
    }
    if (type != nullptr) {
        *type = value->type;
    }
    return DeliverData(DataFor(*value, narrow), data, dataSize);
}

LSTATUS SetValue(HKEY key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size,
                 bool narrow) {
    KzWinKey k;
    if (const LSTATUS status = KzWinResolveKey(key, KEY_SET_VALUE, &k); status != ERROR_SUCCESS) {
        return status;
    }
    // A null data pointer is accepted only with size 0, which stores an empty value of the given
    // type.
    if (data == nullptr && size != 0) {
        return KzWinRegStatus(ERROR_INVALID_PARAMETER);
    }
    KzRegistryValue value{type, StoredFrom(type, data, size, narrow)};
    // A root is written unconditionally; any other key is written only while it still exists, so a
    // key deleted after its handle was opened answers ERROR_KEY_DELETED and nothing is stored.
    if (k.root) {
        k.registry->SetValue(k.path, name, std::move(value));  // a root exists even unwritten
    } else if (!k.registry->SetValueIfKeyExists(k.path, name, value.type, value.data)) {
        return KzWinRegStatus(ERROR_KEY_DELETED);
    }
    return KzWinRegStatus(ERROR_SUCCESS);
}

LSTATUS DeleteValue(HKEY key, std::u16string_view name) {
    KzWinKey k;
    if (const LSTATUS status = KzWinResolveKey(key, KEY_SET_VALUE, &k); status != ERROR_SUCCESS) {
        return status;
    }
    // A value that does not exist answers ERROR_FILE_NOT_FOUND; its key needs KEY_SET_VALUE, as
    // for writes.
    return KzWinRegStatus(k.registry->DeleteValue(k.path, name) ? ERROR_SUCCESS
                                                                : ERROR_FILE_NOT_FOUND);
}

// Both encodings share this: Char is the name's character type and convertName turns the stored
// UTF-16 name into a string of it, so *nameSize counts UTF-16 units for W and UTF-8 bytes for A.
template <typename Char, typename Convert>
LSTATUS EnumValue(HKEY key, DWORD index, Char* name, LPDWORD nameSize, LPDWORD type, LPBYTE data,
                  LPDWORD dataSize, bool narrow, Convert convertName) {
    KzWinKey k;
    if (const LSTATUS status = KzWinResolveKey(key, KEY_QUERY_VALUE, &k); status != ERROR_SUCCESS) {
        return status;
    }
    if (name == nullptr || nameSize == nullptr || (data != nullptr && dataSize == nullptr)) {
        return KzWinRegStatus(ERROR_INVALID_PARAMETER);
    }
    // The names are read afresh on every call, so an index walks whatever values exist at that
    // moment; values added or removed between calls can shift which value an index names.
    const std::vector<std::u16string> names = k.registry->ValueNames(k.path);
    if (index >= names.size()) {
        return KzWinRegStatus(ERROR_NO_MORE_ITEMS);
    }
    const auto value = k.registry->GetValue(k.path, names[index]);
    if (!value) {
        return KzWinRegStatus(ERROR_NO_MORE_ITEMS);  // deleted meanwhile
    }
    const auto text = convertName(names[index]);
    // When the name does not fit, ERROR_MORE_DATA is answered before *nameSize, *type or the data
    // are touched; on success *nameSize becomes text.size(), with no terminator counted.
    if (!KzWinCopyOut(text, name, *nameSize)) {
        return KzWinRegStatus(ERROR_MORE_DATA);
    }
    *nameSize = static_cast<DWORD>(text.size());
    if (type != nullptr) {
        *type = value->type;
    }
    return DeliverData(DataFor(*value, narrow), data, dataSize);
}

}  // namespace

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
    // The name is viewed in place; the reserved argument after it is ignored here and in the other
    // Ex forms.
    return QueryValue(key, KzWinWideView(valueName), type, data, dataSize, false);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
    // The A name becomes a temporary wide string, which lives until QueryValue returns.
    return QueryValue(key, KzWinWide(valueName), type, data, dataSize, true);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data,
                       DWORD dataSize) {
    return SetValue(key, KzWinWideView(valueName), type, data, dataSize, false);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                       DWORD dataSize) {
    return SetValue(key, KzWinWide(valueName), type, data, dataSize, true);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    return DeleteValue(key, KzWinWideView(valueName));
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
    return DeleteValue(key, KzWinWide(valueName));
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize, LPDWORD,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return EnumValue(key, index, valueName, valueNameSize, type, data, dataSize, false,
                     [](const std::u16string& n) { return n; });
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return EnumValue(key, index, valueName, valueNameSize, type, data, dataSize, true,
                     [](const std::u16string& n) { return KzToUtf8(n); });
}

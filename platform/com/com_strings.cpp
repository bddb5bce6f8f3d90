// Class ids as text, and the task memory that carries text to the caller.
#include <cstdlib>
#include <cstring>

#include "platform/com/com.h"
#include "platform/io/unicode_string.h"
#include "platform/win32/guid_text.h"
#include "platform/win32/text_encoding.h"

LPVOID CoTaskMemAlloc(SIZE_T size) {
    // A request for zero bytes is not answered with null merely because of its size.
    return std::malloc(size == 0 ? 1 : size);
}

void CoTaskMemFree(LPVOID memory) {
    std::free(memory);
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    if (text == nullptr) {
        return E_INVALIDARG;
    }
    const std::u16string wide = KzToU16(KzGuidText(clsid, KzGuidCase::Upper));
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (*text == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The copy includes the terminator, which is the extra unit the allocation above counts.
    std::memcpy(*text, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
    return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
    if (clsid == nullptr) {
        return E_INVALIDARG;
    }
    const auto parsed = KzGuidParse(KzWinWideView(text));
    // On refusal, *clsid is left as it was.
    if (!parsed) {
        return CO_E_CLASSSTRING;
    }
    *clsid = *parsed;
    return S_OK;
}

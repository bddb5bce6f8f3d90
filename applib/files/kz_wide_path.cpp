#include "applib/files/kz_wide_path.h"

#include "applib/support/kz_utf.h"

bool KzToWidePath(const KzStringEx& path, KzWidePath* out) {
    out->text[0] = 0;
    const char* text = path.CStr();
    // Every character must be a whole sequence: the count stops at the first
    // byte that is not, which must then be the terminator.
    const std::uint32_t characters = KzUtf8Length(text);
    const char* end = KzUtf8Advance(text, characters);
    if (end == nullptr || *end != 0 || characters > MAX_PATH - 1) {
        return false;
    }
    // One unit a character, so it fits with its terminator. A character that
    // converts to no unit or to a 0 unit (an overlong 0, a code point whose
    // low 16 bits are 0) would end the path early: refused too.
    const std::uint32_t units = KzUtf8ToUtf16(out->text, text, MAX_PATH);
    for (std::uint32_t i = 0; i < units; ++i) {
        if (out->text[i] == 0) {
            out->text[0] = 0;
            return false;
        }
    }
    if (units != characters) {
        out->text[0] = 0;
        return false;
    }
    return true;
}

KzStringEx KzFromWidePath(const WCHAR* text) {
    KzStringEx out;
    out.AssignUtf16(text);
    return out;
}

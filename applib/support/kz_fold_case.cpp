#include "applib/support/kz_fold_case.h"

#include "applib/support/kz_utf.h"

std::uint32_t KzFoldCase(std::uint32_t* length, const char* p) {
    const std::uint32_t code = KzUtf8Decode(p, length);
    if (code >= 'A' && code <= 'Z') {
        return code - 'A' + 'a';
    }
    if (code > 0xFFFFu) {
        return code;
    }
    // The table is short and this is not a hot path: a plain search.
    for (const KzFoldPair* pair = kKzFoldTable; pair->unit != 0; ++pair) {
        if (pair->unit == code) {
            return pair->folded;
        }
    }
    return code;
}

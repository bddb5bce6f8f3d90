// The result tables of the exports and the message text of a result.
#include <cstdio>
#include <cstring>

#include "applib/app/kz_app_taliq.h"
#include "applib/support/kz_utf.h"
#include "applib/taliq/kz_taliq.h"

namespace {

// Pairs an internal result with its public code; both converters scan the table from the top, so
// the first matching row wins in either direction.
struct ResultRow {
    std::uint32_t internal;
    int code;
};

// Public codes in both directions; -16 and -13 are accepted on the way back.
constexpr ResultRow kResults[] = {
    {0, 0},
    {0xA002, 3},
    {TALIQ_S_ALREADY_STARTED, 4},
    {TALIQ_S_STILL_REFERENCED, 5},
    {0x7404, 6},
    {KZ_E_NOT_INITIALISED, -1},
    {0x80000001, -2},
    {0x80000002, -3},
    {0x80007004, -4},
    {0x80000004, -5},
    {0x80007504, -8},
    {0x80008005, -9},
    {0x80007007, -11},
    {0x80008004, -12},
    {0x80000005, -15},
    {0x80007009, -17},
    {KZ_E_NOT_AVAILABLE_TO_HOST, -18},
    {0x8000A009, -19},
    {0x8000A008, -20},
};

}  // namespace

// Looks the result up in kResults; an unlisted result whose top bit is set (negative as int32)
// becomes -100, and any other unlisted result becomes 0, so 0x80001234 gives -100 and 0x1234 gives
// 0.
int TaliqResultToPublic(std::uint32_t internal) {
    for (const ResultRow& row : kResults) {
        if (row.internal == internal) {
            return row.code;
        }
    }
    return static_cast<std::int32_t>(internal) < 0 ? -100 : 0;
}

// -100 hands back lastResult unchanged, and -16 and -13 fold onto the rows for -2 and -3; any
// other unlisted negative code gives 0x80000000, and any other unlisted code gives 0.
std::uint32_t TaliqResultFromPublic(int code, std::uint32_t lastResult) {
    if (code == -100) {
        return lastResult;
    }
    if (code == -16) {
        return 0x80000001;
    }
    if (code == -13) {
        return 0x80000002;
    }
    for (const ResultRow& row : kResults) {
        if (row.code == code) {
            return row.internal;
        }
    }
    return code < 0 ? 0x80000000 : 0;
}

KzStringEx TaliqResultText(std::uint32_t code) {
    KzStringEx text;
    KzAppTaliq* application = TaliqLibrary().application.load();
    // With no application loaded, the answer is the empty text.
    if (application == nullptr) {
        return text;
    }
    application->Strings().GetResultText(text, code);
    // A table's undefined-error text, from its seventeenth character on,
    // gives way to the library's own.
    static const char kUndefined[] = "An undefined error";
    // Only negative codes qualify, and the text must be longer than 16 characters so that
    // advancing 16 characters stays inside it; Format then replaces the whole text, and %08X
    // prints 0x80000001 as 80000001.
    if (static_cast<std::int32_t>(code) < 0 && text.CharCount() > 16 &&
        std::strncmp(KzUtf8Advance(text.CStr(), 16), kUndefined, 17) == 0) {
        text.Format(code == KZ_E_NOT_AVAILABLE_TO_HOST
                        ? "(Code %08X) Function not available to this host."
                        : "(Code %08X) An unknown error occurred.",
                    code);
    }
    return text;
}

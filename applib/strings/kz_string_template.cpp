// Placeholder substitution of the string manager's templates.
#include <cstring>
#include <string>

#include "applib/strings/kz_string_manager.h"

// Brackets are one byte in UTF-8 and never part of another character, so the
// scan goes byte by byte and copies whole characters unchanged.
KzStringEx KzSubstitutePlaceholders(const char* pattern, const KzArray<KzStringEx>& arguments) {
    KzStringEx out;
    const std::size_t n = std::strlen(pattern);
    std::size_t i = 0;
    std::size_t copied = 0;  // pattern[copied .. i) is still to be appended
    auto flush = [&](std::size_t upTo) {
        if (upTo > copied) {
            const std::string piece(pattern + copied, upTo - copied);
            out.Append(piece.c_str());
        }
    };
    while (i < n) {
        const char c = pattern[i];
        if (c != '[' && c != ']') {
            ++i;
            continue;
        }
        flush(i);
        if (i + 1 == n) {  // a last bracket is dropped
            copied = n;
            break;
        }
        if (pattern[i + 1] == c) {  // "[[" and "]]" stand for one bracket
            out.AppendChar(c);
            i += 2;
            copied = i;
            continue;
        }
        if (c == ']') {  // a lone closing bracket is dropped
            ++i;
            copied = i;
            continue;
        }
        const char* close = std::strchr(pattern + i + 1, ']');
        if (close == nullptr) {  // no closing bracket: the rest stays as it is
            copied = i;
            break;
        }
        const std::string number(pattern + i + 1,
                                 static_cast<std::size_t>(close - pattern - i - 1));
        const std::uint32_t k = KzStringEx(number.c_str()).ParseNumber();
        if (k >= 1 && k <= arguments.Count()) {
            out.Append(arguments.At(k - 1));
        }
        i = static_cast<std::size_t>(close - pattern) + 1;
        copied = i;
    }
    flush(n);
    return out;
}

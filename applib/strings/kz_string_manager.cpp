// The string manager's lookups and placeholder substitution. Loading the
// files is in kz_string_manager_load.cpp.
#include "applib/strings/kz_string_manager.h"

#include <cstring>
#include <string>

#include "applib/strings/kz_asset_catalogue.h"

KzStringManager::KzStringManager(std::uint32_t language)
    : language_(language == 0 ? 0x656E67 : language) {}

KzStringEx& KzStringManager::GetString(KzStringEx& out, std::uint32_t group, std::uint32_t id,
                                       const char* fallback) {
    {
        KzLock hold(lock_);
        const auto* found = table_.Find(std::uint64_t{group} << 32 | id);
        if (found != nullptr) {
            out = found->value;
        } else {
            out.Clear();
        }
    }
    if (out.IsEmpty() && fallback != nullptr) {
        out = fallback;
    }
    return out;
}

KzStringEx& KzStringManager::GetAssetName(KzStringEx& out, std::uint32_t id) {
    GetString(out, KZ_STRING_GROUP_ASSETS, id);
    if (out.IsEmpty()) {
        KzAssetCatalogueName(id, &out);
    }
    return out;
}

KzStringEx& KzStringManager::FormatString(KzStringEx& out, std::uint32_t group, std::uint32_t id,
                                          const KzArray<KzStringEx>& arguments,
                                          const char* fallback) {
    KzStringEx pattern;
    GetString(pattern, group, id, fallback);
    out = KzSubstitutePlaceholders(pattern.CStr(), arguments);
    return out;
}

KzStringEx& KzStringManager::GetResultText(KzStringEx& out, std::uint32_t code) {
    GetString(out, KZ_STRING_GROUP_RESULTS, code);
    if (out.IsEmpty()) {
        KzArray<KzStringEx> arguments;
        KzStringEx hex;
        hex.AppendHex32(code);
        arguments.Add(hex);
        const bool failure = static_cast<std::int32_t>(code) < 0;
        FormatString(out, KZ_STRING_GROUP_TEMPLATES, failure ? KZ_STRING_RUNK : KZ_STRING_SUNK,
                     arguments);
    }
    return out;
}

std::uint32_t KzStringManager::AddFile(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return 0x80000002;
    }
    KzLock hold(lock_);
    for (std::uint32_t i = 0; i < files_.Count(); ++i) {
        if (files_.At(i).CompareNoCase(path) == 0) {
            return 0;
        }
    }
    files_.Add(KzStringEx(path));
    return 0;
}

std::uint32_t KzStringManager::FileCount() {
    KzLock hold(lock_);
    return files_.Count();
}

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

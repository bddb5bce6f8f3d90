// The string manager's lookups and placeholder substitution. Loading the
// files is in kz_string_manager_load.cpp.
#include "applib/strings/kz_string_manager.h"

#include <cstring>

#include "applib/strings/kz_asset_catalogue.h"

// A language of 0 becomes 0x656E67, the "eng" code that ApplyBox also passes as the fallback
// language, so a default manager reads English texts only.
KzStringManager::KzStringManager(std::uint32_t language)
    : language_(language == 0 ? 0x656E67 : language) {}

KzStringEx& KzStringManager::GetString(KzStringEx& out, std::uint32_t group, std::uint32_t id,
                                       const char* fallback) {
    {
        KzLock hold(lock_);
        // The key matches the one ApplyBox stores: group 0x5245534C with id 5 gives
        // 0x5245534C00000005.
        const auto* found = table_.Find(std::uint64_t{group} << 32 | id);
        if (found != nullptr) {
            out = found->value;
        } else {
            out.Clear();
        }
    }
    // The fallback is applied after the lock is released, and only when the table holds no text
    // for the key.
    if (out.IsEmpty() && fallback != nullptr) {
        out = fallback;
    }
    return out;
}

KzStringEx& KzStringManager::GetAssetName(KzStringEx& out, std::uint32_t id) {
    GetString(out, KZ_STRING_GROUP_ASSETS, id);
    if (out.IsEmpty()) {
        // The catalogue writes nothing for an id it does not know, so out stays empty then.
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
        // The sign bit decides the template: 0x80000002 takes the RUNK template and 0 takes SUNK,
        // each filled with the code as eight hex digits.
        const bool failure = static_cast<std::int32_t>(code) < 0;
        FormatString(out, KZ_STRING_GROUP_TEMPLATES, failure ? KZ_STRING_RUNK : KZ_STRING_SUNK,
                     arguments);
    }
    return out;
}

std::uint32_t KzStringManager::AddFile(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        // 0x80000002 has its top bit set, so GetResultText treats it as a failure code.
        return 0x80000002;
    }
    KzLock hold(lock_);
    for (std::uint32_t i = 0; i < files_.Count(); ++i) {
        if (files_.At(i).CompareNoCase(path) == 0) {
            // A path registered before, in any letter case, is not added again and still answers
            // 0.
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

// Resources as raw data: each resource found gets one token per process,
// which names it by module, type and name; the data is looked up anew through
// the module's table at every use, so a token of a module since unloaded
// finds nothing rather than freed memory.
#include "platform/user/resource_data.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/module/module.h"
#include "platform/win32/device_database.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/user_process.h"
#include "platform/win32/version_block.h"

namespace {

// Chooses how Data finds the bytes: a picture through the module's table, a version from the kept
// block.
enum class Kind { Png, Version };

// One entry per distinct process, module, kind and name, and its index in g_found makes the token.
// name is empty for a version; bytes is null for a picture.
struct Found {
    ULONG process = 0;
    HMODULE module = nullptr;
    Kind kind = Kind::Png;
    std::string name;                                  // a picture's name
    std::shared_ptr<std::vector<std::uint8_t>> bytes;  // a version block, made once
};

// Tokens: kBase + 8 * index for HRSRC, + 4 for what LoadResource answers.
constexpr ULONG_PTR kBase = 0x00600000;
// Guards g_found. This file never removes an entry, so an index once handed out stays valid.
std::mutex g_lock;
std::vector<Found> g_found;

// Looks the name up in the module's current table on each call; null when the module has no table
// or no such picture.
const KzBinaryResource* Picture(HMODULE module, const std::string& name) {
    const KzModuleResources* table = KzUserFindResources(module);
    for (std::size_t i = 0; table != nullptr && i < table->pngCount; ++i) {
        if (KzWinEqualNoCase(KzWinNarrow(table->pngs[i].name), name)) {
            return &table->pngs[i];
        }
    }
    return nullptr;
}

// The entry of a token of the calling process, copied; false when none.
bool Entry(ULONG_PTR token, ULONG_PTR offset, Found* out) {
    // A token is kBase + 8 * index + offset, where offset 0 marks an HRSRC and 4 an HGLOBAL.
    // Example: kBase + 0x14 gives 20 % 8 = 4 and index 2, the HGLOBAL of entry 2, so an HRSRC
    // passed to LockResource fails.
    if (token < kBase || (token - kBase) % 8 != offset) {
        return false;
    }
    const std::size_t index = (token - kBase) / 8;
    // The entry is copied under the lock so callers work without it. The shared_ptr keeps a
    // version block alive even if Token swaps it meanwhile.
    std::lock_guard<std::mutex> hold(g_lock);
    // g_found is shared by all processes, so a token from another process is refused.
    if (index >= g_found.size() || g_found[index].process != KzWinCurrentProcess()->Id()) {
        return false;
    }
    *out = g_found[index];
    return true;
}

// The bytes a found resource names now: null when its module no longer has it.
const void* Data(const Found& found, DWORD* size) {
    // A version's bytes are the block built when it was found; a picture's point into the module's
    // table.
    if (found.kind == Kind::Version) {
        *size = static_cast<DWORD>(found.bytes->size());
        return found.bytes->data();
    }
    const KzBinaryResource* picture = Picture(found.module, found.name);
    if (picture == nullptr) {
        return nullptr;
    }
    *size = static_cast<DWORD>(picture->size);
    return picture->bytes;
}

// Reuses the index of an equal entry, so finding the same resource twice returns the same handle.
HRSRC Token(Found found) {
    std::lock_guard<std::mutex> hold(g_lock);
    for (std::size_t i = 0; i < g_found.size(); ++i) {
        const Found& f = g_found[i];
        if (f.process == found.process && f.module == found.module && f.kind == found.kind &&
            f.name == found.name) {
            if (found.bytes) {
                // Older blocks stay alive for copies taken by Entry through the shared_ptr.
                g_found[i].bytes = found.bytes;  // the module may have been loaded anew
            }
            return reinterpret_cast<HRSRC>(kBase + 8 * i);
        }
    }
    g_found.push_back(std::move(found));
    // A new entry's token comes from its index; for example, the third entry gives kBase + 16.
    return reinterpret_cast<HRSRC>(kBase + 8 * (g_found.size() - 1));
}

}  // namespace

std::vector<std::uint8_t> KzUserVersionBlock(const KzVersionResource& version) {
    std::vector<KzVersionText> texts;
    for (std::size_t i = 0; i < version.stringCount; ++i) {
        if (version.strings[i].key != nullptr && version.strings[i].value != nullptr) {
            texts.push_back({std::u16string(KzWinWideView(version.strings[i].key)),
                             std::u16string(KzWinWideView(version.strings[i].value))});
        }
    }
    const WORD* f = version.fileVersion;
    const WORD* p = version.productVersion;
    VS_FIXEDFILEINFO fixed = KzWinFixedVersion(f[0], f[1], f[2], f[3]);
    fixed.dwProductVersionMS = static_cast<DWORD>(p[0]) << 16 | p[1];
    fixed.dwProductVersionLS = static_cast<DWORD>(p[2]) << 16 | p[3];
    fixed.dwFileType = 2;  // VFT_DLL
    const std::u16string_view language =
        version.language != nullptr ? KzWinWideView(version.language) : u"040904b0";
    return KzWinBuildVersionBlock(fixed, language, texts);
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    if (name == nullptr || type == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const KzModuleResources* table = KzUserFindResources(module);
    if (table == nullptr) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    Found found;
    found.process = KzWinCurrentProcess()->Id();
    found.module = module;
    // Both sides are MAKEINTRESOURCEW(16) values, so a pointer comparison matches. Only id 1 is
    // served.
    if (type == RT_VERSION) {
        if (table->version == nullptr) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return nullptr;
        }
        if (name != MAKEINTRESOURCEW(1)) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        found.kind = Kind::Version;
        // The block is rebuilt on each FindResourceW and replaces the entry's kept one.
        found.bytes =
            std::make_shared<std::vector<std::uint8_t>>(KzUserVersionBlock(*table->version));
        return Token(std::move(found));
    }
    // Only the text type "PNG" matches, without regard to case. A table without pictures fails
    // with type, not name, not found.
    if (IS_INTRESOURCE(type) || !KzWinEqualNoCase(KzWinNarrow(type), "PNG") ||
        table->pngCount == 0) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    const KzBinaryResource* picture =
        IS_INTRESOURCE(name) ? nullptr : Picture(module, KzWinNarrow(name));
    if (picture == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    found.kind = Kind::Png;
    // Taking the table's spelling means "Logo" and "LOGO" share one token.
    found.name = KzWinNarrow(picture->name);  // as the table spells it: one token a resource
    return Token(std::move(found));
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    Found found;
    const auto token = reinterpret_cast<ULONG_PTR>(resource);
    // A null module skips the module check; otherwise it must equal the one the resource was found
    // in.
    if (!Entry(token, 0, &found) || (module != nullptr && found.module != module)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HGLOBAL>(token + 4);
}

LPVOID LockResource(HGLOBAL resource) {
    Found found;
    DWORD size = 0;
    if (!Entry(reinterpret_cast<ULONG_PTR>(resource), 4, &found)) {
        return nullptr;
    }
    // The size is discarded; the result is null when the picture is no longer in the module's
    // table.
    return const_cast<void*>(Data(found, &size));
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    Found found;
    DWORD size = 0;
    if (!Entry(reinterpret_cast<ULONG_PTR>(resource), 0, &found) ||
        (module != nullptr && found.module != module) || Data(found, &size) == nullptr) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return size;
}

BOOL FreeResource(HGLOBAL) {
    return FALSE;
}

// Builds a fresh block for a module already loaded, without a token. The copy gives
// GetModuleHandleW a terminated name.
std::optional<std::vector<std::uint8_t>> KzWinLoadedModuleVersionBlock(std::u16string_view name) {
    const std::u16string text(name);
    HMODULE module = GetModuleHandleW(text.c_str());
    if (module == nullptr) {
        return std::nullopt;
    }
    const KzModuleResources* table = KzUserFindResources(module);
    if (table == nullptr || table->version == nullptr) {
        return std::nullopt;
    }
    return KzUserVersionBlock(*table->version);
}

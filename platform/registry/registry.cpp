// The registry tree and its plain C++ interface.
#include "platform/registry/registry.h"

#include <atomic>

#include "platform/io/unicode_string.h"

namespace {

std::atomic<KzRegistry*> g_active{nullptr};

// The parent path of a normalised path, or empty for a root.
std::u16string ParentOf(const std::u16string& path) {
    const auto slash = path.find_last_of(u'\\');
    if (slash == std::u16string::npos || slash == 0) {
        return {};
    }
    return path.substr(0, slash);
}

}  // namespace

void KzRegistrySetActive(KzRegistry* registry) {
    g_active.store(registry);
}
KzRegistry* KzRegistryActive() {
    return g_active.load();
}

KzRegistry::KzRegistry() {
    CreateKey(u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services");
}

namespace {

// Leading backslash, no repeated or trailing ones; case kept.
std::u16string CleanPath(std::u16string_view path) {
    std::u16string out;
    out.reserve(path.size() + 1);
    for (char16_t c : path) {
        if (c == u'\\' && !out.empty() && out.back() == u'\\') {
            continue;
        }
        out.push_back(c);
    }
    while (out.size() > 1 && out.back() == u'\\') {
        out.pop_back();
    }
    if (out.empty() || out.front() != u'\\') {
        out.insert(out.begin(), u'\\');
    }
    return out;
}

}  // namespace

std::u16string KzRegistry::NormalisePath(std::u16string_view path) {
    return KzUpcase(CleanPath(path));
}

KzRegistry::Key* KzRegistry::FindKey(std::u16string_view path) {
    auto it = keys_.find(NormalisePath(path));
    return it == keys_.end() ? nullptr : &it->second;
}

const KzRegistry::Key* KzRegistry::FindKey(std::u16string_view path) const {
    auto it = keys_.find(NormalisePath(path));
    return it == keys_.end() ? nullptr : &it->second;
}

KzRegistry::Key& KzRegistry::MakeKey(const std::u16string& normalised,
                                     std::u16string_view displayPath) {
    // Parents first; each key keeps its path as first written.
    const std::u16string display = CleanPath(displayPath);
    std::size_t start = 1;
    while (true) {
        const auto slash = normalised.find(u'\\', start);
        const std::u16string prefix = normalised.substr(0, slash);
        auto [it, inserted] = keys_.try_emplace(prefix);
        if (inserted) {
            it->second.name = display.substr(0, prefix.size());
        }
        if (slash == std::u16string::npos) {
            return it->second;
        }
        start = slash + 1;
    }
}

bool KzRegistry::CreateKey(std::u16string_view path) {
    std::lock_guard<std::mutex> hold(lock_);
    MakeKey(NormalisePath(path), path);
    return true;
}

bool KzRegistry::CreateKeyUnderExistingParent(std::u16string_view path, bool* created) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::u16string normalised = NormalisePath(path);
    if (keys_.count(normalised) != 0) {
        *created = false;
        return true;
    }
    const std::u16string parent = ParentOf(normalised);
    if (!parent.empty() && keys_.count(parent) == 0) {
        return false;
    }
    MakeKey(normalised, path);
    *created = true;
    return true;
}

bool KzRegistry::KeyExists(std::u16string_view path) const {
    std::lock_guard<std::mutex> hold(lock_);
    return FindKey(path) != nullptr;
}

bool KzRegistry::DeleteKey(std::u16string_view path) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::u16string normalised = NormalisePath(path);
    auto it = keys_.find(normalised);
    if (it == keys_.end()) {
        return false;
    }
    const std::u16string prefix = normalised + u'\\';
    it = keys_.erase(it);
    while (it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
        it = keys_.erase(it);
    }
    return true;
}

void KzRegistry::SetValue(std::u16string_view key, std::u16string_view name,
                          KzRegistryValue value) {
    std::lock_guard<std::mutex> hold(lock_);
    Key& k = MakeKey(NormalisePath(key), key);
    k.values[KzUpcase(name)] = {std::u16string(name), std::move(value)};
}

bool KzRegistry::SetValueIfKeyExists(std::u16string_view key, std::u16string_view name,
                                     KzRegistryValue value) {
    std::lock_guard<std::mutex> hold(lock_);
    Key* k = FindKey(key);
    if (k == nullptr) {
        return false;
    }
    k->values[KzUpcase(name)] = {std::u16string(name), std::move(value)};
    return true;
}

void KzRegistry::SetDword(std::u16string_view key, std::u16string_view name, std::uint32_t value) {
    KzRegistryValue v;
    v.type = REG_DWORD;
    for (int i = 0; i < 4; ++i) {
        v.data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    SetValue(key, name, std::move(v));
}

void KzRegistry::SetBinary(std::u16string_view key, std::u16string_view name,
                           std::vector<std::uint8_t> data) {
    SetValue(key, name, KzRegistryValue{REG_BINARY, std::move(data)});
}

void KzRegistry::SetString(std::u16string_view key, std::u16string_view name,
                           std::u16string_view text) {
    // REG_SZ data is UTF-16 little-endian with its terminating NUL.
    KzRegistryValue v;
    v.type = REG_SZ;
    for (char16_t c : text) {
        v.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
        v.data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    v.data.push_back(0);
    v.data.push_back(0);
    SetValue(key, name, std::move(v));
}

bool KzRegistry::DeleteValue(std::u16string_view key, std::u16string_view name) {
    std::lock_guard<std::mutex> hold(lock_);
    Key* k = FindKey(key);
    return k != nullptr && k->values.erase(KzUpcase(name)) != 0;
}

std::optional<KzRegistryValue> KzRegistry::GetValue(std::u16string_view key,
                                                    std::u16string_view name) const {
    std::lock_guard<std::mutex> hold(lock_);
    const Key* k = FindKey(key);
    if (k == nullptr) {
        return std::nullopt;
    }
    auto it = k->values.find(KzUpcase(name));
    if (it == k->values.end()) {
        return std::nullopt;
    }
    return it->second.second;
}

std::optional<std::uint32_t> KzRegistry::GetDword(std::u16string_view key,
                                                  std::u16string_view name) const {
    auto v = GetValue(key, name);
    if (!v || v->type != REG_DWORD || v->data.size() != 4) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(v->data[0]) | static_cast<std::uint32_t>(v->data[1]) << 8 |
           static_cast<std::uint32_t>(v->data[2]) << 16 |
           static_cast<std::uint32_t>(v->data[3]) << 24;
}

std::optional<std::u16string> KzRegistry::GetString(std::u16string_view key,
                                                    std::u16string_view name) const {
    auto v = GetValue(key, name);
    if (!v || v->type != REG_SZ) {
        return std::nullopt;
    }
    std::u16string text;
    for (std::size_t i = 0; i + 1 < v->data.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(v->data[i] | (v->data[i + 1] << 8));
        if (c == 0) {
            break;
        }
        text.push_back(c);
    }
    return text;
}

std::vector<std::u16string> KzRegistry::ValueNames(std::u16string_view key) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::u16string> names;
    if (const Key* k = FindKey(key)) {
        for (const auto& [upper, entry] : k->values) {
            names.push_back(entry.first);
        }
    }
    return names;
}

std::vector<std::u16string> KzRegistry::SubkeyNames(std::u16string_view key) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::u16string> names;
    const std::u16string prefix = NormalisePath(key) + u'\\';
    for (auto it = keys_.lower_bound(prefix);
         it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        if (it->first.find(u'\\', prefix.size()) == std::u16string::npos) {
            const std::u16string& display = it->second.name;
            names.push_back(display.substr(display.find_last_of(u'\\') + 1));
        }
    }
    return names;
}

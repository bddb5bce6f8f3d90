// The registry tree and its plain C++ interface.
#include "platform/registry/registry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/io/unicode_string.h"

namespace {

std::atomic<KzRegistry*> g_activeRegistry{nullptr};

// The case folding of KzUpcase, as a table: a lookup has no comparison in it, where the
// range test took two for every character of every name compared (in the instrumented fuzz
// builds each comparison is a call).
struct FoldTable {
    char16_t upper[0x10000];
    constexpr FoldTable() : upper() {
        for (std::uint32_t c = 0; c < 0x10000; ++c) {
            upper[c] = static_cast<char16_t>(c >= u'a' && c <= u'z' ? c - 32 : c);
        }
    }
};
constexpr FoldTable kFold;

char16_t Fold(char16_t c) {
    return kFold.upper[c];
}

// The room a value's node is made with (KzRegistry::ValueOf): the names the drivers write are
// under 32 characters, and most values are a DWORD or a few dozen bytes.
constexpr std::size_t kValueNameRoom = 32;
constexpr std::size_t kValueDataRoom = 16;
// The same of the paths a registry keeps (the keys last found, the path cleaned for a key made).
constexpr std::size_t kPathRoom = 128;

// The parent path of a normalised path, or empty for a root.
std::u16string ParentOf(const std::u16string& path) {
    const auto slash = path.find_last_of(u'\\');
    if (slash == std::u16string::npos || slash == 0) {
        return {};
    }
    return path.substr(0, slash);
}

// Equal paths as spelled, compared four characters a step from their ends, where the paths of
// one key's subkeys differ ("...\\KevID12" and "...\\KevID13" share all but their last
// characters), and in this source: memcmp goes through the fuzzer's interceptor, which files
// every call's bytes among its recent compares.
bool SameChars(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    const char16_t* pa = a.data();
    const char16_t* pb = b.data();
    std::size_t left = a.size();
    for (; left >= 4; left -= 4) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, pa + left - 4, sizeof(x));
        std::memcpy(&y, pb + left - 4, sizeof(y));
        if (x != y) {
            return false;
        }
    }
    for (; left != 0; --left) {
        if (pa[left - 1] != pb[left - 1]) {
            return false;
        }
    }
    return true;
}

// Equal byte runs, eight bytes a step: a restore compares every value the snapshot holds (a
// model's event maps are hundreds of 256-byte values), where the vectors' own compare went through
// memcmp's interceptor, and the strings' through a compare instantiated with the compare hooks.
bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + at, sizeof(x));
        std::memcpy(&y, b + at, sizeof(y));
        if (x != y) {
            return false;
        }
    }
    for (; at < size; ++at) {
        if (a[at] != b[at]) {
            return false;
        }
    }
    return true;
}

bool SameData(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    return a.size() == b.size() && SameBytes(a.data(), b.data(), a.size());
}

}  // namespace

void KzRegistrySetActive(KzRegistry* registry) {
    g_activeRegistry.store(registry);
}
KzRegistry* KzRegistryActive() {
    return g_activeRegistry.load();
}

namespace {

std::uint64_t NextEpoch() {
    static std::atomic<std::uint64_t> epochs{0};
    return ++epochs;
}

}  // namespace

KzRegistry::KzRegistry() : epoch_(NextEpoch()) {
    // Room for the paths of a driver's keys from the start: a registry kept across machines then
    // never allocates for a longer path without freeing a shorter one's storage (which libFuzzer
    // takes for a leak, and runs the input again to look for it).
    for (RecentKey& recent : recent_) {
        recent.path.reserve(kPathRoom);
    }
    recentParent_.path.reserve(kPathRoom);
    cleanPath_.reserve(kPathRoom);
    foldedPath_.reserve(kPathRoom);
    foldedName_.reserve(kPathRoom);
    MakeFreshKeys();
}

void KzRegistry::MakeFreshKeys() {
    FindOrMakeKey(u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services");
}

namespace {

// Leading backslash, no repeated or trailing ones; case kept. Written through a pointer after
// the leading backslash, then cut to what was written: at most one allocation (none when `out`
// holds the room already), where appending a character at a time went through the string's growth
// checks for each.
void CleanPathInto(std::u16string_view path, std::u16string& out) {
    out.resize(path.size() + 1);
    char16_t* const first = out.data();
    *first = u'\\';
    char16_t* last = first;
    for (const char16_t c : path) {
        if (c != u'\\' || *last != u'\\') {
            *++last = c;
        }
    }
    while (last != first && *last == u'\\') {
        --last;
    }
    out.resize(static_cast<std::size_t>(last - first) + 1);
}

std::u16string CleanPath(std::u16string_view path) {
    std::u16string out;
    CleanPathInto(path, out);
    return out;
}

// `text` folded into `out`.
void FoldInto(std::u16string_view text, std::u16string& out) {
    // Written folded in one pass (a copy first, then the fold, went over the name twice).
    out.resize(text.size());
    const char16_t* from = text.data();
    char16_t* to = out.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        to[i] = Fold(from[i]);
    }
}

std::u16string Folded(std::u16string_view text) {
    std::u16string out;
    FoldInto(text, out);
    return out;
}

// The last of the kept nodes.
template <class Node>
Node TakeSpare(std::vector<Node>& spare) {
    Node node = std::move(spare.back());
    spare.pop_back();
    return node;
}

}  // namespace

std::u16string KzRegistry::NormalisePath(std::u16string_view path) {
    return Folded(CleanPath(path));
}

std::size_t KzRegistry::ChildHash::operator()(const ChildRef& ref) const noexcept {
    // FNV-1a over the parent's address and the upper-cased name.
    std::size_t hash = 14695981039346656037ull ^ reinterpret_cast<std::uintptr_t>(ref.parent);
    for (char16_t c : ref.name) {
        hash = (hash ^ Fold(c)) * 1099511628211ull;
    }
    return hash;
}

bool KzRegistry::ChildEqual::operator()(const ChildRef& a, const ChildRef& b) const noexcept {
    if (a.parent != b.parent || a.name.size() != b.name.size()) {
        return false;
    }
    // Through the pointers: the views' checked operator[] compared every index once more.
    const char16_t* x = a.name.data();
    const char16_t* y = b.name.data();
    for (std::size_t i = 0; i < a.name.size(); ++i) {
        if (Fold(x[i]) != Fold(y[i])) {
            return false;
        }
    }
    return true;
}

namespace {

// Four characters, the first in the highest bits: two such words order as their characters do,
// taken in turn.
std::uint64_t Word(const char16_t* p) {
    return (std::uint64_t{p[0]} << 48) | (std::uint64_t{p[1]} << 32) | (std::uint64_t{p[2]} << 16) |
           std::uint64_t{p[3]};
}

// The same of four characters folded (Fold's rule: 'a' to 'z' less 32), the four at once: a
// character is a lower-case letter when its low fifteen bits reach 'a' but not past 'z' and its
// top bit is clear. Each sum stays within its character (at most 0x7FFF + 0x7F9F), so no carry
// crosses into the next.
std::uint64_t FoldedWord(const char16_t* p) {
    constexpr std::uint64_t kTop = 0x8000800080008000ull;
    constexpr std::uint64_t kLanes = 0x0001000100010001ull;
    const std::uint64_t x = Word(p);
    const std::uint64_t low = x & ~kTop;
    const std::uint64_t fromA = low + (0x8000 - u'a') * kLanes;        // top bit: at least 'a'
    const std::uint64_t pastZ = low + (0x8000 - (u'z' + 1)) * kLanes;  // top bit: past 'z'
    const std::uint64_t lower = fromA & ~pastZ & ~x & kTop;
    return x - (lower >> 10);  // 0x8000 >> 10 is 32
}

}  // namespace

namespace {

// Orders two names as their characters do, taken in turn (folded or as they are), then by length.
// Four characters a step: the values of one key share long beginnings ("MonitorGain" and the like,
// hundreds of them written at every device start), and so do the paths of one service's keys.
template <bool kFolded>
bool LessByWords(std::u16string_view a, std::u16string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    const char16_t* pa = a.data();
    const char16_t* pb = b.data();
    std::size_t i = 0;
    for (; i + 4 <= common; i += 4) {
        // Four characters the same as written are the same folded too: the names compared share
        // long beginnings spelled alike, taken as one load a side and ordered only where they
        // differ.
        std::uint64_t rawA;
        std::uint64_t rawB;
        std::memcpy(&rawA, pa + i, sizeof(rawA));
        std::memcpy(&rawB, pb + i, sizeof(rawB));
        if (rawA == rawB) {
            continue;
        }
        const std::uint64_t x = kFolded ? FoldedWord(pa + i) : Word(pa + i);
        const std::uint64_t y = kFolded ? FoldedWord(pb + i) : Word(pb + i);
        if (x != y) {
            return x < y;
        }
    }
    for (; i < common; ++i) {
        const char16_t x = kFolded ? Fold(pa[i]) : pa[i];
        const char16_t y = kFolded ? Fold(pb[i]) : pb[i];
        if (x != y) {
            return x < y;
        }
    }
    return a.size() < b.size();
}

}  // namespace

bool KzRegistry::FoldedLess::operator()(std::u16string_view a,
                                        std::u16string_view b) const noexcept {
    return LessByWords<true>(a, b);
}

bool KzRegistry::FoldedLess::operator()(FoldedName a, std::u16string_view b) const noexcept {
    return LessByWords<false>(a.text, b);
}

bool KzRegistry::FoldedLess::operator()(std::u16string_view a, FoldedName b) const noexcept {
    return LessByWords<false>(a, b.text);
}

KzRegistry::FoldedName KzRegistry::FoldName(std::u16string_view name) const {
    FoldInto(name, foldedName_);
    return FoldedName{foldedName_};
}

bool KzRegistry::PathLess::operator()(const std::u16string& a,
                                      const std::u16string& b) const noexcept {
    return LessByWords<false>(a, b);
}

KzRegistry::FoundValue* KzRegistry::FoundPair(const Key& key, FoldedName folded) const {
    // FNV-1a over the key's address and the name.
    std::uint64_t hash = 14695981039346656037ull ^ reinterpret_cast<std::uintptr_t>(&key);
    for (const char16_t c : folded.text) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return &foundValues_[2 * ((hash ^ (hash >> 32)) % (kFoundValues / 2))];
}

KzRegistry::ValueMap::iterator KzRegistry::FindValue(Key& key, FoldedName folded) const {
    FoundValue* pair = FoundPair(key, folded);
    for (int way = 0; way < 2; ++way) {
        const FoundValue& slot = pair[way];
        if (slot.key == &key && slot.generation == valueGeneration_ &&
            SameChars(slot.at->first, folded.text)) {
            return slot.at;
        }
    }
    const auto it = key.values.find(folded);
    if (it != key.values.end()) {
        // The newest first: two values whose names share a pair, read and written in turn, both
        // stay found.
        pair[1] = pair[0];
        pair[0] = FoundValue{&key, valueGeneration_, it};
    }
    return it;
}

void KzRegistry::KeepValueNode(const Key& key, ValueMap::node_type node) {
    // A node is found only through the pair of its key and its name, which never change while it
    // is in the map: emptying that pair is enough, and the other values' pairs keep answering.
    FoundValue* pair = FoundPair(key, FoldedName{node.key()});
    pair[0].key = nullptr;
    pair[1].key = nullptr;
    spareValues_.push_back(std::move(node));
}

KzRegistryValue& KzRegistry::ValueOf(Key& key, std::u16string_view name) {
    const FoldedName folded = FoldName(name);
    if (const auto found = FindValue(key, folded); found != key.values.end()) {
        // The name as last written (most often as it was: no copy then).
        if (std::u16string& spelling = found->second.first; !SameChars(spelling, name)) {
            spelling.assign(name);
        }
        return found->second.second;
    }
    const auto it = key.values.lower_bound(folded);
    if (spareValues_.empty()) {
        // Made with room for the names and bytes of the values that may take the node once it is
        // kept: a kept node whose name fitted in the string's own room, or whose bytes were none,
        // would allocate for a longer one and free nothing, and libFuzzer runs an input that
        // allocates more than it frees once more, then sweeps the heap for leaks.
        std::u16string upper;
        upper.reserve(kValueNameRoom);
        upper.assign(folded.text);
        std::u16string spelling;
        spelling.reserve(kValueNameRoom);
        spelling.assign(name);
        KzRegistryValue value;
        value.data.reserve(kValueDataRoom);
        return key.values
            .emplace_hint(it, std::move(upper), std::pair{std::move(spelling), std::move(value)})
            ->second.second;
    }
    ValueMap::node_type node = TakeSpare(spareValues_);
    node.key().assign(folded.text);
    auto& [spelling, value] = node.mapped();
    spelling.assign(name);
    value.type = REG_NONE;
    value.data.clear();
    return key.values.insert(it, std::move(node))->second.second;
}

void KzRegistry::PutValues(Key& key, const ValueMap& saved) {
    ValueMap& values = key.values;
    auto it = values.begin();
    for (const auto& [upper, entry] : saved) {
        while (it != values.end() && FoldedLess{}(FoldedName{it->first}, upper)) {
            const auto gone = it++;
            KeepValueNode(key, values.extract(gone));
        }
        KzRegistryValue* value;
        if (it != values.end() && SameChars(it->first, upper)) {
            // Most of a restore's values are as they were saved: only what differs is copied.
            if (!SameChars(it->second.first, entry.first)) {
                it->second.first.assign(entry.first);
            }
            value = &it->second.second;
            ++it;
        } else {
            // Made before `it`, which stays where it is.
            value = &ValueOf(key, entry.first);
        }
        value->type = entry.second.type;
        if (!SameData(value->data, entry.second.data)) {
            value->data.assign(entry.second.data.begin(), entry.second.data.end());
        }
    }
    while (it != values.end()) {
        const auto gone = it++;
        KeepValueNode(key, values.extract(gone));
    }
}

void KzRegistry::KeepValueNodes(ValueMap& values) {
    // Only a key's erasure keeps all its values, and it moves the generation on (a kept key's
    // node, made again, has the same address).
    ++valueGeneration_;
    while (!values.empty()) {
        spareValues_.push_back(values.extract(values.begin()));
    }
}

const KzRegistry::Key* KzRegistry::FindKey(std::u16string_view path) const {
    // The key found last first: a caller reads or writes several values of one key in a row.
    if (const RecentKey& last = recent_[lastFound_];
        last.key != nullptr && SameChars(last.path, path)) {
        return last.key;
    }
    for (std::size_t i = 0; i < kRecentKeys; ++i) {
        const RecentKey& recent = recent_[i];
        if (i != lastFound_ && recent.key != nullptr && SameChars(recent.path, path)) {
            lastFound_ = i;
            return recent.key;
        }
    }
    // A key beside the last one walked to (a caller opens the subkeys of one key in turn, each by
    // its parent's path and its name): its parent as spelled, then its one last part.
    const char16_t* const first = path.data();
    const char16_t* slash = first + path.size();
    while (slash != first && *(slash - 1) != u'\\') {
        --slash;
    }
    const bool lastPartNamed = slash != first && slash != first + path.size();
    const std::u16string_view parentPath(first, lastPartNamed ? slash - 1 - first : 0);
    const std::u16string_view lastPart(slash, lastPartNamed ? first + path.size() - slash : 0);
    const Key* key = nullptr;
    if (lastPartNamed && recentParent_.key != nullptr &&
        SameChars(recentParent_.path, parentPath)) {
        const auto it = children_.find(ChildRef{recentParent_.key, lastPart});
        key = it == children_.end() ? nullptr : it->second;
    } else {
        key = WalkToKey(path);
        if (key != nullptr && lastPartNamed && key->parent != nullptr) {
            recentParent_.path.assign(parentPath);
            recentParent_.key = key->parent;
        }
    }
    if (key != nullptr) {
        lastFound_ = nextRecent_;
        RecentKey& slot = recent_[nextRecent_];
        nextRecent_ = (nextRecent_ + 1) % kRecentKeys;
        slot.path.assign(path);
        slot.key = key;
    }
    return key;
}

KzRegistry::Key* KzRegistry::FindKey(std::u16string_view path, KzRegistryKeyMemo* memo) const {
    if (memo != nullptr && memo->epoch == epoch_) {
        return const_cast<Key*>(static_cast<const Key*>(memo->key));
    }
    const Key* key = FindKey(path);
    if (memo != nullptr && key != nullptr) {
        memo->key = key;
        memo->epoch = epoch_;
    }
    return const_cast<Key*>(key);
}

void KzRegistry::ForgetRecentKeys() const {
    for (RecentKey& recent : recent_) {
        recent.key = nullptr;
    }
    recentParent_.key = nullptr;
    epoch_ = NextEpoch();
    ++valueGeneration_;
}

const KzRegistry::Key* KzRegistry::WalkToKey(std::u16string_view path) const {
    // Part by part, skipping empty parts as NormalisePath drops repeated backslashes; a path
    // without parts is the key "\".
    // Scanned through a pointer: the view's checked operator[] and find compared each index
    // once more.
    const Key* key = nullptr;
    bool anyPart = false;
    const char16_t* at = path.data();
    const char16_t* const stop = at + path.size();
    while (true) {
        while (at != stop && *at == u'\\') {
            ++at;
        }
        if (at == stop) {
            break;
        }
        const char16_t* end = at;
        while (end != stop && *end != u'\\') {
            ++end;
        }
        auto it = children_.find(ChildRef{key, std::u16string_view(at, end - at)});
        if (it == children_.end()) {
            return nullptr;
        }
        key = it->second;
        anyPart = true;
        at = end;
    }
    if (!anyPart) {
        auto it = children_.find(ChildRef{nullptr, {}});
        return it == children_.end() ? nullptr : it->second;
    }
    return key;
}

KzRegistry::Key* KzRegistry::FindKey(std::u16string_view path) {
    return const_cast<Key*>(std::as_const(*this).FindKey(path));
}

KzRegistry::Key& KzRegistry::MakeKey(std::u16string_view normalised,
                                     std::u16string_view displayPath) {
    // Parents first; each key keeps its path as first written. Parts that exist are found in the
    // index; only a new key goes into the ordered map, in a kept node when there is one.
    Key* parent = nullptr;
    std::size_t start = 1;
    while (true) {
        const auto slash = normalised.find(u'\\', start);
        const std::size_t end = slash == std::u16string_view::npos ? normalised.size() : slash;
        const std::u16string_view part = normalised.substr(start, end - start);
        Key* key = nullptr;
        if (auto found = children_.find(ChildRef{parent, part}); found != children_.end()) {
            key = found->second;
        } else {
            KeyMap::iterator it;
            if (spareKeys_.empty()) {
                it = keys_.try_emplace(std::u16string(normalised.substr(0, end))).first;
            } else {
                KeyMap::node_type node = TakeSpare(spareKeys_);
                node.key().assign(normalised.substr(0, end));
                it = keys_.insert(std::move(node)).position;
            }
            key = &it->second;
            key->name.assign(displayPath.substr(0, end));
            key->parent = parent;
            key->upperName = std::u16string_view(it->first).substr(start);
            if (spareChildren_.empty()) {
                children_.emplace(ChildRef{parent, key->upperName}, key);
            } else {
                ChildMap::node_type child = TakeSpare(spareChildren_);
                child.key() = ChildRef{parent, key->upperName};
                child.mapped() = key;
                children_.insert(std::move(child));
            }
        }
        if (slash == std::u16string_view::npos) {
            return *key;
        }
        parent = key;
        start = slash + 1;
    }
}

void KzRegistry::CleanAndFold(std::u16string_view path) {
    CleanPathInto(path, cleanPath_);
    FoldInto(cleanPath_, foldedPath_);
}

KzRegistry::Key& KzRegistry::FindOrMakeKey(std::u16string_view path) {
    if (Key* key = FindKey(path)) {
        return *key;
    }
    CleanAndFold(path);
    return MakeKey(foldedPath_, cleanPath_);
}

void KzRegistry::ReplaceKeys(KeyMap keys) {
    std::lock_guard<std::mutex> hold(lock_);
    ForgetRecentKeys();
    keys_ = std::move(keys);
    children_.clear();
    // A parent sorts before its subkeys, so it is indexed first.
    for (auto& [path, key] : keys_) {
        const auto slash = path.find_last_of(u'\\');
        const std::u16string parentPath = ParentOf(path);
        key.parent = parentPath.empty() ? nullptr : &keys_.at(parentPath);
        key.upperName =
            std::u16string_view(path).substr(slash == std::u16string::npos ? 0 : slash + 1);
        children_.emplace(ChildRef{key.parent, key.upperName}, &key);
    }
}

bool KzRegistry::CreateKey(std::u16string_view path) {
    std::lock_guard<std::mutex> hold(lock_);
    FindOrMakeKey(path);
    return true;
}

bool KzRegistry::CreateKeyUnderExistingParent(std::u16string_view path, bool* created) {
    std::lock_guard<std::mutex> hold(lock_);
    if (FindKey(path) != nullptr) {
        *created = false;
        return true;
    }
    CleanAndFold(path);
    const std::u16string_view normalised = foldedPath_;
    const auto slash = normalised.find_last_of(u'\\');
    if (slash != std::u16string_view::npos && slash != 0 &&
        FindKey(normalised.substr(0, slash)) == nullptr) {
        return false;
    }
    MakeKey(foldedPath_, cleanPath_);
    *created = true;
    return true;
}

bool KzRegistry::KeyExists(std::u16string_view path) const {
    std::lock_guard<std::mutex> hold(lock_);
    return FindKey(path) != nullptr;
}

KzRegistry::KeyMap::iterator KzRegistry::EraseKey(KeyMap::iterator at) {
    return EraseKey(at, spareKeys_);
}

KzRegistry::KeyMap::iterator KzRegistry::EraseKey(KeyMap::iterator at,
                                                  std::vector<KeyMap::node_type>& keptKeys) {
    ForgetRecentKeys();
    if (ChildMap::node_type child =
            children_.extract(ChildRef{at->second.parent, at->second.upperName});
        !child.empty()) {
        spareChildren_.push_back(std::move(child));
    }
    KeepValueNodes(at->second.values);
    const auto next = std::next(at);
    keptKeys.push_back(keys_.extract(at));
    return next;
}

void KzRegistry::Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = keys_.begin(); it != keys_.end();) {
        it = EraseKey(it);
    }
    MakeFreshKeys();
}

bool KzRegistry::IsBelow(const std::u16string& path, const std::u16string& normalised) {
    // SameChars, not the string's compare: that one is instantiated with the compare hooks, and a
    // restore asks this of every key it walks.
    return path.size() > normalised.size() + 1 && path[normalised.size()] == u'\\' &&
           SameChars(std::u16string_view(path).substr(0, normalised.size()), normalised);
}

KzRegistry::KeyMap::iterator KzRegistry::FirstSubkey(const std::u16string& normalised) {
    // Not simply the key after it: a sibling whose name goes on with a character that sorts
    // before the backslash ("KEY!", "KEY1") sorts between a key and its subkeys.
    return keys_.lower_bound(normalised + u'\\');
}

bool KzRegistry::DeleteKey(std::u16string_view path) {
    std::lock_guard<std::mutex> hold(lock_);
    return DeleteTree(NormalisePath(path));
}

bool KzRegistry::DeleteTree(const std::u16string& normalised) {
    auto it = keys_.find(normalised);
    if (it == keys_.end()) {
        return false;
    }
    EraseKey(it);
    for (it = FirstSubkey(normalised); it != keys_.end() && IsBelow(it->first, normalised);) {
        it = EraseKey(it);
    }
    return true;
}

KzRegistry::Snapshot KzRegistry::TakeSnapshot(std::u16string_view path) const {
    std::lock_guard<std::mutex> hold(lock_);
    Snapshot snapshot;
    snapshot.root_ = NormalisePath(path);
    auto it = keys_.find(snapshot.root_);
    if (it == keys_.end()) {
        return snapshot;
    }
    snapshot.keys_.push_back(SavedKey{it->first, it->second.name, it->second.values});
    for (it = keys_.lower_bound(snapshot.root_ + u'\\');
         it != keys_.end() && IsBelow(it->first, snapshot.root_); ++it) {
        snapshot.keys_.push_back(SavedKey{it->first, it->second.name, it->second.values});
    }
    return snapshot;
}

void KzRegistry::Restore(const Snapshot& snapshot) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::u16string& root = snapshot.root_;
    auto put = [&](Key& key, const SavedKey& saved) {
        if (!SameChars(key.name, saved.name)) {
            key.name = saved.name;
        }
        // One walk of both: what is as saved is left as it is.
        PutValues(key, saved.values);
    };
    if (snapshot.keys_.empty()) {
        DeleteTree(root);  // the key did not exist: nor does it now
        return;
    }
    // The key itself (and its parents, when they went too).
    auto at = keys_.find(root);
    put(at != keys_.end() ? at->second : MakeKey(root, snapshot.keys_.front().name),
        snapshot.keys_.front());
    // Its subkeys: both runs are in the tree's order, so they are walked side by side; a key of
    // the tree that the snapshot lacks goes, one the tree lacks is made (its parent came before
    // it), one both hold is put back.
    // The keys that go are kept for others only once the walk is done: a key made in the node of
    // one that went would be found in the index as the parent of that one's subkeys, which may
    // still be in the tree ("KEY" goes, "KEYS" and "KEYS\\SUB" come, then "KEY\\SUB" goes).
    std::vector<KeyMap::node_type> gone;
    auto it = FirstSubkey(root);
    for (std::size_t s = 1;
         s < snapshot.keys_.size() || (it != keys_.end() && IsBelow(it->first, root));) {
        const bool inTree = it != keys_.end() && IsBelow(it->first, root);
        if (inTree &&
            (s == snapshot.keys_.size() || PathLess{}(it->first, snapshot.keys_[s].path))) {
            it = EraseKey(it, gone);
        } else if (!inTree || PathLess{}(snapshot.keys_[s].path, it->first)) {
            put(MakeKey(snapshot.keys_[s].path, snapshot.keys_[s].name), snapshot.keys_[s]);
            ++s;
        } else {
            put(it->second, snapshot.keys_[s]);
            ++it;
            ++s;
        }
    }
    for (KeyMap::node_type& node : gone) {
        spareKeys_.push_back(std::move(node));
    }
}

void KzRegistry::SetValue(std::u16string_view key, std::u16string_view name,
                          KzRegistryValue value) {
    std::lock_guard<std::mutex> hold(lock_);
    Key& k = FindOrMakeKey(key);
    // Copied into the storage the value has, not moved over it: a kept node keeps its room for
    // the bytes of the next value it holds (a moved-in vector may have none).
    KzRegistryValue& stored = ValueOf(k, name);
    stored.type = value.type;
    stored.data.assign(value.data.begin(), value.data.end());
}

bool KzRegistry::SetValueIfKeyExists(std::u16string_view key, std::u16string_view name, ULONG type,
                                     std::span<const std::uint8_t> data, KzRegistryKeyMemo* memo) {
    std::lock_guard<std::mutex> hold(lock_);
    Key* k = FindKey(key, memo);
    if (k == nullptr) {
        return false;
    }
    KzRegistryValue& value = ValueOf(*k, name);
    value.type = type;
    value.data.assign(data.begin(), data.end());
    return true;
}

void KzRegistry::SetDword(std::u16string_view key, std::u16string_view name, std::uint32_t value) {
    KzRegistryValue v;
    v.type = REG_DWORD;
    v.data.resize(4);  // one allocation, where a byte at a time grew it three times
    for (int i = 0; i < 4; ++i) {
        v.data[i] = static_cast<std::uint8_t>(value >> (8 * i));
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
    v.data.reserve(2 * text.size() + 2);  // one allocation, where a byte at a time grew it often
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
    if (k == nullptr) {
        return false;
    }
    auto it = FindValue(*k, FoldName(name));
    if (it == k->values.end()) {
        return false;
    }
    KeepValueNode(*k, k->values.extract(it));
    return true;
}

std::optional<KzRegistryValue> KzRegistry::GetValue(std::u16string_view key,
                                                    std::u16string_view name) const {
    std::lock_guard<std::mutex> hold(lock_);
    const Key* k = FindKey(key);
    if (k == nullptr) {
        return std::nullopt;
    }
    auto it = k->values.find(FoldName(name));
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

void KzRegistry::ValuesInto(std::u16string_view key,
                            std::vector<std::pair<std::u16string, KzRegistryValue>>& into) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::size_t count = 0;
    if (const Key* k = FindKey(key)) {
        for (const auto& [upper, entry] : k->values) {
            if (count < into.size()) {
                auto& [name, value] = into[count];
                name.assign(entry.first);
                value.type = entry.second.type;
                value.data.assign(entry.second.data.begin(), entry.second.data.end());
            } else {
                into.push_back(entry);
            }
            ++count;
        }
    }
    into.resize(count);
}

std::vector<std::pair<std::u16string, KzRegistryValue>> KzRegistry::Values(
    std::u16string_view key) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::pair<std::u16string, KzRegistryValue>> values;
    if (const Key* k = FindKey(key)) {
        values.reserve(k->values.size());
        for (const auto& [upper, entry] : k->values) {
            values.push_back(entry);
        }
    }
    return values;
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

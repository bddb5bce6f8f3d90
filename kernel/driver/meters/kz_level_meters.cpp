// KzLevelMeters: the entries, the read of the tone engine's meters, the client notification and
// the hand-over to the hardware meter thread.
#include "kernel/driver/meters/kz_level_meters.h"

#include <cstring>

#include "kernel/driver/usb/ports/hardware_meter_port.h"
#include "kernel/engine/tone_engine.h"

namespace {

// Copies the entry's bytes into one 64-bit word so that each entry can live in a
// std::atomic<std::uint64_t> and be stored and loaded whole. It relies on KzMeterEntry being 8
// bytes, which matches the header's 30 entries in 240 bytes.
std::uint64_t Pack(const KzMeterEntry& entry) {
    std::uint64_t word;
    std::memcpy(&word, &entry, sizeof(word));
    return word;
}

KzMeterEntry Unpack(std::uint64_t word) {
    KzMeterEntry entry;
    std::memcpy(&entry, &word, sizeof(entry));
    return entry;
}

// The packed {0, KZ_METER_FLOOR_DB} word, computed once at static initialisation. ResetEntries
// stores it, and Entry returns it for an index that is out of range.
const std::uint64_t kFloorEntry = Pack(KzMeterEntry{0, KZ_METER_FLOOR_DB});

}  // namespace

KzLevelMetersBase::KzLevelMetersBase() {
    ResetEntries();
}

void KzLevelMetersBase::ResetEntries() {
    for (auto& entry : entries_) {
        entry.store(kFloorEntry, std::memory_order_relaxed);
    }
}

KzMeterEntry KzLevelMetersBase::Entry(std::uint32_t index) const {
    // An index of 30 or more reads no array element and answers the floor entry instead.
    if (index >= KZ_LEVEL_METER_ENTRIES) {
        return Unpack(kFloorEntry);
    }
    return Unpack(entries_[index].load(std::memory_order_relaxed));
}

// `out` must have room for all 30 entries. Each entry is loaded on its own, so one copy can hold
// entries from two different Reads.
void KzLevelMetersBase::CopyEntries(KzMeterEntry* out) const {
    for (std::uint32_t i = 0; i < KZ_LEVEL_METER_ENTRIES; ++i) {
        out[i] = Unpack(entries_[i].load(std::memory_order_relaxed));
    }
}

void KzLevelMetersBase::StoreEntry(std::uint32_t index, const KzMeterEntry& entry) {
    entries_[index].store(Pack(entry), std::memory_order_relaxed);
}

// Both arguments are ignored: each call from the streaming engine becomes exactly one virtual
// Read, and the base Read does nothing but answer KZ_LEVEL_METERS_NO_SOURCE.
void KzLevelMetersBase::Update(std::uint32_t, std::uint32_t) {
    Read();
}

// --- KzLevelMeters ---------------------------------------------------------------------------

KzLevelMeters::KzLevelMeters() = default;

KzLevelMeters::~KzLevelMeters() {
    // A client still waiting wakes and finds no more meter sets.
    event_.Set();
}

std::uint32_t KzLevelMeters::Read() {
    KzToneEngine* engine = engine_.load();
    if (engine == nullptr) {
        return KZ_LEVEL_METERS_NO_SOURCE;
    }
    // The record starts as a copy of the stored entries, so whatever ReadMeters and the callback
    // leave unwritten is stored back unchanged.
    KzMeterEntry record[KZ_LEVEL_METER_ENTRIES];
    CopyEntries(record);
    const std::uint32_t result = engine->ReadMeters(record, KZ_LEVEL_METER_ENTRIES);
    if (sourceCallback_ != nullptr) {
        for (std::uint32_t source = 6; source < 16; ++source) {
            KzMeterEntry entry{0, KZ_METER_FLOOR_DB};
            // The callback's entry replaces the engine's value only when the callback returns
            // true; on false the engine's entry for that source stays.
            if (sourceCallback_(sourceContext_, source, &entry)) {
                record[source] = entry;
            }
        }
    }
    // Entries are stored before Notify, so a client woken by this Read finds this Read's values.
    for (std::uint32_t i = 0; i < KZ_LEVEL_METER_ENTRIES; ++i) {
        StoreEntry(i, record[i]);
    }
    ForEachEntry();
    Notify();
    // Both indices are below 30 because SelectSources refuses anything larger, so these reads stay
    // inside `record`.
    ShowSelected(record[source1_.load()], record[source2_.load()]);
    // The answer is ReadMeters' result; Notify and ShowSelected always return 0 and are not
    // reflected here.
    return result;
}

void KzLevelMeters::ResetNotify() {
    // Unlike the base version, the entries are kept; only the one-shot wake is cancelled.
    armed_.store(false);
    event_.Clear();
}

std::uint32_t KzLevelMeters::SelectSources(std::uint32_t a, std::uint32_t b) {
    if (a >= KZ_LEVEL_METER_ENTRIES || b >= KZ_LEVEL_METER_ENTRIES) {
        return KZ_LEVEL_METERS_INVALIDARG;
    }
    source1_.store(static_cast<std::uint8_t>(a));
    source2_.store(static_cast<std::uint8_t>(b));
    return OnSourcesSelected();
}

std::uint16_t KzLevelMeters::GetSources() const {
    // For example, sources 3 and 7 give 0x0703.
    return static_cast<std::uint16_t>(source1_.load() | source2_.load() << 8);
}

std::uint32_t KzLevelMeters::Notify() {
    // The exchange makes each arming worth one wake: only the Read that finds the flag set, and
    // clears it, sets the event.
    if (armed_.exchange(false)) {
        event_.Set();
    }
    return 0;
}

std::uint32_t KzLevelMeters::ShowSelected(const KzMeterEntry& first, const KzMeterEntry& second) {
    if (KzHardwareMeterPort* meter = hardware_.load()) {
        meter->ShowSelected(first, second);
    }
    return 0;
}

void KzLevelMeters::SetSourceCallback(KzMeterSourceCallback callback, void* context) {
    // These are plain fields read by Read without synchronisation, which is why the header asks
    // for them to be set while no stream runs.
    sourceContext_ = context;
    sourceCallback_ = callback;
}

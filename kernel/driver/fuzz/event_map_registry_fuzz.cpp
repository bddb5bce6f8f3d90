// Fuzz target: the event maps a model keeps in the registry (one "KevID<n>" key per entry under
// its service's Parameters key, on keyboard models with "KBSavedDefVer"), as the controller-event
// reader loads them and then drives its control map with them. Each input starts from the
// defaults written as the driver writes them, changes, retypes or removes some of the values, has
// a reader load the maps and turn button and analog events into outputs, and stops it (which
// saves the maps back). The reader must read every entry within its bounds, leave no pool behind,
// and save maps that the next reader loads as they are.
//
// The reader runs without a device (its loading and the map do not need one), on a machine kept
// across inputs: nothing else of the driver is involved, so an input costs no driver load.
//
// Input: a model byte, then changes: [op] [entry] [name] [bytes...], up to kMaxChanges, then
// events: [kind] [number] [value: 2 bytes].
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/driver/controls/kz_control_event_reader.h"
#include "kernel/driver/controls/kz_event_map.h"
#include "kernel/driver/controls/kz_event_map_store.h"
#include "kernel/driver/device_caps.h"
#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "platform/kernel/pool.h"
#include "shared/kz_device_ids.h"
#include "sim/machine.h"

namespace {

constexpr int kMaxChanges = 24;
constexpr int kMaxEvents = 32;

// The models of each event-map set, with a service key of their own.
constexpr std::uint16_t kModels[] = {KZ_PID_SORREL, KZ_PID_VELLOQ_SORREL,
                                     KZ_PID_OCHRE,  KZ_PID_VELLOQ_OCHRE,
                                     KZ_PID_TAWNY,  KZ_PID_VELLOQ_TAWNY};
// The stored entries the changes pick from: the desktop entries, the eight-input pedal pair and
// the keyboard's last ones.
constexpr std::uint32_t kEntries[] = {0, 1, 2, 5, 9, 13, 17, 30, 60, 84, 85, 104, 105};
const char16_t* const kValueNames[] = {u"EventTypeZQ",  u"EventDataZQ",  u"EventDataLengthZQ",
                                       u"EventType3RD", u"EventData3RD", u"EventDataLength3RD"};

KzMachine& Machine() {
    static KzMachine* machine = new KzMachine;  // kept for the whole run
    return *machine;
}

std::u16string EntryKey(const KzEventMapStore& store, std::uint32_t index) {
    std::u16string key(store.KeyPath());
    key += u"\\KevID";
    for (char c : std::to_string(index)) {
        key += static_cast<char16_t>(c);
    }
    return key;
}

// One change to the saved maps.
void Change(KzRegistry& registry, const KzEventMapStore& store, FuzzedDataProvider& input) {
    const auto op = input.ConsumeIntegral<std::uint8_t>();
    const std::uint32_t index = input.PickValueInArray(kEntries);
    const char16_t* name = input.PickValueInArray(kValueNames);
    const std::u16string key = EntryKey(store, index);
    switch (op % 6) {
        case 0: {  // a number, often one near the bounds
            const std::uint32_t value = input.ConsumeBool()
                                            ? input.PickValueInArray<std::uint32_t>(
                                                  {0, 1, 2, 3, 4, 8, 255, 256, 257, 0xFFFFFFFF})
                                            : input.ConsumeIntegral<std::uint32_t>();
            registry.SetDword(key, name, value);
            break;
        }
        case 1: {  // bytes of any length and type
            KzRegistryValue value;
            value.type = input.PickValueInArray<ULONG>({REG_BINARY, REG_DWORD, REG_SZ, REG_NONE});
            value.data = input.ConsumeBytes<std::uint8_t>(
                input.ConsumeIntegralInRange<std::size_t>(0, KZ_EVENT_DATA_BYTES + 8));
            registry.SetValue(key, name, value);
            break;
        }
        case 2: {  // the data of an entry, its own length
            std::vector<std::uint8_t> data(KZ_EVENT_DATA_BYTES, 0);
            const std::vector<std::uint8_t> bytes =
                input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 16));
            std::copy(bytes.begin(), bytes.end(), data.begin());
            // The template's value parameters sit in the last eight bytes.
            if (input.ConsumeBool()) {
                const std::vector<std::uint8_t> tail = input.ConsumeBytes<std::uint8_t>(8);
                std::copy(tail.begin(), tail.end(), data.begin() + KZ_TEMPLATE_VALUE_OFFSET);
            }
            registry.SetBinary(key, (op & 8) != 0 ? u"EventData3RD" : u"EventDataZQ", data);
            break;
        }
        case 3:
            registry.DeleteValue(key, name);
            break;
        case 4:
            registry.DeleteKey(key);
            break;
        default:
            registry.SetDword(store.KeyPath(), u"KBSavedDefVer",
                              input.ConsumeIntegral<std::uint8_t>());
            break;
    }
}

// Puts the model's saved maps back to the defaults. The first input of a model saves them as the
// driver does and keeps a copy of the key; later ones put the copy back, writing only what the
// last input changed (the driver's save is still run by every reader's stop).
void Defaults(KzRegistry& registry, const KzEventMapStore& store, std::uint16_t productId) {
    static std::map<std::uint16_t, KzRegistry::Snapshot> saved;
    if (auto it = saved.find(productId); it != saved.end()) {
        registry.Restore(it->second);
        return;
    }
    registry.DeleteKey(store.KeyPath());
    auto* defaults = new KzEventMaps;
    KzFillDefaultEventMaps(store.DefaultSet(), defaults);
    store.Save(*defaults);
    delete defaults;
    saved.emplace(productId, registry.TakeSnapshot(store.KeyPath()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    KzRegistry& registry = Machine().Registry();
    KzDeviceCaps caps;
    caps.SetProductId(input.PickValueInArray(kModels));

    // The defaults as the driver saves them, then the input's changes.
    {
        KzEventMapStore store(caps);
        Defaults(registry, store, caps.productId);
        const int changes = input.ConsumeIntegralInRange(0, kMaxChanges);
        for (int i = 0; i < changes && input.remaining_bytes() > 0; ++i) {
            Change(registry, store, input);
        }
    }

    const unsigned long long mark = KzPoolMark();
    {
        auto* reader = new (NonPagedPool) KzControlEventReader(caps);
        if (reader == nullptr) {
            KzFuzzFail("no pool for the reader");
        }
        reader->Start(nullptr);
        for (int i = 0; i < kMaxEvents && input.remaining_bytes() > 0; ++i) {
            const auto kind = input.ConsumeIntegral<std::uint8_t>();
            const auto number = input.ConsumeIntegral<std::uint8_t>();
            const auto value = input.ConsumeIntegral<std::uint16_t>();
            if ((kind & 1) != 0) {
                reader->AnalogEvent(number, value);
            } else {
                reader->ButtonEvent(number, value & 1);
            }
            if ((kind & 2) != 0) {
                reader->FlushControls();
            }
        }
        reader->Stop();
        delete reader;
    }
    KzFuzzExpectPoolBalanced(mark, "the event-map reader");

    // What the reader saved is loaded as it stands by the next one.
    KzEventMapStore store(caps);
    auto* maps = new KzEventMaps;
    std::uint32_t version = 0;
    const bool loaded = store.Load(maps, &version);
    delete maps;
    if (!loaded) {
        KzFuzzFail("the maps a reader saved do not load again");
    }
    return 0;
}

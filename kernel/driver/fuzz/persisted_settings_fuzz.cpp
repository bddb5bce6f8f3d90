// Fuzz target: the settings a desktop interface keeps in the registry (its inputs, clock,
// routing, monitor mutes and gains, second-mix mutes and gains, meter source, under its own
// service's Parameters key), as its model control loads them when it binds to the device and
// sends them on. Each input starts from the values the control writes for its defaults, changes,
// retypes or removes some of them (or adds names of its own), and binds the started device's
// control again, which loads what it finds and sends and saves every setting. Whatever was
// stored, the bind must keep within its tables, leave no pool behind, and save values that a
// second bind loads as they are (saving them again unchanged).
//
// The device is started once and kept (see fuzz_driver.h); a bind is what a device start does
// with these values, without the driver's load.
//
// Input: a model byte (read and ignored), then changes: [op] [value pick] [bytes...].
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/driver/adapter/kz_adapter.h"
#include "kernel/driver/driver/kz_driver.h"
#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "kernel/driver/model/kz_model_control.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "platform/kernel/machine_wait.h"
#include "platform/kernel/pool.h"
#include "shared/kz_device_ids.h"
#include "sim/machine.h"

namespace {

constexpr int kMaxChanges = 24;
constexpr char16_t kSettingsService[] = u"KzVloqTawny";

// A key's values by name, in the registry's order.
using Values = std::vector<std::pair<std::u16string, KzRegistryValue>>;

// Floats and codes that mean something to one of the settings, and their neighbours.
const std::uint32_t kInteresting[] = {0,          1,          2,          3,          7,
                                      8,          255,        256,        0x3F800000, 0xBF800000,
                                      0x7F800000, 0xFF800000, 0x7FC00000, 0x00000001, 0x80000000,
                                      0x7F7FFFFF, 0x41200000, 0xFFFFFFFF};

std::u16string SettingsKey() {
    return KzMachine::ServiceKeyPath(kSettingsService) + u"\\Parameters";
}

// Into the storage of the last input's read: the names and bytes are allocated for once.
void ReadValues(KzRegistry& registry, const std::u16string& key, Values& into) {
    registry.ValuesInto(key, into);
}

// The names' characters through memcmp: the standard string's compare, instrumented in this
// source, reported every character pair of every name to the fuzzer, and no input steers them.
bool SameBytes(const void* a, const void* b, std::size_t size) {
    return size == 0 || std::memcmp(a, b, size) == 0;
}

bool Same(const Values& a, const Values& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first.size() == y.first.size() &&
               SameBytes(x.first.data(), y.first.data(), x.first.size() * sizeof(char16_t)) &&
               x.second.type == y.second.type && x.second.data.size() == y.second.data.size() &&
               SameBytes(x.second.data.data(), y.second.data.data(), x.second.data.size());
    });
}

KzModelControlPort* Control() {
    KzAdapter* adapter =
        KzDriver::Instance() != nullptr ? KzDriver::Instance()->Adapter() : nullptr;
    KzUsbDevice* device = adapter != nullptr ? adapter->UsbDevice() : nullptr;
    return device != nullptr ? device->ModelControl() : nullptr;
}

void Bind(KzFuzzDriver& driver) {
    KzModelControlPort* control = Control();
    if (control == nullptr) {
        KzFuzzFail("the started device has no model control");
    }
    control->Bind(driver.Fdo(), KzDriver::Instance()->Adapter()->UsbDevice());
    KzRunUntilIdle();
}

// The values the control saves for its defaults, taken once: every input starts from them.
struct Stored {
    Values values;
    std::vector<std::u16string> names;
    KzRegistry::Snapshot key;  // the settings' key holding them
};

const Stored& Defaults(KzFuzzDriver& driver) {
    static const Stored defaults = [&driver] {
        KzRegistry& registry = driver.Machine().Registry();
        registry.CreateKey(SettingsKey());
        Bind(driver);
        Stored stored;
        ReadValues(registry, SettingsKey(), stored.values);
        if (stored.values.empty()) {
            KzFuzzFail("the model control saved no settings");
        }
        for (const auto& entry : stored.values) {
            stored.names.push_back(entry.first);
        }
        stored.key = registry.TakeSnapshot(SettingsKey());
        return stored;
    }();
    return defaults;
}

// One change to the stored values, written as a program would write it.
void Change(FuzzedDataProvider& input, KzRegistry& registry, const std::u16string& key,
            const std::vector<std::u16string>& names) {
    const auto op = input.ConsumeIntegralInRange<int>(0, 4);
    std::u16string name = names[input.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
    if (op == 4) {
        // A name of the settings' form that the control never writes.
        name += u"9";
    }
    if (op == 3) {
        registry.DeleteValue(key, name);
        return;
    }
    KzRegistryValue value;
    if (op == 2) {
        value.type = input.PickValueInArray<ULONG>({REG_BINARY, REG_SZ, REG_NONE, REG_DWORD});
        value.data =
            input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 9));
    } else {
        value.type = REG_DWORD;
        const std::uint32_t v =
            op == 0 ? input.PickValueInArray(kInteresting) : input.ConsumeIntegral<std::uint32_t>();
        value.data.resize(4);
        std::memcpy(value.data.data(), &v, 4);
    }
    registry.SetValue(key, name, std::move(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    input.ConsumeIntegral<std::uint8_t>();  // the model byte of the kept-device targets
    KzFuzzDriver& driver = KzFuzzStartedDevice(KZ_PID_VELLOQ_TAWNY);
    KzRegistry& registry = driver.Machine().Registry();
    const std::u16string key = SettingsKey();
    const Stored& defaults = Defaults(driver);

    // Back to the defaults, in the registry (only what the last input changed is written again)
    // and in the control. The control's own defaults are what a bind of the stored defaults
    // loads (they were saved from them), so no bind is spent on the restore: the input's bind
    // below sends every setting to the unit anyway.
    registry.Restore(defaults.key);
    static_cast<KzModelControl*>(Control())->ResetDefaults();
    const unsigned long long mark = KzPoolMark();

    for (int i = 0; i < kMaxChanges && input.remaining_bytes() > 0; ++i) {
        Change(input, registry, key, defaults.names);
    }
    static Values saved;
    static Values again;
    Bind(driver);
    ReadValues(registry, key, saved);
    Bind(driver);
    ReadValues(registry, key, again);
    if (!Same(saved, again)) {
        KzFuzzFail("the settings the control saved did not load as they were");
    }
    KzFuzzExpectPoolBalanced(mark, "the settings' bind");
    return 0;
}

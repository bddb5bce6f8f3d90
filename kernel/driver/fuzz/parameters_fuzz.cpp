// Fuzz target: the driver's `Parameters` values as the registry holds them: any of the eleven
// names (and others) with any type, size and value, or no key at all. A fresh driver loads with
// them, starts a device, streams through the capture pin at its default format and is unloaded,
// writing the values back. Whatever was stored, the driver must load, the unload must leave
// nothing behind, and the `ppu` it writes back must lie in 1..6.
//
// Input: a model byte, a key byte (bit 0: the key exists), then values:
// [name pick] [type pick] [size] [value: 4 or size bytes].
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "kernel/driver/tests/support/app_streams.h"
#include "platform/kernel/machine_wait.h"
#include "shared/kz_driver_entries.h"
#include "shared/kz_pin_ids.h"

namespace {

constexpr int kMaxValues = 16;

const char16_t* const kNames[] = {u"ppu",
                                  u"semode",
                                  u"att",
                                  u"ASIOWordSize",
                                  u"ASIOPerfBufferSize",
                                  u"DefaultWordSize",
                                  u"DefaultSampleRate",
                                  u"EngineFormatLock",
                                  u"SelectedInput",
                                  u"HWMeterSelectL",
                                  u"HWMeterSelectR",
                                  u"PPU",
                                  u"unknown"};

// Values that mean something to one of the names, and their neighbours.
const std::uint32_t kInteresting[] = {0,     1,     2,     6,     7,     9,          14,
                                      15,    16,    24,    27,    28,    32,         512,
                                      39062, 44100, 48000, 88200, 96000, 0xDEADBEEF, 0xFFFFFFFF};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::uint16_t model = KzFuzzModel(input.ConsumeIntegral<std::uint8_t>());
    const bool keyExists = (input.ConsumeIntegral<std::uint8_t>() & 1) != 0;

    KzFuzzDriver driver(KzFuzzDriverLife::OneInput);
    KzRegistry& registry = driver.Machine().Registry();
    const std::u16string key = KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) + u"\\Parameters";
    if (keyExists) {
        registry.CreateKey(key);
        for (int i = 0; i < kMaxValues && input.remaining_bytes() > 0; ++i) {
            const char16_t* name = input.PickValueInArray(kNames);
            KzRegistryValue value;
            value.type = input.PickValueInArray<ULONG>(
                {REG_DWORD, REG_DWORD, REG_DWORD, REG_BINARY, REG_SZ, REG_NONE});
            if (value.type == REG_DWORD && input.ConsumeBool()) {
                const std::uint32_t v = input.ConsumeBool()
                                            ? input.PickValueInArray(kInteresting)
                                            : input.ConsumeIntegral<std::uint32_t>();
                value.data.resize(4);
                std::memcpy(value.data.data(), &v, 4);
            } else {
                value.data = input.ConsumeBytes<std::uint8_t>(
                    input.ConsumeIntegralInRange<std::size_t>(0, 9));
            }
            registry.SetValue(key, name, value);
        }
    }

    if (!NT_SUCCESS(driver.Load())) {
        KzFuzzFail("the driver did not load");
    }
    if (NT_SUCCESS(driver.PlugModel(model))) {
        // The pin at the stored default format, when the pin takes it.
        KzAppStreams streams(driver.Fdo());
        const std::uint32_t rate = registry.GetDword(key, u"DefaultSampleRate").value_or(44100);
        const std::uint32_t bits = registry.GetDword(key, u"DefaultWordSize").value_or(16);
        const auto format = PcmOpenFormat(rate, static_cast<USHORT>(bits));
        if (NT_SUCCESS(streams.Open(KZ_STREAM_AUDIO_CAPTURE, &format.DataFormat))) {
            for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
                KzKsSetState(streams.Stream(KZ_STREAM_AUDIO_CAPTURE), state);
            }
            KzRunForMs(10);
        }
    }
    driver.Finish();

    if (keyExists) {
        const std::optional<std::uint32_t> ppu = registry.GetDword(key, u"ppu");
        if (!ppu.has_value() || *ppu < 1 || *ppu > 6) {
            KzFuzzFail("the driver wrote back ppu %u", ppu.value_or(0));
        }
    }
    return 0;
}

// Fuzz target: property requests on the driver's filter: KSPROPSETID_Audio with its node and
// channel form (volume, mute, AGC on any node and channel, gets and sets), KSPROPSETID_Pin with
// its pin form, the private sets and unknown ones, with property and value buffers of any size
// from 32- and 64-bit callers. The buffers are exactly as long as the input says. A set that
// acts runs through the driver's command interface, so the values reach the streaming engine's
// gain banks; a power change now and then makes the adapter re-apply what it stored.
//
// Input: a model byte, then requests: [flags] [set pick] [id] [node: 4] [channel: 4]
// [property size] [value size] [value bytes...].
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "platform/kernel/pool.h"
#include "platform/streamclass/ks_client.h"
#include "shared/kz_property_sets.h"

namespace {

constexpr int kMaxRequests = 12;

const GUID* const kSets[] = {&KSPROPSETID_Audio,    &KSPROPSETID_Pin,
                             &KSPROPSETID_KzDrvIO,  &KSPROPSETID_KzAsio,
                             &KSPROPSETID_KzMeters, &KSPROPSETID_KzDriverMessage,
                             &KSPROPSETID_Stream,   &KSPROPSETID_Clock};

// Audio ids the filter answers, and a few around them.
const ULONG kAudioIds[] = {KSPROPERTY_AUDIO_LATENCY,       KSPROPERTY_AUDIO_VOLUMELEVEL,
                           KSPROPERTY_AUDIO_MUTE,          KSPROPERTY_AUDIO_AGC,
                           KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_AUDIO_POSITION};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    KzFuzzDriver& driver = KzFuzzStartedDevice(input);
    const unsigned long long mark = KzPoolMark();

    bool powerCycled = false;
    for (int i = 0; i < kMaxRequests && input.remaining_bytes() > 0; ++i) {
        const auto flags = input.ConsumeIntegral<std::uint8_t>();
        if ((flags & 0xF0) == 0xF0) {
            // A power-down and power-up: the adapter stops and resumes what it runs.
            KzKsChangePowerState(driver.Fdo(), PowerDeviceD3);
            KzKsChangePowerState(driver.Fdo(), PowerDeviceD0);
            powerCycled = true;
            continue;
        }
        const bool caller32 = (flags & 1) != 0;
        const bool set = (flags & 2) != 0;
        const auto setPick = input.ConsumeIntegral<std::uint8_t>();
        GUID guid{};
        if (setPick < 200) {
            guid = *kSets[setPick % std::size(kSets)];
        } else {
            guid.Data1 = input.ConsumeIntegral<std::uint32_t>();
        }
        const auto idPick = input.ConsumeIntegral<std::uint8_t>();
        const ULONG id = guid == KSPROPSETID_Audio && idPick < 192
                             ? kAudioIds[idPick % std::size(kAudioIds)]
                             : idPick % 24;
        // Nodes and channels near the topology's most of the time, any value otherwise.
        const ULONG node = (flags & 4) != 0 ? input.ConsumeIntegral<ULONG>()
                                            : input.ConsumeIntegralInRange<ULONG>(0, 21);
        const LONG channel = (flags & 8) != 0 ? input.ConsumeIntegral<LONG>()
                                              : input.ConsumeIntegralInRange<LONG>(-2, 3);
        const auto propertySize =
            input.ConsumeIntegralInRange<std::uint32_t>(sizeof(KSPROPERTY), 64);
        const auto valueSize = input.ConsumeIntegralInRange<std::uint32_t>(0, 40);

        std::vector<std::uint8_t> property(propertySize, 0);
        KSNODEPROPERTY_AUDIO_CHANNEL request{};
        request.NodeProperty.Property =
            KSPROPERTY{guid, id, set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET};
        request.NodeProperty.NodeId = node;  // also KSP_PIN's PinId
        request.Channel = channel;
        std::memcpy(property.data(), &request,
                    std::min<std::size_t>(propertySize, sizeof(request)));
        std::vector<std::uint8_t> value = input.ConsumeBytes<std::uint8_t>(valueSize);
        value.resize(valueSize, 0);

        KzProcessScope scope(driver.Caller(caller32));
        ULONG returned = 0;
        KzKsFilterProperty(driver.Fdo(), property.data(), propertySize,
                           value.empty() ? nullptr : value.data(), valueSize, &returned);
    }
    // A power cycle keeps pool until the device is removed today (the removal's unload check
    // still covers it), so only inputs without one are held to a balanced pool.
    if (!powerCycled) {
        KzFuzzExpectPoolBalanced(mark, "the filter's property requests");
    }
    return 0;
}

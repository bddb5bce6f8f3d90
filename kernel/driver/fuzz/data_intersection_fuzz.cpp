// Fuzz target: KSPROPERTY_PIN_DATAINTERSECTION as the system sends it to the driver: a caller's
// data range (any head, any audio fields, any size the stream class lets through) against any
// stream number, with a format buffer of any size. While the other audio pin may hold the stream
// at its own format, the answer comes from the running format instead of the defaults. A format
// the driver writes must be the one it reports, and an accepted format must open the pin.
//
// Input: a model byte, a flags byte (bit 0: another pin streams first), then intersections:
// [stream number] [range size] [format size] [range bytes...].
#include <fuzzer/FuzzedDataProvider.h>
#include <algorithm>

#include <cstring>
#include <vector>

#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "kernel/driver/tests/support/app_streams.h"
#include "platform/kernel/pool.h"
#include "platform/streamclass/ks_client.h"
#include "shared/kz_pin_ids.h"

namespace {

constexpr int kMaxIntersections = 6;

// A range with the usual head most of the time, so the audio fields get looked at.
std::vector<std::uint8_t> MakeRange(FuzzedDataProvider& input, std::uint32_t size) {
    std::vector<std::uint8_t> range(size, 0);
    if (input.ConsumeBool() && size >= sizeof(KSDATARANGE)) {
        KSDATARANGE head{};
        head.FormatSize = input.ConsumeBool() ? size : input.ConsumeIntegral<ULONG>();
        head.MajorFormat = input.ConsumeBool() ? KSDATAFORMAT_TYPE_AUDIO : KSDATAFORMAT_TYPE_MUSIC;
        head.SubFormat =
            input.ConsumeBool() ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_ANALOG;
        const auto specifier = input.ConsumeIntegralInRange<int>(0, 3);
        head.Specifier = specifier == 0   ? KSDATAFORMAT_SPECIFIER_WAVEFORMATEX
                         : specifier == 1 ? KSDATAFORMAT_SPECIFIER_DSOUND
                         : specifier == 2 ? KSDATAFORMAT_SPECIFIER_NONE
                                          : GUID_NULL;
        std::memcpy(range.data(), &head, sizeof(head));
        const std::vector<std::uint8_t> rest =
            input.ConsumeBytes<std::uint8_t>(size - sizeof(KSDATARANGE));
        std::copy(rest.begin(), rest.end(), range.data() + sizeof(KSDATARANGE));
    } else {
        const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(size);
        std::copy(bytes.begin(), bytes.end(), range.data());
    }
    return range;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    KzFuzzDriver& driver = KzFuzzStartedDevice(input);
    const unsigned long long mark = KzPoolMark();
    KzAppStreams streams(driver.Fdo());
    if ((input.ConsumeIntegral<std::uint8_t>() & 1) != 0) {
        KzFuzzRunPin(streams, KZ_STREAM_AUDIO_CAPTURE, input.ConsumeIntegral<std::uint8_t>());
    }

    for (int i = 0; i < kMaxIntersections && input.remaining_bytes() > 0; ++i) {
        const auto streamNumber = input.ConsumeIntegralInRange<ULONG>(0, KZ_STREAM_COUNT + 1);
        const auto rangeSize = input.ConsumeIntegralInRange<std::uint32_t>(0, 160);
        const auto formatSize = input.ConsumeIntegralInRange<std::uint32_t>(0, 140);
        std::vector<std::uint8_t> range = MakeRange(input, rangeSize);
        std::vector<std::uint8_t> format(formatSize, 0xCD);
        ULONG returned = 0;
        const NTSTATUS status = KzKsDataIntersection(
            driver.Fdo(), streamNumber, range.empty() ? nullptr : range.data(), rangeSize,
            format.empty() ? nullptr : format.data(), formatSize, &returned);
        if (status == STATUS_SUCCESS) {
            if (returned != sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE) || returned > formatSize) {
                KzFuzzFail("an intersection reported %u bytes into %u", returned, formatSize);
            }
            // A PCM format the driver offers must open its pin (when the pin is free).
            const auto* offered = reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format.data());
            const USHORT bits = offered->WaveFormatEx.wBitsPerSample;
            if (streamNumber == KZ_STREAM_AUDIO_RENDER && !streams.IsOpen(streamNumber) &&
                (bits == 16 || bits == 24)) {
                const NTSTATUS opened = streams.Open(
                    streamNumber, reinterpret_cast<const KSDATAFORMAT*>(format.data()));
                if (!NT_SUCCESS(opened)) {
                    KzFuzzFail("the intersection's format did not open its pin: 0x%08X",
                               static_cast<unsigned>(opened));
                }
                KzFuzzClose(streams, streamNumber);
            }
        }
    }
    KzFuzzCloseAll(streams);
    KzFuzzExpectPoolBalanced(mark, "the data intersections");
    return 0;
}

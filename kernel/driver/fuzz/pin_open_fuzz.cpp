// Fuzz target: the open format of SRB_OPEN_STREAM: a KSDATAFORMAT of any size with a wave format
// (plain or extensible) of any tag, channels, rate, bits, block align and extra size, against any
// stream of the filter, while the other audio pin may already hold the stream at its own format.
// An accepted audio format is then run, so the format reaches the streaming engine's format rule
// and the pin's converter, and closed again.
//
// Input: a model byte, a flags byte (bit 0: the capture pin streams first), then opens:
// [stream number] [format size] [format bytes...].
#include <fuzzer/FuzzedDataProvider.h>
#include <algorithm>

#include <cstring>
#include <vector>

#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "kernel/driver/tests/support/app_streams.h"
#include "platform/kernel/pool.h"
#include "shared/kz_pin_ids.h"

namespace {

constexpr int kMaxOpens = 4;

// A format buffer of exactly `size` bytes (at least a KSDATAFORMAT) whose FormatSize is at most
// `size`, as the system passes it on: a well-formed PCM head with fuzzed wave fields, or raw bytes.
std::vector<std::uint8_t> MakeFormat(FuzzedDataProvider& input, std::uint32_t size) {
    std::vector<std::uint8_t> bytes(size, 0);
    if (input.ConsumeBool()) {
        KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
        format.DataFormat.FormatSize =
            input.ConsumeBool() ? size : input.ConsumeIntegralInRange<ULONG>(0, size);
        format.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        format.DataFormat.SubFormat =
            input.ConsumeBool() ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        format.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
        WAVEFORMATEXTENSIBLE& wave = format.WaveFormatExt;
        wave.Format.wFormatTag = input.ConsumeBool()   ? WAVE_FORMAT_PCM
                                 : input.ConsumeBool() ? WAVE_FORMAT_EXTENSIBLE
                                                       : input.ConsumeIntegral<USHORT>();
        wave.Format.nChannels = input.ConsumeIntegralInRange<USHORT>(0, 3);
        const ULONG rates[] = {44100, 48000, 88200, 96000, 39062, 22050, 0, 0xFFFFFFFF};
        wave.Format.nSamplesPerSec =
            input.ConsumeBool() ? input.PickValueInArray(rates) : input.ConsumeIntegral<ULONG>();
        wave.Format.wBitsPerSample = input.ConsumeBool()
                                         ? input.PickValueInArray<USHORT>({8, 16, 24, 32, 0})
                                         : input.ConsumeIntegral<USHORT>();
        wave.Format.nBlockAlign =
            input.ConsumeBool()
                ? static_cast<USHORT>(wave.Format.wBitsPerSample / 8 * wave.Format.nChannels)
                : input.ConsumeIntegral<USHORT>();
        wave.Format.nAvgBytesPerSec = wave.Format.nSamplesPerSec * wave.Format.nBlockAlign;
        wave.Format.cbSize = input.ConsumeIntegral<USHORT>();
        wave.Samples.wValidBitsPerSample = input.ConsumeIntegral<USHORT>();
        wave.dwChannelMask = input.ConsumeIntegral<ULONG>();
        wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        std::memcpy(bytes.data(), &format, std::min<std::size_t>(size, sizeof(format)));
    } else {
        const std::vector<std::uint8_t> raw = input.ConsumeBytes<std::uint8_t>(size);
        std::copy(raw.begin(), raw.end(), bytes.data());
        // The system refuses a format whose own size claims more than the request carries.
        auto* head = reinterpret_cast<KSDATAFORMAT*>(bytes.data());
        head->FormatSize = std::min<ULONG>(head->FormatSize, size);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    KzFuzzDriver& driver = KzFuzzStartedDevice(input);
    const unsigned long long mark = KzPoolMark();
    KzAppStreams streams(driver.Fdo());
    const auto flags = input.ConsumeIntegral<std::uint8_t>();
    if ((flags & 1) != 0) {
        KzFuzzRunPin(streams, KZ_STREAM_AUDIO_CAPTURE, flags >> 1);
    }

    for (int i = 0; i < kMaxOpens && input.remaining_bytes() > 0; ++i) {
        const auto streamNumber = input.ConsumeIntegralInRange<ULONG>(0, KZ_STREAM_COUNT);
        // At least the head the stream class reads, up to more than the extensible format.
        const auto formatSize = input.ConsumeIntegralInRange<std::uint32_t>(
            sizeof(KSDATAFORMAT), sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE) + 16);
        const std::vector<std::uint8_t> format = MakeFormat(input, formatSize);
        if (!NT_SUCCESS(
                streams.Open(streamNumber, reinterpret_cast<const KSDATAFORMAT*>(format.data())))) {
            continue;
        }
        // An accepted format runs; the stream then ends with its pin closed.
        KzKsStream* stream = streams.Stream(streamNumber);
        for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            if (!NT_SUCCESS(KzKsSetState(stream, state))) {
                break;
            }
        }
        KzFuzzClose(streams, streamNumber);
    }
    KzFuzzCloseAll(streams);
    KzFuzzExpectPoolBalanced(mark, "the opens");
    return 0;
}

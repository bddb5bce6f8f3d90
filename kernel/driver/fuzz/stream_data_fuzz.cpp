// Fuzz target: data requests on the audio pins: reads and writes with one to three stream
// headers of any FrameExtent and DataUsed (a write's DataUsed may claim more than its buffer
// holds), sent in any state, cancelled at any moment, while the device streams and the machine's
// clock moves. Each header's buffer is exactly FrameExtent bytes, so the driver may touch no byte
// beyond it. When the stream closes every request must have completed.
//
// Input: a model byte, a pin and format byte, then operations: [operation] [arguments...].
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "kernel/driver/tests/support/app_streams.h"
#include "platform/kernel/machine_wait.h"
#include "platform/kernel/pool.h"
#include "shared/kz_pin_ids.h"

namespace {

constexpr int kMaxOperations = 32;
constexpr ULONG kMaxFrameExtent = 3 * 8664;  // a little under a whole FIFO

void SubmitRequest(FuzzedDataProvider& input, KzAppStreams& streams, ULONG number, bool write,
                   std::vector<KzKsDataRequest*>& sent) {
    const auto count = input.ConsumeIntegralInRange<std::size_t>(1, 3);
    std::vector<KSSTREAM_HEADER> headers(count);
    std::vector<std::vector<std::uint8_t>> buffers(count);
    const auto fill = input.ConsumeIntegral<std::uint8_t>();
    for (std::size_t i = 0; i < count; ++i) {
        KSSTREAM_HEADER& header = headers[i];
        header.Size = sizeof(KSSTREAM_HEADER);
        header.FrameExtent = input.ConsumeBool()
                                 ? input.ConsumeIntegralInRange<ULONG>(0, 64)
                                 : input.ConsumeIntegralInRange<ULONG>(0, kMaxFrameExtent);
        header.DataUsed = input.ConsumeBool() ? header.FrameExtent
                          : input.ConsumeBool()
                              ? input.ConsumeIntegralInRange<ULONG>(0, header.FrameExtent)
                              : input.ConsumeIntegral<ULONG>();
        header.OptionsFlags = input.ConsumeBool() ? KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM : 0;
        buffers[i].assign(header.FrameExtent, fill);
    }
    if (KzKsDataRequest* request =
            streams.Submit(number, write, std::move(headers), std::move(buffers))) {
        sent.push_back(request);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    KzFuzzDriver& driver = KzFuzzStartedDevice(input);
    const unsigned long long mark = KzPoolMark();
    KzAppStreams streams(driver.Fdo());

    const auto pick = input.ConsumeIntegral<std::uint8_t>();
    const ULONG number = (pick & 1) != 0 ? KZ_STREAM_AUDIO_RENDER : KZ_STREAM_AUDIO_CAPTURE;
    const auto format = PcmOpenFormat((pick & 2) != 0 ? 48000 : 44100, (pick & 4) != 0 ? 24 : 16);
    if (!NT_SUCCESS(streams.Open(number, &format.DataFormat))) {
        return 0;
    }
    std::vector<KzKsDataRequest*> sent;
    for (int i = 0; i < kMaxOperations && input.remaining_bytes() > 0; ++i) {
        KzKsStream* stream = streams.Stream(number);
        switch (input.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                KzKsSetState(stream,
                             static_cast<KSSTATE>(input.ConsumeIntegralInRange<LONG>(0, 3)));
                break;
            case 1:
            case 2:
            case 3:
                // Mostly the pin's own direction; the other one now and then.
                SubmitRequest(input, streams, number,
                              input.ConsumeIntegral<std::uint8_t>() < 224
                                  ? number == KZ_STREAM_AUDIO_RENDER
                                  : number != KZ_STREAM_AUDIO_RENDER,
                              sent);
                break;
            case 4:
                KzFuzzRunForMs(input.ConsumeIntegralInRange<ULONG>(1, 200));
                break;
            case 5:
                if (!sent.empty()) {
                    KzKsCancelData(
                        sent[input.ConsumeIntegralInRange<std::size_t>(0, sent.size() - 1)]);
                }
                break;
            case 6:
                // Requests of the pin after it ran, as an application ends a stream.
                KzKsSetState(stream, KSSTATE_STOP);
                break;
            default:
                streams.ReleaseCompleted();
                sent.clear();
                break;
        }
    }
    KzFuzzCloseAll(streams);
    KzFuzzExpectPoolBalanced(mark, "the data requests");
    return 0;
}

// Fuzz target: the control requests of an open stream in any order: state changes to any value,
// state reads, stream property gets and sets of any set, id and size, clock reads, proposed and
// set data formats, master clock requests and unknown commands, on the audio pins (opened at a
// valid format) and on the bridge pins, with the other audio pin sometimes streaming too and the
// machine's clock moving in between. The stream is closed at the end; every request must have
// been answered and the pool must be as before.
//
// Input: a model byte, a stream pick, a format pick, then operations: [operation] [arguments...].
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "kernel/driver/tests/support/app_streams.h"
#include "platform/kernel/machine_wait.h"
#include "platform/kernel/pool.h"
#include "shared/kz_pin_ids.h"

namespace {

constexpr int kMaxOperations = 24;

const GUID* const kStreamSets[] = {&KSPROPSETID_Audio,      &KSPROPSETID_Pin,
                                   &KSPROPSETID_Connection, &KSPROPSETID_General,
                                   &KSPROPSETID_Clock,      &KSPROPSETID_Stream};

void StreamProperty(FuzzedDataProvider& input, KzKsStream* stream) {
    const GUID set = input.ConsumeIntegral<std::uint8_t>() < 224
                         ? *input.PickValueInArray(kStreamSets)
                         : GUID{input.ConsumeIntegral<std::uint32_t>(), 0, 0, {}};
    const auto id = input.ConsumeIntegralInRange<ULONG>(0, 12);
    const bool setFlag = input.ConsumeBool();
    const auto propertySize = input.ConsumeIntegralInRange<std::uint32_t>(sizeof(KSPROPERTY), 48);
    const auto valueSize = input.ConsumeIntegralInRange<std::uint32_t>(0, 32);
    std::vector<std::uint8_t> property(propertySize, 0);
    const KSPROPERTY head{set, id, setFlag ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET};
    std::memcpy(property.data(), &head, sizeof(head));
    std::vector<std::uint8_t> value = input.ConsumeBytes<std::uint8_t>(valueSize);
    value.resize(valueSize, 0);
    ULONG returned = 0;
    KzKsStreamProperty(stream, property.data(), propertySize,
                       value.empty() ? nullptr : value.data(), valueSize, &returned);
}

// SRB_PROPOSE_DATA_FORMAT or SRB_SET_DATA_FORMAT with a format near the pins' own.
void ProposeFormat(FuzzedDataProvider& input, KzKsStream* stream) {
    const ULONG rates[] = {44100, 48000, 96000, 22050, 0};
    auto format = PcmOpenFormat(input.PickValueInArray(rates),
                                input.PickValueInArray<USHORT>({16, 24, 32, 8}));
    format.WaveFormatEx.nChannels = input.ConsumeIntegralInRange<USHORT>(0, 3);
    // Sizes of the head alone up to the whole wave format.
    const auto size = input.ConsumeIntegralInRange<std::uint32_t>(
        sizeof(KSDATAFORMAT), KZ_KSDATAFORMAT_WAVEFORMATEX_BYTES);
    std::vector<std::uint8_t> bytes(size);
    format.DataFormat.FormatSize = size;
    std::memcpy(bytes.data(), &format, size);
    const SRB_COMMAND command = input.ConsumeBool() ? SRB_PROPOSE_DATA_FORMAT : SRB_SET_DATA_FORMAT;
    KzKsStreamControl(stream, command, bytes.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    KzFuzzDriver& driver = KzFuzzStartedDevice(input);
    const unsigned long long mark = KzPoolMark();
    KzAppStreams streams(driver.Fdo());

    const ULONG pins[] = {KZ_STREAM_AUDIO_CAPTURE, KZ_STREAM_AUDIO_RENDER,
                          KZ_STREAM_AUDIO_BRIDGE_IN, KZ_STREAM_AUDIO_BRIDGE_OUT};
    const ULONG number = input.PickValueInArray(pins);
    const auto formatPick = input.ConsumeIntegral<std::uint8_t>();
    const auto format =
        PcmOpenFormat((formatPick & 1) != 0 ? 48000 : 44100, (formatPick & 2) != 0 ? 24 : 16);
    if (!NT_SUCCESS(streams.Open(number, &format.DataFormat))) {
        return 0;
    }
    if ((formatPick & 4) != 0) {
        // The other audio pin holds the stream at its own format.
        KzFuzzRunPin(
            streams,
            number == KZ_STREAM_AUDIO_CAPTURE ? KZ_STREAM_AUDIO_RENDER : KZ_STREAM_AUDIO_CAPTURE,
            formatPick >> 3);
    }
    for (int i = 0; i < kMaxOperations && input.remaining_bytes() > 0; ++i) {
        KzKsStream* stream = streams.Stream(number);
        if (stream == nullptr) {
            break;
        }
        switch (input.ConsumeIntegralInRange<int>(0, 8)) {
            case 0:
            case 1: {
                // Mostly the four states, now and then any value.
                const LONG state = input.ConsumeBool() ? input.ConsumeIntegralInRange<LONG>(0, 3)
                                                       : input.ConsumeIntegral<LONG>();
                KzKsSetState(stream, static_cast<KSSTATE>(state));
                break;
            }
            case 2: {
                KSSTATE state = KSSTATE_STOP;
                KzKsGetState(stream, &state);
                break;
            }
            case 3:
                StreamProperty(input, stream);
                break;
            case 4: {
                ULONGLONG time = 0;
                ULONGLONG system = 0;
                const TIME_FUNCTION functions[] = {TIME_GET_STREAM_TIME, TIME_READ_ONBOARD_CLOCK,
                                                   TIME_SET_ONBOARD_CLOCK};
                KzKsQueryStreamClock(stream, input.PickValueInArray(functions), &time, &system);
                break;
            }
            case 5:
                ProposeFormat(input, stream);
                break;
            case 6: {
                // Master clock, rates, flushes and commands the pins do not know.
                const SRB_COMMAND commands[] = {SRB_OPEN_MASTER_CLOCK,
                                                SRB_INDICATE_MASTER_CLOCK,
                                                SRB_CLOSE_MASTER_CLOCK,
                                                SRB_SET_STREAM_RATE,
                                                SRB_PROPOSE_STREAM_RATE,
                                                SRB_GET_DATA_FORMAT,
                                                SRB_BEGIN_FLUSH,
                                                SRB_END_FLUSH,
                                                SRB_UNKNOWN_STREAM_COMMAND,
                                                static_cast<SRB_COMMAND>(0x40)};
                static std::uint8_t clockHandle[16];
                KzKsStreamControl(stream, input.PickValueInArray(commands),
                                  input.ConsumeBool() ? clockHandle : nullptr);
                break;
            }
            case 7:
                KzFuzzRunForMs(input.ConsumeIntegralInRange<ULONG>(1, 50));
                break;
            default: {
                // Closed and opened again at the same format.
                KzFuzzClose(streams, number);
                if (!NT_SUCCESS(streams.Open(number, &format.DataFormat))) {
                    return 0;
                }
                break;
            }
        }
    }
    KzFuzzCloseAll(streams);
    KzFuzzExpectPoolBalanced(mark, "the stream's control requests");
    return 0;
}

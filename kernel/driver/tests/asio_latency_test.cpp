// The latencies the ASIO client reports against the delay a host measures: the simulated device's
// OUT stream is looped back to its IN stream, a host writes a step into an output half and finds
// it again in the input halves, at several rates, buffer sizes and packings. The path's delay
// (the round trip less the cable's own transfer) plus what the report counts for the unit itself
// (which the simulated device does not have) is the reported input plus output latency, within
// one USB packet of 1 ms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/driver/adapter/kz_legacy_commands.h"
#include "kernel/driver/tests/support/asio_device_fixture.h"
#include "shared/kz_device_ids.h"

namespace {

struct LatencyCase {
    const char* name;
    std::uint16_t productId;
    unsigned processWordSize;
    std::uint32_t clientWordSize;  // the device stream's word size
    std::uint32_t inputs;          // input-side channels (device inputs and further taps)
    std::uint32_t total;
    std::uint32_t rate;
    std::uint32_t frames;
    std::uint32_t ppu;         // packets (ms) per USB transfer
    std::uint32_t unitFrames;  // the report's converter delay of the unit (21, and 11 more on
                               // units of transfer mode 2)
};

void PrintTo(const LatencyCase& c, std::ostream* os) {
    *os << c.name;
}

const LatencyCase kCases[] = {
    {"Z5_48k_128_ppu1", KZ_PID_CATRIX_Z5, 32, 24, 8, 10, 48000, 128, 1, 32},
    {"Z5_48k_512_ppu2", KZ_PID_CATRIX_Z5, 32, 24, 8, 10, 48000, 512, 2, 32},
    {"Tawny_48k_256_ppu2", KZ_PID_TAWNY, 64, 32, 12, 20, 48000, 256, 2, 21},
    {"Tawny_44k_512_ppu4", KZ_PID_TAWNY, 64, 32, 12, 20, 44100, 512, 4, 21},
    {"Tawny_96k_1024_ppu3", KZ_PID_TAWNY, 64, 32, 12, 20, 96000, 1024, 3, 21},
};

constexpr float kStep = 0.5f;
// The client's first inputs are the device's own (both models have eight).
constexpr std::uint32_t kDeviceInputs = 8;

void PutSample(std::uint8_t* at, std::uint32_t bits, float value) {
    if (bits == 32) {
        std::memcpy(at, &value, 4);
        return;
    }
    const auto v = static_cast<std::int32_t>(value * 8388608.0f);
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
    at[2] = static_cast<std::uint8_t>(v >> 16);
}

float GetSample(const std::uint8_t* at, std::uint32_t bits) {
    if (bits == 32) {
        float x;
        std::memcpy(&x, at, 4);
        return x;
    }
    const auto v = static_cast<std::int32_t>(
                       static_cast<std::uint32_t>(at[0] | (at[1] << 8) | (at[2] << 16)) << 8) >>
                   8;
    return static_cast<float>(v) / 8388608.0f;
}

class AsioLatencyTest : public AsioDeviceTest, public ::testing::WithParamInterface<LatencyCase> {};

TEST_P(AsioLatencyTest, LoopedBackStepArrivesAfterTheReportedLatencies) {
    const LatencyCase& c = GetParam();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(c.productId));
    std::uint8_t setPpu[12] = {KZ_CMD_CONFIG, KZ_SUB_SET_PPU, 0, 0x55};
    std::memcpy(setPpu + 4, &c.ppu, 4);
    ULONG replyBytes = 0;
    ASSERT_EQ(STATUS_SUCCESS, KzRunLegacyCommand(Device(), setPpu, sizeof(setPpu), &replyBytes));
    Sim()->SetLoopback(true);
    host_ = std::make_unique<KzAsioTestHost>(Node()->functionalDevice, c.processWordSize);
    KzAsioTestHost& host = *host_;

    ASSERT_EQ(STATUS_SUCCESS, host.Send(KSPROPERTY_KZASIO_OPEN).status);
    host.SetEvents();
    ASSERT_EQ(KZASIO_STATUS_OK,
              host.SendU32(KSPROPERTY_KZASIO_SET_PREFERRED_BUFFER_SIZE, c.frames).Status());
    ASSERT_EQ(KZASIO_STATUS_OK, host.SendU32(KSPROPERTY_KZASIO_SET_SAMPLE_RATE, c.rate).Status());
    ASSERT_EQ(KZASIO_STATUS_OK,
              host.SendU32(KSPROPERTY_KZASIO_SET_WORD_SIZE, c.clientWordSize).Status());
    const KzAsioTestReply sizes = host.Send(KSPROPERTY_KZASIO_GET_BUFFER_SIZES);
    ASSERT_EQ(c.frames, sizes.Word(2)) << "the preferred size is the buffer the host creates";
    const KzAsioTestReply created = host.CreateBuffers(c.total, c.frames);
    ASSERT_EQ(KZASIO_STATUS_OK, created.Status());
    ASSERT_EQ(STATUS_SUCCESS, host.Send(KSPROPERTY_KZASIO_START).status);
    const KzAsioTestReply latencies = host.Send(KSPROPERTY_KZASIO_GET_LATENCIES);
    const std::uint32_t reported = latencies.Word(0) + latencies.Word(1);

    // The host: at every buffer switch it reads the input half just filled and writes the
    // output half it is handed (silence, and once a step on output 0).
    const std::uint32_t bits = c.clientWordSize;
    const std::uint32_t sampleBytes = bits / 8;
    const std::uint32_t outputs = c.total - c.inputs;
    constexpr int kSettleSwitches = 8;
    int switches = 0;
    int stepSwitch = -1;
    std::int64_t measured = -1;
    std::uint32_t last = host.CurrentHalf();
    const ULONG timeoutMs = 20000;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::uint32_t now = host.CurrentHalf();
            if (now == last) {
                return false;
            }
            last = now;
            ++switches;
            const std::uint32_t half = now ^ 1u;
            if (stepSwitch >= 0) {
                for (std::uint32_t i = 0; i < c.frames; ++i) {
                    for (std::uint32_t in = 0; in < kDeviceInputs; ++in) {
                        if (std::fabs(GetSample(host.Half(in, half) + i * sampleBytes, bits)) >
                            kStep / 2) {
                            measured =
                                static_cast<std::int64_t>(switches - stepSwitch) * c.frames + i;
                            return true;
                        }
                    }
                }
            }
            for (std::uint32_t o = 0; o < outputs; ++o) {
                std::memset(host.Half(c.inputs + o, half), 0, host.HalfBytes());
            }
            if (switches == kSettleSwitches) {
                // A step one half long: a rate converter in the path smooths its edge, whose
                // midpoint keeps the path's delay.
                for (std::uint32_t i = 0; i < c.frames; ++i) {
                    PutSample(host.Half(c.inputs, half) + i * sampleBytes, bits, kStep);
                }
                stepSwitch = switches;
            }
            return false;
        },
        timeoutMs))
        << "the step never came back";
    // What the driver's path delays: the round trip less the cable's transfer (ppu ms).
    const double msFrames = c.rate / 1000.0;
    const double path = static_cast<double>(measured) - c.ppu * msFrames;
    // The report adds to the path the unit's own delay: its converters and a packet (1 ms) of
    // buffering on the way in and two on the way out, the 3 ms of the 3 x (ppu + 1) ms term.
    const double unit = c.unitFrames + 3 * msFrames;
    EXPECT_NEAR(static_cast<double>(reported), path + unit, msFrames)
        << "reported input " << latencies.Word(0) << " + output " << latencies.Word(1)
        << " frames; measured round trip " << measured << " frames";
}

INSTANTIATE_TEST_SUITE_P(Models, AsioLatencyTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

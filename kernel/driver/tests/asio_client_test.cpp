// The ASIO client as a host's ASIO driver meets it, from a simulated 32-bit process on a 24-bit
// model that hands its inputs over untouched (stream mode 2) and from a 64-bit process on the
// widest model (float stream, stream mode 1): the request set and its checks, the double buffers
// (half flips on the simulated clock, device input bit for bit, output to the device), one
// client at a time, rate changes, and clients that vanish or lose their device.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "kernel/driver/adapter/kz_adapter.h"
#include "kernel/driver/adapter/kz_legacy_commands.h"
#include "kernel/driver/asio/kz_asio_client.h"
#include "kernel/driver/asio/kz_asio_sizes.h"
#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/tests/support/asio_device_fixture.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "platform/io/mdl.h"
#include "platform/kernel/machine_wait.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/pool_failure_hook.h"
#include "platform/kernel/system_thread.h"
#include "shared/kz_device_ids.h"

namespace {

// The device input: every sample tells its frame and channel, so a sample that reaches the
// client can be checked bit for bit. Integer streams carry (frame x 16 + channel) mod 2^22;
// float streams the same number x 2^-22 (exact in a float).
constexpr std::uint32_t kCounterMask = (1u << 22) - 1;

std::uint32_t CounterValue(std::uint64_t frame, std::uint32_t channel) {
    return static_cast<std::uint32_t>((frame * 16 + channel) & kCounterMask);
}

void CounterSource(const KzSimStreamFormat& format, std::uint8_t* bytes, std::uint32_t frames,
                   std::uint64_t firstFrame) {
    const std::uint32_t sampleBytes = format.BytesPerSample();
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < format.inChannels; ++c) {
            std::uint8_t* p = bytes + (f * format.inChannels + c) * sampleBytes;
            const std::uint32_t v = CounterValue(firstFrame + f, c);
            if (format.bits == 32) {
                const float x = static_cast<float>(v) * std::ldexp(1.0f, -22);
                std::memcpy(p, &x, 4);
            } else if (format.bits == 24) {
                p[0] = static_cast<std::uint8_t>(v);
                p[1] = static_cast<std::uint8_t>(v >> 8);
                p[2] = static_cast<std::uint8_t>(v >> 16);
            } else {
                p[0] = static_cast<std::uint8_t>(v);
                p[1] = static_cast<std::uint8_t>(v >> 8);
            }
        }
    }
}

// The counter value of sample i of a client half in the client's word size.
std::uint32_t HalfValue(const std::uint8_t* half, std::uint32_t i, std::uint32_t wordSize) {
    if (wordSize == 32) {
        float x;
        std::memcpy(&x, half + 4 * i, 4);
        return static_cast<std::uint32_t>(x * std::ldexp(1.0f, 22));
    }
    if (wordSize == 24) {
        const std::uint8_t* p = half + 3 * i;
        return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
    }
    return static_cast<std::uint32_t>(half[2 * i] | (half[2 * i + 1] << 8));
}

struct ModelCase {
    const char* name;
    std::uint16_t productId;
    unsigned processWordSize;
    std::uint32_t clientWordSize;  // the device stream's word size: nothing is converted
    std::uint32_t inputs;          // input-side channels (device inputs and further taps)
    std::uint32_t total;           // inputs plus outputs
    std::uint32_t checkedInputs;   // inputs that carry the device's samples untouched
};

void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.name;
}

const ModelCase kModels[] = {
    {"Z5_32BitHost", KZ_PID_CATRIX_Z5, 32, 24, 8, 10, 8},
    {"Tawny_64BitHost", KZ_PID_TAWNY, 64, 32, 12, 20, 8},
};

class AsioClientTest : public AsioDeviceTest, public ::testing::WithParamInterface<ModelCase> {
  protected:
    void SetUp() override {
        AsioDeviceTest::SetUp();
        ASSERT_EQ(STATUS_SUCCESS, StartModel(GetParam().productId));
        Sim()->SetAudioSource(&CounterSource);
        host_ =
            std::make_unique<KzAsioTestHost>(Node()->functionalDevice, GetParam().processWordSize);
    }

    KzAsioClient* Client() { return KzDriver::Instance()->Adapter()->AsioClient(); }

    // Open, events, 48 kHz at the stream's word size, buffers of `frames`, start.
    void StartStreaming(KzAsioTestHost& host, std::uint32_t frames = 256) {
        const KzAsioTestReply open = host.Send(KSPROPERTY_KZASIO_OPEN);
        ASSERT_EQ(STATUS_SUCCESS, open.status);
        EXPECT_EQ(KZASIO_OPEN_MARKER, open.Word(0));
        EXPECT_EQ(0u, open.Word(1));
        host.SetEvents();
        EXPECT_EQ(KZASIO_STATUS_OK,
                  host.SendU32(KSPROPERTY_KZASIO_SET_SAMPLE_RATE, 48000).Status());
        EXPECT_EQ(
            KZASIO_STATUS_OK,
            host.SendU32(KSPROPERTY_KZASIO_SET_WORD_SIZE, GetParam().clientWordSize).Status());
        const KzAsioTestReply created = host.CreateBuffers(GetParam().total, frames);
        ASSERT_EQ(STATUS_SUCCESS, created.status);
        ASSERT_EQ(KZASIO_STATUS_OK, created.Status());
        EXPECT_EQ(frames * GetParam().clientWordSize / 8, created.Word(0));
        EXPECT_EQ(GetParam().clientWordSize / 8, created.Word(1));  // bytes per client sample
        ASSERT_EQ(STATUS_SUCCESS, host.Send(KSPROPERTY_KZASIO_START).status);
    }

    // Lets the machine run until the client's current half flips `flips` times; answers the
    // simulated milliseconds it took.
    double RunFlips(KzAsioTestHost& host, int flips) {
        std::uint32_t last = host.CurrentHalf();
        int seen = 0;
        const ULONGLONG start = KzClockNowMs();
        EXPECT_TRUE(WaitUntil([&] {
            const std::uint32_t now = host.CurrentHalf();
            if (now != last) {
                last = now;
                ++seen;
            }
            return seen >= flips;
        }));
        return static_cast<double>(KzClockNowMs() - start);
    }
};

TEST_P(AsioClientTest, ReportsFormatSizesAndLatencies) {
    KzAsioTestHost& host = *host_;
    host.SendU32(KSPROPERTY_KZASIO_SET_SAMPLE_RATE, 48000);
    host.SendU32(KSPROPERTY_KZASIO_SET_WORD_SIZE, GetParam().clientWordSize);
    const KzAsioTestReply format = host.Send(KSPROPERTY_KZASIO_GET_FORMAT);
    EXPECT_EQ(48000u, format.Word(0));
    EXPECT_EQ(GetParam().clientWordSize, format.Word(1));

    const KzAsioTestReply sizes = host.Send(KSPROPERTY_KZASIO_GET_BUFFER_SIZES);
    EXPECT_EQ(KZASIO_STATUS_OK, sizes.Status());
    EXPECT_EQ(128u, sizes.Word(0));  // 48 frames a millisecond x ppu 2 = 96
    EXPECT_EQ(4096u, sizes.Word(1));
    EXPECT_EQ(512u, sizes.Word(2));  // the stored preferred size

    const KzAsioTestReply latencies = host.Send(KSPROPERTY_KZASIO_GET_LATENCIES);
    EXPECT_EQ(STATUS_SUCCESS, latencies.status);
    EXPECT_EQ(static_cast<std::int32_t>(0xEEEEEEEE), latencies.Status());  // left as sent
    if (GetParam().productId == KZ_PID_CATRIX_Z5) {
        // 48 kHz on a 48 kHz device of transfer mode 2, ppu 2, 512 frames:
        // d = 11 + 21; o = 3 x 144 + 3 x 512 + 32 = 2000.
        EXPECT_EQ(666u, latencies.Word(0));
        EXPECT_EQ(1333u, latencies.Word(1));
    } else {
        EXPECT_GT(latencies.Word(1), latencies.Word(0));
    }

    // Too short a reply is refused before anything happens; one byte more succeeds.
    const ULONG need = host.Is32() ? KZASIO_REPLY_BYTES32 : KZASIO_REPLY_BYTES64;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, host.Send(KSPROPERTY_KZASIO_OPEN, {}, need - 1).status);
    EXPECT_EQ(STATUS_SUCCESS, host.Send(KSPROPERTY_KZASIO_OPEN, {}, need).status);
}

TEST_P(AsioClientTest, HalvesFlipOncePerBufferPeriodAndCarryTheDeviceInputBitForBit) {
    KzAsioTestHost& host = *host_;
    constexpr std::uint32_t kFrames = 256;
    StartStreaming(host, kFrames);
    RunFlips(host, 2);  // the stream settles in
    // 24 flips of 256 frames at 48 kHz: 128 ms on the simulated clock (within one USB transfer).
    const double elapsed = RunFlips(host, 24);
    EXPECT_NEAR(128.0, elapsed, 3.0);
    EXPECT_TRUE(host.Signalled(host.BufferEvent()));

    // The half just filled (the one not current) holds consecutive device frames, per channel.
    const std::uint32_t filled = host.CurrentHalf() ^ 1u;
    const std::uint32_t bits = GetParam().clientWordSize;
    const std::uint32_t first = HalfValue(host.Half(0, filled), 0, bits);
    for (std::uint32_t c = 0; c < GetParam().checkedInputs; ++c) {
        const std::uint8_t* half = host.Half(c, filled);
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            ASSERT_EQ((first + 16 * i + c) & kCounterMask, HalfValue(half, i, bits))
                << "channel " << c << " frame " << i;
        }
    }
}

// An odd buffer size of packed 24-bit samples ends the halves off a word boundary; the trailer
// (the current half and the two counters both sides update as words) still starts on one.
TEST_P(AsioClientTest, OddBufferSizeKeepsTheTrailerOnAWordBoundary) {
    KzAsioTestHost& host = *host_;
    ASSERT_EQ(STATUS_SUCCESS, host.Send(KSPROPERTY_KZASIO_OPEN).status);
    host.SetEvents();
    host.SendU32(KSPROPERTY_KZASIO_SET_SAMPLE_RATE, 48000);
    host.SendU32(KSPROPERTY_KZASIO_SET_WORD_SIZE, GetParam().clientWordSize);
    constexpr std::uint32_t kFrames = 257;
    const KzAsioTestReply created = host.CreateBuffers(GetParam().total, kFrames);
    ASSERT_EQ(KZASIO_STATUS_OK, created.Status());
    const std::uint32_t halfBytes = kFrames * GetParam().clientWordSize / 8;
    const std::uint32_t trailer = (2 * halfBytes + 3) / 4 * 4;
    for (std::uint32_t c = 0; c < 3; ++c) {
        const auto address = reinterpret_cast<std::uintptr_t>(host.Half(c, 0)) + trailer;
        EXPECT_EQ(0u, address % 4) << "channel " << c;
        EXPECT_EQ(static_cast<std::uint32_t>(address), created.Word(2 + c)) << "channel " << c;
    }
    ASSERT_EQ(STATUS_SUCCESS, host.Send(KSPROPERTY_KZASIO_START).status);
    RunFlips(host, 4);
}

TEST_P(AsioClientTest, OutputHalvesReachTheDevice) {
    // Silence in: the models that mix their monitor into the outputs add nothing.
    Sim()->UseSilence();
    KzAsioTestHost& host = *host_;
    StartStreaming(host);
    const std::uint32_t bits = GetParam().clientWordSize;
    const std::uint32_t outputs = GetParam().total - GetParam().inputs;
    const auto level = [](std::uint32_t o) { return o == 0 ? 0.25 : -0.125; };
    // The host writes a level of its own into every output half it is given.
    std::uint32_t last = host.CurrentHalf();
    int flips = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const std::uint32_t now = host.CurrentHalf();
        if (now != last) {
            last = now;
            ++flips;
            for (std::uint32_t o = 0; o < outputs; ++o) {
                std::uint8_t* half = host.Half(GetParam().inputs + o, now ^ 1u);
                for (std::uint32_t i = 0; i < host.HalfBytes() / (bits / 8); ++i) {
                    if (bits == 32) {
                        const auto x = static_cast<float>(level(o));
                        std::memcpy(half + 4 * i, &x, 4);
                    } else {
                        const auto v = static_cast<std::int32_t>(level(o) * 8388608.0);
                        half[3 * i] = static_cast<std::uint8_t>(v);
                        half[3 * i + 1] = static_cast<std::uint8_t>(v >> 8);
                        half[3 * i + 2] = static_cast<std::uint8_t>(v >> 16);
                    }
                }
            }
        }
        return flips >= 20;
    }));
    Sim()->TakeSink();
    RunFlips(host, 4);
    const std::vector<std::uint8_t> sink = Sim()->TakeSink();
    const std::size_t frameBytes = outputs * bits / 8;
    ASSERT_GE(sink.size(), frameBytes * 64);
    // The last frames the device took, interleaved in the stream's word size.
    for (std::size_t f = sink.size() / frameBytes - 64; f < sink.size() / frameBytes; ++f) {
        for (std::uint32_t o = 0; o < outputs; ++o) {
            const std::uint8_t* p = sink.data() + f * frameBytes + o * (bits / 8);
            double v = 0;
            if (bits == 32) {
                float x;
                std::memcpy(&x, p, 4);
                v = x;
            } else {
                v = static_cast<double>(
                        static_cast<std::int32_t>(
                            static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >>
                        8) /
                    8388608.0;
            }
            // Within a few 24-bit steps: the ring's and the output step's gain smoothers settle
            // at unity to within a float's last bit.
            EXPECT_NEAR(level(o), v, 4.0 / 8388608.0) << "frame " << f << " output " << o;
        }
    }
}

TEST_P(AsioClientTest, SecondClientIsRefusedWhileTheFirstHoldsTheBuffers) {
    StartStreaming(*host_);
    KzAsioTestHost second(Node()->functionalDevice, GetParam().processWordSize);
    EXPECT_EQ(1u, second.Send(KSPROPERTY_KZASIO_OPEN).Word(1));
    const KzAsioTestReply refused = second.CreateBuffers(GetParam().total, 256);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, refused.status);
    EXPECT_EQ(KZASIO_STATUS_FAILED, refused.Status());
    // Nor may it take the first client's buffers away; its own thread's priority it may set.
    EXPECT_EQ(STATUS_ACCESS_DENIED, second.Send(KSPROPERTY_KZASIO_DISPOSE_BUFFERS).status);
    const KPRIORITY before = KeQueryPriorityThread(KeGetCurrentThread());
    EXPECT_EQ(STATUS_SUCCESS, second.SendU32(KSPROPERTY_KZASIO_SET_THREAD_PRIORITY, 20).status);
    KeSetPriorityThread(KeGetCurrentThread(), before);
    EXPECT_TRUE(Client()->Running());
    // Disposed by its owner, the client is free again.
    EXPECT_EQ(KZASIO_STATUS_OK, host_->Send(KSPROPERTY_KZASIO_DISPOSE_BUFFERS).Status());
    EXPECT_EQ(0u, second.Send(KSPROPERTY_KZASIO_OPEN).Word(1));
    EXPECT_EQ(0u, KzMmViewsOfProcess(host_->Process()));
    EXPECT_EQ(0, Device()->FormatUsers());
}

TEST_P(AsioClientTest, DisposeGivesBackEveryPoolBlockTheCreateTook) {
    KzAsioTestHost& host = *host_;
    StartStreaming(host);  // the first stream sets up what the engine keeps from then on
    ASSERT_EQ(KZASIO_STATUS_OK, host.Send(KSPROPERTY_KZASIO_DISPOSE_BUFFERS).Status());
    KzRunUntilIdle();
    const unsigned long long mark = KzPoolMark();
    StartStreaming(host, 512);
    RunFlips(host, 2);
    ASSERT_EQ(KZASIO_STATUS_OK, host.Send(KSPROPERTY_KZASIO_DISPOSE_BUFFERS).Status());
    KzRunUntilIdle();
    EXPECT_EQ("", KzPoolLeakReport(mark));
}

TEST_P(AsioClientTest, RateChangeNotifiesTheClientAndKeepsTheStreamRunning) {
    KzAsioTestHost& host = *host_;
    StartStreaming(host);
    RunFlips(host, 3);
    EXPECT_EQ(KZASIO_STATUS_OK, host.SendU32(KSPROPERTY_KZASIO_SET_SAMPLE_RATE, 44100).Status());
    EXPECT_TRUE(host.Signalled(host.NotifyEvent()));
    EXPECT_EQ(KZASIO_NOTIFY_RESET, host.Send(KSPROPERTY_KZASIO_GET_NOTIFY_STATUS).Word(0));
    EXPECT_FALSE(Client()->Running());
    EXPECT_TRUE(Device()->StreamEngine()->IsStreaming());
    // The host re-creates its buffers at the new rate and streams on.
    host.Send(KSPROPERTY_KZASIO_DISPOSE_BUFFERS);
    ASSERT_EQ(KZASIO_STATUS_OK, host.CreateBuffers(GetParam().total, 256).Status());
    ASSERT_EQ(STATUS_SUCCESS, host.Send(KSPROPERTY_KZASIO_START).status);
    const double elapsed = RunFlips(host, 10);
    EXPECT_NEAR(10.0 * 256 * 1000 / 44100, elapsed, 4.0);
    // A rate the client cannot have: no clock.
    EXPECT_EQ(KZASIO_STATUS_NO_CLOCK,
              host.SendU32(KSPROPERTY_KZASIO_SET_SAMPLE_RATE, 22050).Status());
}

// The allocations of the rate converters (their array of one side, or a converter's history)
// that FailConverterAllocations makes fail.
std::atomic<SIZE_T> g_failedConverterArrayBytes{0};
std::atomic<bool> g_failConverterHistory{false};

bool FailConverterAllocations(ULONG tag, SIZE_T bytes) {
    return (tag == KzPoolTag("KzAs") && bytes == g_failedConverterArrayBytes.load()) ||
           (tag == KzPoolTag("KzSh") && g_failConverterHistory.load());
}

// Buffers at a rate other than the device's need rate converters; when they cannot be made the
// create answers no memory and leaves nothing behind, and a later create at that rate streams.
TEST_P(AsioClientTest, ConvertersThatCannotBeMadeFailTheCreateWithNoMemory) {
    KzAsioTestHost& host = *host_;
    StartStreaming(host);  // the first stream sets up what the engine keeps from then on
    // The stored format locked to the one the device runs at (48 kHz), so that a client at
    // 44.1 kHz is converted.
    const KzParameters saved = g_KzParameters;
    g_KzParameters.EngineFormatLock = 1;
    g_KzParameters.DefaultSampleRate = Device()->StreamEngine()->CurrentRate();
    g_KzParameters.DefaultWordSize = Device()->StreamEngine()->CurrentWordSize();
    ASSERT_EQ(KZASIO_STATUS_OK, host.Send(KSPROPERTY_KZASIO_DISPOSE_BUFFERS).Status());
    KzRunUntilIdle();
    ASSERT_EQ(KZASIO_STATUS_OK, host.SendU32(KSPROPERTY_KZASIO_SET_SAMPLE_RATE, 44100).Status());
    const std::uint32_t outputs = GetParam().total - GetParam().inputs;
    const struct {
        const char* what;
        SIZE_T arrayBytes;
        bool history;
    } cases[] = {
        {"input converters", sizeof(KzSampleRateConverter) * GetParam().inputs, false},
        {"output converters", sizeof(KzSampleRateConverter) * outputs, false},
        {"converter history", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned long long mark = KzPoolMark();
        g_failedConverterArrayBytes = c.arrayBytes;
        g_failConverterHistory = c.history;
        KzPoolSetFailureHook(&FailConverterAllocations);
        const KzAsioTestReply created = host.CreateBuffers(GetParam().total, 256);
        KzPoolSetFailureHook(nullptr);
        EXPECT_EQ(KZASIO_STATUS_NO_MEMORY, created.Status());
        EXPECT_FALSE(Client()->InUse());
        EXPECT_EQ(STATUS_UNSUCCESSFUL, host.Send(KSPROPERTY_KZASIO_START).status);
        KzRunUntilIdle();
        EXPECT_EQ("", KzPoolLeakReport(mark));
    }
    ASSERT_EQ(KZASIO_STATUS_OK, host.CreateBuffers(GetParam().total, 256).Status());
    ASSERT_EQ(STATUS_SUCCESS, host.Send(KSPROPERTY_KZASIO_START).status);
    EXPECT_EQ(48000u, Device()->StreamEngine()->CurrentRate());
    EXPECT_NEAR(10.0 * 256 * 1000 / 44100, RunFlips(host, 10), 4.0);
    g_KzParameters = saved;
}

// A legacy configuration request with one value; answers the value a get replies with.
std::uint32_t RunConfig(KzUsbDevice* device, std::uint8_t sub, std::uint32_t value) {
    std::uint8_t request[12] = {KZ_CMD_CONFIG, sub, 0, 0x55};
    std::memcpy(request + 4, &value, 4);
    ULONG reply = 0;
    EXPECT_EQ(STATUS_SUCCESS, KzRunLegacyCommand(device, request, sizeof(request), &reply));
    std::uint32_t answer = 0;
    std::memcpy(&answer, request + 4, 4);
    return answer;
}

// The legacy requests see the running client, and a change of the stored defaults that
// restarts the stream settles the client and asks it to reset.
TEST_P(AsioClientTest, LegacyRequestsSeeTheClientAndAReconfigurationResetsIt) {
    KzAsioTestHost& host = *host_;
    StartStreaming(host);
    RunFlips(host, 2);
    EXPECT_EQ(1u, RunConfig(Device(), KZ_SUB_GET_ASIO_ACTIVE, 0));
    (void)host.Signalled(host.NotifyEvent());  // takes the signal of the format set at the start
    EXPECT_FALSE(host.Signalled(host.NotifyEvent()));
    RunConfig(Device(), KZ_SUB_SET_PPU, 2);
    EXPECT_FALSE(Client()->Running());
    EXPECT_TRUE(host.Signalled(host.NotifyEvent()));
    EXPECT_EQ(KZASIO_NOTIFY_RESET, host.Send(KSPROPERTY_KZASIO_GET_NOTIFY_STATUS).Word(0));
    EXPECT_TRUE(Device()->StreamEngine()->IsStreaming());
    EXPECT_EQ(0u, RunConfig(Device(), KZ_SUB_GET_ASIO_ACTIVE, 0));
}

TEST_P(AsioClientTest, VanishedClientLeavesNothingBehind) {
    auto host =
        std::make_unique<KzAsioTestHost>(Node()->functionalDevice, GetParam().processWordSize);
    StartStreaming(*host);
    RunFlips(*host, 2);
    host->Exit();  // the process exits while streaming
    EXPECT_EQ("", KzMmViewLeakReport());
    EXPECT_FALSE(Client()->InUse());
    EXPECT_FALSE(Client()->StreamOpen());
    EXPECT_EQ(0, Device()->FormatUsers());
    // The next host finds the client free.
    StartStreaming(*host_);
    RunFlips(*host_, 2);
}

TEST_P(AsioClientTest, SurpriseRemovalWhileStreamingCompletesEveryRequest) {
    KzAsioTestHost& host = *host_;
    StartStreaming(host);
    RunFlips(host, 2);
    ASSERT_EQ(STATUS_SUCCESS, Machine().SurpriseRemoveDevice(Node()));
    for (std::uint32_t id : {KSPROPERTY_KZASIO_STOP, KSPROPERTY_KZASIO_GET_FORMAT,
                             KSPROPERTY_KZASIO_START, KSPROPERTY_KZASIO_DISPOSE_BUFFERS}) {
        const KzAsioTestReply reply = host.Send(id);
        EXPECT_NE(static_cast<std::int32_t>(0xEEEEEEEE), reply.Status()) << "id " << id;
    }
    EXPECT_EQ(0u, KzMmViewsOfProcess(host.Process()));
    UnplugAll();
    EXPECT_TRUE(host.Signalled(host.RemovalEvent()));
}

INSTANTIATE_TEST_SUITE_P(Models, AsioClientTest, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the request checks, on one model -------------------------------------------------------

class AsioRequestTest : public UsbDeviceTest {
  protected:
    void SetUp() override {
        UsbDeviceTest::SetUp();
        ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIX_Z5));
    }
    void TearDown() override {
        FinishClean();
        UsbDeviceTest::TearDown();
    }
};

// Every request checks its input; every one writes its status word but the latencies and the
// re-amp switches, which leave it as the caller sent it.
TEST_F(AsioRequestTest, EveryRequestChecksItsInputAndWritesItsStatus) {
    for (unsigned wordSize : {32u, 64u}) {
        KzAsioTestHost host(Node()->functionalDevice, wordSize);
        struct Case {
            std::uint32_t id;
            NTSTATUS status;
            std::int32_t word;
        };
        constexpr auto kUnwritten = static_cast<std::int32_t>(0xEEEEEEEE);
        // Requests without the parameters they need.
        for (const Case& c :
             {Case{KSPROPERTY_KZASIO_CREATE_BUFFERS, STATUS_UNSUCCESSFUL, -1},
              Case{KSPROPERTY_KZASIO_SET_SAMPLE_RATE, STATUS_UNSUCCESSFUL, -1},
              Case{KSPROPERTY_KZASIO_SET_REMOVAL_EVENT, STATUS_UNSUCCESSFUL, -1},
              Case{KSPROPERTY_KZASIO_SET_WORD_SIZE, STATUS_UNSUCCESSFUL, -1},
              Case{KSPROPERTY_KZASIO_PARAMETER, STATUS_UNSUCCESSFUL, -1},
              Case{KSPROPERTY_KZASIO_SET_CLIENT_NAME, STATUS_UNSUCCESSFUL, -1},
              Case{KSPROPERTY_KZASIO_SET_PREFERRED_BUFFER_SIZE, STATUS_UNSUCCESSFUL, -1},
              Case{KSPROPERTY_KZASIO_SET_THREAD_PRIORITY, STATUS_UNSUCCESSFUL, -1},
              Case{13, STATUS_UNSUCCESSFUL, -1}, Case{22, STATUS_UNSUCCESSFUL, -1},
              Case{KSPROPERTY_KZASIO_REAMP_ON, STATUS_SUCCESS, kUnwritten},
              Case{KSPROPERTY_KZASIO_REAMP_OFF, STATUS_SUCCESS, kUnwritten},
              Case{KSPROPERTY_KZASIO_REAMP_ON, STATUS_SUCCESS, kUnwritten},
              Case{KSPROPERTY_KZASIO_GET_LATENCIES, STATUS_SUCCESS, kUnwritten},
              Case{KSPROPERTY_KZASIO_START, STATUS_UNSUCCESSFUL, 0}}) {
            const KzAsioTestReply reply = host.Send(c.id);
            EXPECT_EQ(c.status, reply.status) << "id " << c.id << " from " << wordSize;
            EXPECT_EQ(c.word, reply.Status()) << "id " << c.id << " from " << wordSize;
        }
        // Re-amp posts "latency changed" once; the preferred size is bounded.
        EXPECT_EQ(KZASIO_NOTIFY_LATENCY, host.Send(KSPROPERTY_KZASIO_GET_NOTIFY_STATUS).Word(0));
        host.Send(KSPROPERTY_KZASIO_REAMP_OFF);
        EXPECT_EQ(KZASIO_STATUS_FAILED,
                  host.SendU32(KSPROPERTY_KZASIO_SET_PREFERRED_BUFFER_SIZE, 0x10000000).Status());
        EXPECT_EQ(512u, host.Send(KSPROPERTY_KZASIO_GET_BUFFER_SETTINGS).Word(2));
        EXPECT_EQ(KZASIO_STATUS_OK,
                  host.SendU32(KSPROPERTY_KZASIO_SET_PREFERRED_BUFFER_SIZE, 256).Status());
        EXPECT_EQ(256u, host.Send(KSPROPERTY_KZASIO_GET_BUFFER_SETTINGS).Word(2));
        host.SendU32(KSPROPERTY_KZASIO_SET_PREFERRED_BUFFER_SIZE, 512);
        // Frames below the minimum: no memory for such buffers, and no stream stays open.
        host.SendU32(KSPROPERTY_KZASIO_SET_SAMPLE_RATE, 48000);
        const KzAsioTestReply small = host.CreateBuffers(10, 127);
        EXPECT_EQ(STATUS_UNSUCCESSFUL, small.status);
        EXPECT_EQ(KZASIO_STATUS_NO_MEMORY, small.Status());
        EXPECT_EQ(0, Device()->FormatUsers());
        // Parameters: 32 slots.
        std::vector<std::uint8_t> set = KzAsioTestHost::U32(KZASIO_PARAMETER_SET);
        for (std::uint32_t v : {5u, 77u}) {
            const auto w = KzAsioTestHost::U32(v);
            set.insert(set.end(), w.begin(), w.end());
        }
        EXPECT_EQ(KZASIO_STATUS_OK, host.Send(KSPROPERTY_KZASIO_PARAMETER, set).Status());
        std::vector<std::uint8_t> get = KzAsioTestHost::U32(KZASIO_PARAMETER_GET);
        for (std::uint32_t v : {5u, 0u}) {
            const auto w = KzAsioTestHost::U32(v);
            get.insert(get.end(), w.begin(), w.end());
        }
        EXPECT_EQ(77u, host.Send(KSPROPERTY_KZASIO_PARAMETER, get).Word(0));
        std::memcpy(get.data() + 4, "\x20\0\0\0", 4);  // index 32
        EXPECT_EQ(KZASIO_STATUS_FAILED, host.Send(KSPROPERTY_KZASIO_PARAMETER, get).Status());
    }
}

TEST_F(AsioRequestTest, ClientNameIsKeptToSixtyThreeCharacters) {
    KzAsioTestHost host(Node()->functionalDevice, 64);
    std::vector<std::uint8_t> name(80, 'n');  // no terminating NUL
    EXPECT_EQ(KZASIO_STATUS_OK, host.Send(KSPROPERTY_KZASIO_SET_CLIENT_NAME, name).Status());
    const KzAsioTestReply got = host.Send(KSPROPERTY_KZASIO_GET_CLIENT_NAME);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, got.status);  // not running; the name is still copied
    const char* copied = reinterpret_cast<const char*>(got.data.data() + KZASIO_AREA_OFFSET64);
    EXPECT_EQ(std::string(63, 'n'), std::string(copied));
}

// Any caller, with buffers or without, sets its own thread to a real-time priority of 16 to 31.
TEST_F(AsioRequestTest, AnyCallerSetsItsThreadToARealTimePriority) {
    KzAsioTestHost host(Node()->functionalDevice, 32);
    const KPRIORITY before = KeQueryPriorityThread(KeGetCurrentThread());
    struct Case {
        std::uint32_t asked;
        NTSTATUS status;
        KPRIORITY got;
    };
    for (const Case& c : {Case{15, STATUS_UNSUCCESSFUL, -1}, Case{16, STATUS_SUCCESS, 16},
                          Case{26, STATUS_SUCCESS, 26}, Case{31, STATUS_SUCCESS, 31},
                          Case{32, STATUS_UNSUCCESSFUL, -1}}) {
        EXPECT_EQ(c.status, host.SendU32(KSPROPERTY_KZASIO_SET_THREAD_PRIORITY, c.asked).status)
            << c.asked;
        if (c.got >= 0) {
            EXPECT_EQ(c.got, KeQueryPriorityThread(KeGetCurrentThread())) << c.asked;
        }
    }
    KeSetPriorityThread(KeGetCurrentThread(), before);
}

// --- the arithmetic -----------------------------------------------------------------------

TEST(AsioSizes, MinimumFramesCoverOneTransfer) {
    struct Case {
        std::uint32_t rate, ppu, min;
    };
    for (const Case& c :
         {Case{44100, 1, 128}, Case{96000, 6, 1024}, Case{48000, 6, 512}, Case{39062, 4, 256}}) {
        const KzAsioSizeLimits limits = KzAsioComputeSizeLimits(c.rate, 24, c.ppu, 100);
        EXPECT_EQ(c.min, limits.minFrames) << c.rate << " Hz, ppu " << c.ppu;
        EXPECT_EQ(4096u, limits.maxFrames);
        EXPECT_EQ(c.min, limits.preferredFrames);
    }
    EXPECT_EQ(0u, KzAsioComputeSizeLimits(0, 24, 1, 512).maxFrames);
}

TEST(AsioSizes, LatenciesFollowTheRatesAndTheBuffer) {
    // 44.1 kHz client on a 48 kHz device, ppu 1, 128 frames: o = trunc(264.6 + 384 + 51) = 699.
    KzAsioLatencies l = KzAsioComputeLatencies(44100, 48000, 1, 128, 0, false);
    EXPECT_EQ(233u, l.input);
    EXPECT_EQ(466u, l.output);
    // The same rate on both sides: d = 21; at 48 kHz, ppu 2, 256 frames: o = 432 + 768 + 21.
    l = KzAsioComputeLatencies(48000, 48000, 2, 256, 0, false);
    EXPECT_EQ(1221u / 3, l.input);
    EXPECT_EQ(814u, l.output);
    // Re-amp takes 105 frames (at 44.1 kHz) off the whole.
    l = KzAsioComputeLatencies(44100, 44100, 1, 128, 0, true);
    EXPECT_EQ(static_cast<std::uint32_t>((264 + 384 + 21 - 105) / 3), l.input);
}

TEST(AsioSizes, StreamFormatFollowsTheLockTheRunningStreamAndTheClient) {
    KzAsioFormatChoice c;
    c.clientRate = 96000;
    c.clientWordSize = 32;
    EXPECT_EQ(24u, KzAsioChooseStreamFormat(c).wordSize);
    EXPECT_EQ(48000u, KzAsioChooseStreamFormat(c).rate);
    c.clientRate = 88200;
    c.clientWordSize = 16;
    EXPECT_EQ(16u, KzAsioChooseStreamFormat(c).wordSize);
    EXPECT_EQ(44100u, KzAsioChooseStreamFormat(c).rate);
    c.stream32Bit = true;
    c.maxSampleRate = 96000;
    EXPECT_EQ(32u, KzAsioChooseStreamFormat(c).wordSize);
    EXPECT_EQ(88200u, KzAsioChooseStreamFormat(c).rate);
    c.streamHasUsers = true;
    c.runningRate = 48000;
    c.runningWordSize = 24;
    EXPECT_EQ(48000u, KzAsioChooseStreamFormat(c).rate);
    c.formatLock = true;
    c.defaultRate = 44100;
    c.defaultWordSize = 16;
    EXPECT_EQ(44100u, KzAsioChooseStreamFormat(c).rate);
    EXPECT_EQ(16u, KzAsioChooseStreamFormat(c).wordSize);
}

}  // namespace

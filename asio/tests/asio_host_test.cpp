// An ASIO host on a simulated device, in a 32-bit process (the Catrix Z5's
// driver, 24-bit samples that the device's inputs reach untouched) and in a
// 64-bit process (the Tawny's, float samples): init, buffers of the size the
// driver offers, bufferSwitch at every half on the simulated clock with the
// halves alternating, the device's input in the input halves bit for bit,
// the host's output at the device, the reported latencies against the delay
// a looped-back step shows, a rate change and a removal reported and
// survived, and one host at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "asio/builds/kz_asio_build_values.h"
#include "asio/lower/kz_ks_asio.h"
#include "asio/tests/support/asio_machine.h"
#include "asio/tests/support/asio_test_host.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/machine_wait.h"
#include "platform/win32/sync.h"
#include "platform/win32/user_report.h"
#include "shared/kz_device_ids.h"

namespace {

// The device input: every sample tells its frame and channel. Integer streams
// carry (frame x 16 + channel) mod 2^22; float streams the same number x 2^-22.
constexpr std::uint32_t kCounterMask = (1u << 22) - 1;

void CounterSource(const KzSimStreamFormat& format, std::uint8_t* bytes, std::uint32_t frames,
                   std::uint64_t firstFrame) {
    const std::uint32_t sampleBytes = format.BytesPerSample();
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < format.inChannels; ++c) {
            std::uint8_t* p = bytes + (f * format.inChannels + c) * sampleBytes;
            const auto v = static_cast<std::uint32_t>(((firstFrame + f) * 16 + c) & kCounterMask);
            if (format.bits == 32) {
                const float x = static_cast<float>(v) * std::ldexp(1.0f, -22);
                std::memcpy(p, &x, 4);
            } else {
                for (std::uint32_t b = 0; b < sampleBytes; ++b) {
                    p[b] = static_cast<std::uint8_t>(v >> (8 * b));
                }
            }
        }
    }
}

std::uint32_t CounterOf(const std::uint8_t* at, std::uint32_t bits) {
    if (bits == 32) {
        float x;
        std::memcpy(&x, at, 4);
        return static_cast<std::uint32_t>(x * std::ldexp(1.0f, 22));
    }
    return static_cast<std::uint32_t>(at[0] | (at[1] << 8) | (at[2] << 16));
}

void PutSample(std::uint8_t* at, std::uint32_t bits, float value) {
    if (bits == 32) {
        std::memcpy(at, &value, 4);
        return;
    }
    const auto v = static_cast<std::int32_t>(value * 8388608.0f);
    for (int b = 0; b < 3; ++b) {
        at[b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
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

struct HostCase {
    const char* name;
    const char* deliverable;
    std::uint16_t productId;
    unsigned wordSize;           // of the host process
    std::uint32_t sampleBits;    // the device stream's, set as the client's
    std::uint32_t deviceInputs;  // the first inputs carry the device's samples untouched
    std::uint32_t unitFrames;    // the report's converter term of the unit
};

void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.name;
}

const HostCase kCases[] = {
    {"CatrixZ5_32BitHost", "KzCatrixz5", KZ_PID_CATRIX_Z5, 32, 24, 8, 32},
    {"Tawny_64BitHost", "kztawny", KZ_PID_TAWNY, 64, 32, 8, 21},
};

constexpr std::uint32_t kRate = 48000;

class AsioHostTest : public ::testing::TestWithParam<HostCase> {
  protected:
    void SetUp() override {
        machine_ = std::make_unique<AsioMachine>(GetParam().wordSize);
        build_ = KzAsioFindBuild(GetParam().deliverable);
        ASSERT_NE(build_, nullptr);
        device_ = machine_->Plug(GetParam().productId);
        ASSERT_EQ(AsioMachine::CallRegistration(*build_, GetParam().wordSize, "DllRegisterServer"),
                  S_OK);
        // The settings the control panel's ASIO service makes: the stream's word size.
        KzKSASIO settings;
        ASSERT_TRUE(settings.Init(build_->descriptions[0]));
        ASSERT_TRUE(settings.SetWordSize(GetParam().sampleBits));
    }
    void TearDown() override {
        host_.reset();
        AsioMachine::CallRegistration(*build_, GetParam().wordSize, "DllUnregisterServer");
        machine_.reset();
    }

    // A host made through the ASIO key, initialised at 48 kHz.
    void OpenHost() {
        const std::vector<AsioRegisteredDriver> drivers = AsioListDrivers();
        ASSERT_EQ(drivers.size(), 1u);
        EXPECT_EQ(drivers[0].keyName, build_->registryName);
        host_ = std::make_unique<AsioTestHost>(drivers[0].clsid);
        ASSERT_EQ(host_->Created(), S_OK);
        ASSERT_EQ((*host_)->init(nullptr), ASIOTrue);
        char text[128] = "";
        (*host_)->getErrorMessage(text);
        EXPECT_STREQ(text, "ASIO Driver open Failure!");  // set by init, never cleared
        ASSERT_EQ((*host_)->setSampleRate(kRate), ASE_OK);
    }

    // Buffers of the preferred size, started.
    std::int32_t StartStreaming(bool timeInfo = false) {
        std::int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
        EXPECT_EQ((*host_)->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
        EXPECT_EQ(granularity, -1);
        EXPECT_LE(minSize, preferred);
        EXPECT_LE(preferred, maxSize);
        EXPECT_EQ(host_->CreateBuffers(preferred, timeInfo), ASE_OK);
        EXPECT_EQ((*host_)->start(), ASE_OK);
        return preferred;
    }

    bool RunSwitches(std::size_t count) {
        return KzRunUntil([&] { return host_->SwitchCount() >= count; }, 20000);
    }

    std::unique_ptr<AsioMachine> machine_;
    const KzAsioBuildValues* build_ = nullptr;
    KzSimUsbDevice* device_ = nullptr;
    std::unique_ptr<AsioTestHost> host_;
};

TEST_P(AsioHostTest, SwitchesAlternateAtTheBufferPeriodAndCarryTheDeviceInputBitForBit) {
    device_->SetAudioSource(&CounterSource);
    OpenHost();
    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = ASIOTrue;
    ASSERT_EQ((*host_)->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.type, GetParam().sampleBits == 32 ? ASIOSTFloat32LSB : ASIOSTInt24LSB);

    const std::uint32_t bits = GetParam().sampleBits;
    const std::uint32_t inputs = GetParam().deviceInputs;
    // Every switch the hook checks the half it is handed: consecutive device
    // frames on every device input, continuing from the half before.
    std::vector<std::int64_t> next(inputs, -1);
    int broken = 0;
    std::atomic<std::int32_t> frames{0};
    host_->SetHook([&](AsioTestHost& host, std::int32_t half) {
        for (std::uint32_t c = 0; c < inputs; ++c) {
            const std::uint8_t* data = host.Buffer(true, static_cast<std::int32_t>(c), half);
            for (std::int32_t i = 0; i < frames; ++i) {
                const std::uint32_t value = CounterOf(data + i * (bits / 8), bits);
                if (next[c] >= 0 && value != static_cast<std::uint32_t>(next[c])) {
                    ++broken;
                }
                if ((value & 15u) != c) {
                    ++broken;
                }
                next[c] = (value + 16) & kCounterMask;
            }
        }
    });
    frames = StartStreaming();
    ASSERT_TRUE(RunSwitches(4));  // the stream settles in
    const std::size_t settled = host_->SwitchCount();
    broken = 0;
    ASSERT_TRUE(RunSwitches(settled + 24));
    host_->SetHook(nullptr);
    EXPECT_EQ(broken, 0) << "input samples out of sequence";

    const std::vector<AsioSwitchRecord> switches = host_->Switches();
    const AsioSwitchRecord& first = switches[settled];
    const AsioSwitchRecord& last = switches[settled + 23];
    const double period = 1000.0 * frames.load() / kRate;
    EXPECT_NEAR(static_cast<double>(last.ms - first.ms), 23 * period, 3.0);
    for (std::size_t i = settled + 1; i < settled + 24; ++i) {
        EXPECT_NE(switches[i].half, switches[i - 1].half) << "switch " << i;
        const std::uint64_t position =
            (static_cast<std::uint64_t>(switches[i].position.hi) << 32) | switches[i].position.lo;
        EXPECT_EQ(position, (i + 1) * static_cast<std::uint64_t>(frames.load()));
    }
    EXPECT_EQ((*host_)->stop(), ASE_OK);
}

TEST_P(AsioHostTest, TheHostsOutputReachesTheDevice) {
    device_->UseSilence();
    OpenHost();
    const std::uint32_t bits = GetParam().sampleBits;
    std::atomic<std::int32_t> frames{0};
    const auto level = [](std::int32_t o) { return o == 0 ? 0.25f : -0.125f; };
    host_->SetHook([&](AsioTestHost& host, std::int32_t half) {
        for (std::int32_t o = 0; o < host.Outputs(); ++o) {
            std::uint8_t* data = host.Buffer(false, o, half);
            for (std::int32_t i = 0; i < frames; ++i) {
                PutSample(data + i * (bits / 8), bits, level(o));
            }
        }
    });
    frames = StartStreaming(true);  // time-info mode
    ASSERT_TRUE(RunSwitches(20));
    EXPECT_TRUE(host_->Switches().back().timeInfo);
    device_->TakeSink();
    ASSERT_TRUE(RunSwitches(host_->SwitchCount() + 4));
    const std::vector<std::uint8_t> sink = device_->TakeSink();
    const std::size_t outputs = static_cast<std::size_t>(host_->Outputs());
    const std::size_t frameBytes = outputs * bits / 8;
    ASSERT_GE(sink.size(), frameBytes * 64);
    for (std::size_t f = sink.size() / frameBytes - 64; f < sink.size() / frameBytes; ++f) {
        for (std::size_t o = 0; o < outputs; ++o) {
            EXPECT_NEAR(level(static_cast<std::int32_t>(o)),
                        GetSample(sink.data() + f * frameBytes + o * (bits / 8), bits),
                        4.0 / 8388608.0)
                << "frame " << f << " output " << o;
        }
    }
}

TEST_P(AsioHostTest, ReportedLatenciesMatchTheDelayOfALoopedBackStep) {
    device_->SetLoopback(true);
    OpenHost();
    const std::uint32_t bits = GetParam().sampleBits;
    const std::uint32_t sampleBytes = bits / 8;
    constexpr float kStep = 0.5f;
    constexpr int kSettleSwitches = 8;
    std::atomic<std::int32_t> frames{0};
    int switches = 0;
    int stepSwitch = -1;
    std::atomic<std::int64_t> measured{-1};
    host_->SetHook([&](AsioTestHost& host, std::int32_t half) {
        ++switches;
        if (measured >= 0) {
            return;
        }
        if (stepSwitch >= 0) {
            for (std::int32_t i = 0; i < frames && measured < 0; ++i) {
                for (std::uint32_t in = 0; in < GetParam().deviceInputs; ++in) {
                    const std::uint8_t* data =
                        host.Buffer(true, static_cast<std::int32_t>(in), half);
                    if (std::fabs(GetSample(data + i * sampleBytes, bits)) > kStep / 2) {
                        measured =
                            static_cast<std::int64_t>(switches - stepSwitch) * frames.load() + i;
                        break;
                    }
                }
            }
        }
        for (std::int32_t o = 0; o < host.Outputs(); ++o) {
            std::memset(host.Buffer(false, o, half), 0,
                        static_cast<std::size_t>(frames) * sampleBytes);
        }
        if (switches == kSettleSwitches) {
            for (std::int32_t i = 0; i < frames; ++i) {
                PutSample(host.Buffer(false, 0, half) + i * sampleBytes, bits, kStep);
            }
            stepSwitch = switches;
        }
    });
    frames = StartStreaming();
    std::int32_t input = 0;
    std::int32_t output = 0;
    ASSERT_EQ((*host_)->getLatencies(&input, &output), ASE_OK);
    ASSERT_TRUE(KzRunUntil([&] { return host_->SwitchCount() > 0 && measured >= 0; }, 20000))
        << "the step never came back";
    host_->SetHook(nullptr);
    // The round trip less the cable's own transfer (ppu 2: 2 ms), plus what the
    // report counts for the unit itself, is what the driver reports.
    constexpr double kMsFrames = kRate / 1000.0;
    const double path = static_cast<double>(measured.load()) - 2 * kMsFrames;
    const double unit = GetParam().unitFrames + 3 * kMsFrames;
    EXPECT_NEAR(static_cast<double>(input + output), path + unit, kMsFrames)
        << "input " << input << " output " << output << " round trip " << measured.load();
}

TEST_P(AsioHostTest, ARateChangeIsReportedAndTheHostStartsAgainWithoutALoop) {
    device_->UseSilence();
    OpenHost();
    StartStreaming();
    ASSERT_TRUE(RunSwitches(4));
    ASSERT_EQ((*host_)->setSampleRate(44100), ASE_OK);
    EXPECT_EQ(host_->RateChanges(), std::vector<double>{44100.0});
    // The driver resets its client on a rate change: the host hears a reset request.
    ASSERT_TRUE(KzRunUntil([&] { return host_->ResetRequests() >= 1; }, 5000));
    // The host answers each reset as hosts do: new buffers at the rate it
    // wants. The driver may reset once more when the device's stream takes
    // the new rate; after that the resets stop (setting the rate it already
    // has sends nothing, so nothing posts another).
    int answered = 0;
    for (int round = 0; round < 4 && host_->ResetRequests() > answered; ++round) {
        answered = host_->ResetRequests();
        ASSERT_EQ(host_->DisposeBuffers(), ASE_OK);
        ASSERT_EQ((*host_)->setSampleRate(44100), ASE_OK);
        ASIOSampleRate rate = 0;
        ASSERT_EQ((*host_)->getSampleRate(&rate), ASE_OK);
        EXPECT_EQ(rate, 44100.0);
        const std::size_t before = host_->SwitchCount();
        StartStreaming();
        ASSERT_TRUE(RunSwitches(before + 8));
        KzRunForMs(100);
    }
    const int settled = host_->ResetRequests();
    EXPECT_LE(settled, 2);
    const std::size_t before = host_->SwitchCount();
    KzRunForMs(300);
    EXPECT_EQ(host_->ResetRequests(), settled) << "no reset loop";
    EXPECT_GT(host_->SwitchCount(), before + 8) << "the host runs on at the new rate";
    EXPECT_EQ(host_->RateChanges(), std::vector<double>{44100.0});
}

TEST_P(AsioHostTest, ADeviceRemovalIsReportedAndSurvived) {
    device_->UseSilence();
    OpenHost();
    StartStreaming();
    ASSERT_TRUE(RunSwitches(4));
    machine_->Unplug(device_);
    ASSERT_TRUE(KzRunUntil([&] { return host_->ResetRequests() >= 1; }, 5000));
    EXPECT_EQ((*host_)->stop(), ASE_NotPresent);
    EXPECT_EQ(host_->DisposeBuffers(), ASE_OK);
    std::int32_t input = 0;
    std::int32_t output = 0;
    EXPECT_EQ((*host_)->getLatencies(&input, &output), ASE_NotPresent);
    host_.reset();
    // A new host finds no device.
    const std::vector<AsioRegisteredDriver> drivers = AsioListDrivers();
    ASSERT_EQ(drivers.size(), 1u);
    AsioTestHost again(drivers[0].clsid);
    ASSERT_EQ(again.Created(), S_OK);
    EXPECT_EQ(again->init(nullptr), ASIOFalse);
}

TEST_P(AsioHostTest, ASecondHostIsRefusedWhileTheFirstHoldsTheDevice) {
    device_->UseSilence();
    OpenHost();
    StartStreaming();
    ASSERT_TRUE(RunSwitches(2));
    KzProcess* other = machine_->NewProcess(u"C:\\Apps\\other.exe", GetParam().wordSize);
    {
        KzProcessScope scope(other);
        AsioTestHost second(AsioListDrivers().at(0).clsid);
        ASSERT_EQ(second.Created(), S_OK);
        EXPECT_EQ(second->init(nullptr), ASIOFalse);
    }
    const std::size_t before = host_->SwitchCount();
    EXPECT_TRUE(RunSwitches(before + 4)) << "the first host keeps its buffers";
}

TEST_P(AsioHostTest, ALaterDriverObjectInTheSameProcessLeavesTheSwitchesAlone) {
    device_->UseSilence();
    OpenHost();
    StartStreaming();
    ASSERT_TRUE(RunSwitches(2));
    // A second object of the class, made after the first: each thread serves
    // the object that started it, so the first host's switches go on.
    {
        AsioTestHost later(build_->clsid);
        ASSERT_EQ(later.Created(), S_OK);
        const std::size_t before = host_->SwitchCount();
        EXPECT_TRUE(RunSwitches(before + 4));
    }
    const std::size_t before = host_->SwitchCount();
    EXPECT_TRUE(RunSwitches(before + 4));
}

TEST_P(AsioHostTest, ADriverDestroyedWhileTheHostsCallbackRunsWaitsABoundedTimeAndLeavesItSafely) {
    device_->UseSilence();
    OpenHost();
    StartStreaming();
    ASSERT_TRUE(RunSwitches(2));
    // The host's callback stays inside until the test lets it return.
    HANDLE inside = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE letGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    host_->SetHook([&](AsioTestHost&, std::int32_t) {
        SetEvent(inside);
        WaitForSingleObject(letGo, INFINITE);
    });
    ASSERT_EQ(WaitForSingleObject(inside, 5000), WAIT_OBJECT_0);
    const unsigned long long before = KzClockNowMs();
    host_->ReleaseDriver();  // disposes the buffers, then the last reference goes
    const unsigned long long waited = KzClockNowMs() - before;
    EXPECT_GE(waited, 1000u) << "the driver waited for its thread";
    EXPECT_LE(waited, 2500u) << "and only a bounded time";
    EXPECT_GE(KzWinReportProcess(machine_->Process()).liveThreads, 1u)
        << "the thread was left, not terminated";
    // The callback returns into a driver that is gone: the thread touches
    // nothing of it (AddressSanitizer would see it) and ends.
    SetEvent(letGo);
    EXPECT_TRUE(
        KzRunUntil([&] { return KzWinReportProcess(machine_->Process()).liveThreads == 0; }, 2000));
    CloseHandle(inside);
    CloseHandle(letGo);
}

INSTANTIATE_TEST_SUITE_P(Hosts, AsioHostTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

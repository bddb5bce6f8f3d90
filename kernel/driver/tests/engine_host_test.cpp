// Engine host: relayed engine requests through a device-proxy double, the formats of the stream
// record (half rate, 39062.5 Hz) and the converters they ask for, the audio callback while inactive
// and active, input capture with its time-out, the sanitize pass and check, the variant option, the
// lock callbacks, and clean teardown (pool, IRQL, threads).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "kernel/driver/audio/sample_rate_converter.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/engine_host/engine_host.h"
#include "kernel/driver/stream/transfer_set.h"
#include "kernel/driver/tests/support/host_test_catalog.h"
#include "kernel/engine/engine_message_list.h"
#include "platform/io/device_object.h"
#include "platform/io/irp.h"
#include "platform/io/object_namespace.h"
#include "platform/io/unicode_string.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/machine_thread.h"
#include "platform/kernel/machine_wait.h"
#include "platform/usb/usb_lower_device.h"
#include "shared/kz_proxy_protocol.h"

namespace {

// --- a device proxy double ----------------------------------------------------------------
// "\DosDevices\PCI860" answering the register / unregister requests (either unregister form)
// with one endpoint record,
// and relaying requests to it as the proxy does: fill the transfer record, clear the reply
// event, set the request event, wait up to 5 s for the reply.
struct ProxyDouble {
    // The host receives this record's address on register, and reaches the transfer record and
    // both events through it.
    KzProxyEndpoint endpoint{};
    KzProxyTransfer transfer{};
    KEVENT request{};
    KEVENT reply{};
    // Keeps the all-ones word until a register request copies in the 4-byte endpoint id.
    std::uint32_t registeredId = 0xFFFFFFFF;
    bool registered = false;

    // The dispatch routines are plain functions with no context, so they find the double through
    // this pointer. `LoadProxy` sets it and `TearDown` clears it.
    static ProxyDouble* current;

    // A register request needs exactly 4 input bytes and at least 8 output bytes, and answers with
    // the 64-bit address of `endpoint`. Unregister accepts either input size, but only while
    // registered. Anything else gets `STATUS_UNSUCCESSFUL`, and every IRP is completed here.
    static NTSTATUS DeviceControl(PDEVICE_OBJECT, PIRP irp) {
        ProxyDouble& p = *current;
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
        const auto& io = stack->Parameters.DeviceIoControl;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        // Reports no output bytes unless a register succeeds below.
        irp->IoStatus.Information = 0;
        if (io.IoControlCode == IOCTL_KZPROXY_REGISTER_ENDPOINT && io.InputBufferLength == 4 &&
            io.OutputBufferLength >= 8) {
            std::memcpy(&p.registeredId, buffer, 4);
            p.registered = true;
            const auto address = reinterpret_cast<std::uint64_t>(&p.endpoint);
            std::memcpy(buffer, &address, 8);
            irp->IoStatus.Information = 8;
            status = STATUS_SUCCESS;
        } else if (io.IoControlCode == IOCTL_KZPROXY_UNREGISTER_ENDPOINT &&
                   (io.InputBufferLength == 4 ||
                    io.InputBufferLength == sizeof(KzProxyUnregisterRequest)) &&
                   p.registered) {
            p.registered = false;
            status = STATUS_SUCCESS;
        }
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }

    // Create, cleanup and close all succeed with no data, so the host can open and close the link.
    static NTSTATUS OpenClose(PDEVICE_OBJECT, PIRP irp) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }

    ProxyDouble() {
        // `request` resets itself as it releases a waiter, so each set wakes the host once.
        // `reply` stays set until `Relay` clears it.
        KeInitializeEvent(&request, SynchronizationEvent, FALSE);
        KeInitializeEvent(&reply, NotificationEvent, FALSE);
        endpoint.transfer = &transfer;
        endpoint.requestEvent = &request;
        endpoint.replyEvent = &reply;
    }

    // Relays one request; the status word the owner wrote (STATUS_TIMEOUT when it did not answer).
    NTSTATUS Relay(void* input, std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                   std::uint32_t* replyLength) {
        // The host reads both buffers and lengths through `transfer`, and answers by writing
        // `status` and `outputLength`.
        transfer.input = input;
        transfer.inputLength = inputLength;
        transfer.output = output;
        transfer.outputLength = outputLength;
        transfer.status = 0xEEEEEEEE;
        // `reply` is cleared before `request` is set. Otherwise a reply left set by an earlier
        // request would end the wait at once.
        KeClearEvent(&reply);
        KeSetEvent(&request, 0, FALSE);
        LARGE_INTEGER timeout;
        timeout.QuadPart = KzRelativeMs(KZPROXY_REPLY_WAIT_MS);
        // Any result of the wait other than success, a time-out included, is reported as
        // `STATUS_TIMEOUT`.
        if (KeWaitForSingleObject(&reply, Executive, KernelMode, FALSE, &timeout) !=
            STATUS_SUCCESS) {
            return STATUS_TIMEOUT;
        }
        *replyLength = transfer.outputLength;
        return static_cast<NTSTATUS>(transfer.status);
    }
};
ProxyDouble* ProxyDouble::current = nullptr;

// A 16-byte engine message whose first word carries the engine class and `id`, with `value` in the
// third word.
KzEngineMessage EngineMessage(std::uint32_t id, std::uint32_t value) {
    return KzEngineMessage{KzMakeMessageWord(KZ_ENGINE_CLASS_ENGINE, id, 0), 0, value, 0};
}

class EngineHostTest : public ::testing::Test {
  protected:
    // The namespace is made active first, so the proxy's device and link land in this test's
    // namespace. The pool mark and the thread count are taken last, so `TearDown` measures only
    // what the test body adds.
    void SetUp() override {
        KzNamespaceSetActive(&namespace_);
        // A block with a device, so that transfer sets can be built on it.
        block_.lower = &lower_;
        KzStatisticsZero();
        KzHostTestSetBadValues(0);
        KzHostTestResetCommands();
        mark_ = KzPoolMark();
        threads_ = KzSystemThreadsAlive();
    }
    // The host is destroyed first, while the proxy link still exists to unregister from. Then come
    // the transfer set and the proxy objects. Last, the test checks for no pool leak, the same
    // number of system threads, and a passive thread with no lock held.
    void TearDown() override {
        host_.reset();
        set_.Free();
        if (driver_ != nullptr) {
            // This loop ends only because `IoDeleteDevice` unlinks each device from
            // `driver_->DeviceObject`.
            while (driver_->DeviceObject != nullptr) {
                IoDeleteDevice(driver_->DeviceObject);
            }
            UNICODE_STRING link;
            RtlInitUnicodeString(&link, u"\\DosDevices\\PCI860");
            IoDeleteSymbolicLink(&link);
            ObDereferenceObject(driver_);
        }
        ProxyDouble::current = nullptr;
        KzNamespaceSetActive(nullptr);
        EXPECT_EQ(KzPoolLeakReport(mark_), "");
        EXPECT_EQ(KzSystemThreadsAlive(), threads_);
        EXPECT_TRUE(KzVerifierIsPassiveAndUnlocked()) << KzVerifierDescribeThreadState();
    }

    // Builds a driver whose device `\Device\KzProxy0` is reachable through `\DosDevices\PCI860`.
    // `current` is set only after both are created.
    void LoadProxy() {
        driver_ = new DRIVER_OBJECT;
        driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &ProxyDouble::DeviceControl;
        driver_->MajorFunction[IRP_MJ_CREATE] = &ProxyDouble::OpenClose;
        driver_->MajorFunction[IRP_MJ_CLEANUP] = &ProxyDouble::OpenClose;
        driver_->MajorFunction[IRP_MJ_CLOSE] = &ProxyDouble::OpenClose;
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Device\\KzProxy0");
        PDEVICE_OBJECT device = nullptr;
        ASSERT_EQ(STATUS_SUCCESS,
                  IoCreateDevice(driver_, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device));
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, u"\\DosDevices\\PCI860");
        ASSERT_EQ(STATUS_SUCCESS, IoCreateSymbolicLink(&link, &name));
        ProxyDouble::current = &proxy_;
    }

    // A started host on a 48000 Hz 24-bit stereo stream with variant 5 selected and active.
    void StartHost(std::uint32_t rate = 48000, std::uint32_t bits = 24) {
        // The host is allocated from non-paged pool, so the pool-leak check in `TearDown` covers
        // it; `reset` frees it there.
        host_.reset(new (NonPagedPool) KzEngineHost(KzHostTestCatalog()));
        block_.rate = rate;
        block_.wordSize = bits;
        block_.inChannels = 2;
        block_.outChannels = 2;
        block_.srcChannels = 4;
        block_.channelSelection = KZ_LAYOUT_ALL;  // both inputs as they come
        block_.DeriveFormats();
        // The host registers under `KZPROXY_ENDPOINT_ENGINE`, which the relay test reads back from
        // the double.
        ASSERT_EQ(STATUS_SUCCESS, host_->Start(&block_, KZPROXY_ENDPOINT_ENGINE));
        // Before any variant was selected the configuration fails (type 0).
        EXPECT_FALSE(host_->engineActive());
        // Selecting variant 5 must answer 0 before the engine is marked active.
        const KzEngineMessage select = EngineMessage(KZ_ENGINE_MSG_SELECT_VARIANT, 5);
        ASSERT_EQ(0u, host_->SendMessage(&select));
        host_->SetEngineActive(true);
    }

    // A transfer set of the block carrying `frames` frames (its buffers zero-filled).
    KzTransferSet& BuildSet(std::uint32_t frames) {
        // Builds the fixture's only set, sizes it to `frames` and prepares it. Each test builds at
        // most one set, which `TearDown` frees.
        EXPECT_EQ(STATUS_SUCCESS, set_.Build(&block_, 0));
        set_.SetFrames(frames);
        set_.PrepareIo();
        return set_;
    }

    KzObjectNamespace namespace_;
    UsbLowerDevice lower_;
    KzStreamFormatBlock block_;
    KzTransferSet set_;
    PDRIVER_OBJECT driver_ = nullptr;
    ProxyDouble proxy_;
    std::unique_ptr<KzEngineHost> host_;
    ULONGLONG mark_ = 0;
    std::size_t threads_ = 0;
};

TEST_F(EngineHostTest, RelayedEngineRequestsAreAnsweredOnTheCommandThread) {
    LoadProxy();
    StartHost();
    ASSERT_TRUE(host_->proxyAttached());
    EXPECT_EQ(proxy_.registeredId, KZPROXY_ENDPOINT_ENGINE);
    // Attaching holds one reference on the endpoint until `Destroy`.
    EXPECT_EQ(proxy_.endpoint.referenceCount, 1);

    // One 16-byte message: the variant status word.
    KzEngineMessage status = EngineMessage(KZ_ENGINE_MSG_GET_VARIANT_STATUS, 0);
    std::uint32_t answer = 0;
    std::uint32_t replyLength = 0;
    // A 16-byte message with room for one 4-byte answer word. The answer combines the meter flag,
    // the active bit and the selected variant 5.
    ASSERT_EQ(STATUS_SUCCESS, proxy_.Relay(&status, 16, &answer, 4, &replyLength));
    EXPECT_EQ(replyLength, 4u);
    EXPECT_EQ(answer, KZ_METER_WORD_FLAG | KZ_VARIANT_STATUS_ACTIVE | 5u);

    // A message list in the 16-byte form: two messages, the answer of the last.
    std::uint8_t list[16 + 32] = {};
    // The list header carries the message-list kind in its first word and the count 2 in its third
    // word; the two messages follow it.
    const std::uint32_t header[4] = {KzMakeMessageWord(0, KZ_LIST_KIND_MESSAGES, 0), 0, 2, 0};
    std::memcpy(list, header, 16);
    const KzEngineMessage first = EngineMessage(KZ_ENGINE_MSG_SET_MODE, 1);
    const KzEngineMessage second = EngineMessage(KZ_ENGINE_MSG_SET_MODE, 9);  // refused: 2
    std::memcpy(list + 16, &first, 16);
    std::memcpy(list + 32, &second, 16);
    answer = 0;
    // There is room for 8 bytes, but the reply is one word: the last message's answer. The first
    // message's mode 1 has still taken effect.
    ASSERT_EQ(STATUS_SUCCESS, proxy_.Relay(list, sizeof(list), &answer, 8, &replyLength));
    EXPECT_EQ(replyLength, 4u);
    EXPECT_EQ(answer, KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(KzHostTestEngineMode(host_->Engine()), 1u);

    // Statistics: every request counts 34; the refused value's answer also 35.
    EXPECT_EQ(KzStatisticsRead(KzStatEngineMessageFailed), 1u);

    // `Destroy` unregisters and drops the endpoint reference.
    host_->Destroy();
    EXPECT_EQ(proxy_.endpoint.referenceCount, 0);
    EXPECT_FALSE(proxy_.registered);
}

// Each malformed request is refused before reaching the engine: the output keeps 0xABCD, the reply
// length stays as sent and the message counter does not move.
TEST_F(EngineHostTest, MalformedRelayedRequestsAreRefusedWithoutTouchingTheEngine) {
    LoadProxy();
    StartHost();
    const std::uint32_t before = KzStatisticsRead(KzStatEngineMessages);
    struct Row {
        std::uint32_t inputLength, outputLength;
    };
    // A packed 8-byte message; a 16-byte message with a 2-byte reply; an empty request.
    for (const Row& row : {Row{8, 4}, Row{16, 2}, Row{0, 4}, Row{48, 3}}) {
        std::uint8_t input[48] = {};
        std::uint32_t output = 0xABCD;
        std::uint32_t replyLength = 0;
        EXPECT_EQ(STATUS_INVALID_PARAMETER,
                  proxy_.Relay(input, row.inputLength, &output, row.outputLength, &replyLength));
        EXPECT_EQ(output, 0xABCDu);
        EXPECT_EQ(replyLength, row.outputLength);
    }
    EXPECT_EQ(KzStatisticsRead(KzStatEngineMessages), before);
}

TEST_F(EngineHostTest, WithoutTheProxyTheHostRunsAndStopsCleanly) {
    // With no proxy the host cannot attach, but its command thread still runs and messages go
    // straight to the engine.
    StartHost();
    EXPECT_FALSE(host_->proxyAttached());
    EXPECT_TRUE(host_->commandThreadRunning());
    const KzEngineMessage status = EngineMessage(KZ_ENGINE_MSG_GET_VARIANT_STATUS, 0);
    // The low byte of the status word is the selected variant, 5.
    EXPECT_EQ(host_->SendMessage(&status) & 0xFFu, 5u);
    host_->Destroy();
    // A second `Destroy` is allowed. Afterwards there is no engine, and messages answer
    // `KZ_ENGINE_NO_ENGINE`.
    host_->Destroy();
    EXPECT_EQ(host_->Engine(), nullptr);
    EXPECT_EQ(host_->SendMessage(&status), KZ_ENGINE_NO_ENGINE);
    // A host that never started destroys without leaving anything either.
    KzEngineHost idle;
    idle.Destroy();
}

// At 96000 and 88200 Hz the engine runs at half the device rate; 44100 stays full. A device rate
// of 39062 becomes 39062.5 Hz for both the device and the engine.
TEST_F(EngineHostTest, FormatsFollowTheStreamWithHalfRateAnd39062) {
    struct Row {
        std::uint32_t deviceRate, bits;
        float rate, engineRate;
        bool half;
    };
    const Row rows[] = {
        {44100, 16, 44100.0f, 44100.0f, false},
        {96000, 32, 96000.0f, 48000.0f, true},
        {88200, 32, 88200.0f, 44100.0f, true},
        {39062, 24, 39062.5f, 39062.5f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.deviceRate);
        KzStreamFormatBlock s;
        s.rate = row.deviceRate;
        s.wordSize = row.bits;
        s.inChannels = 8;
        s.outChannels = 4;
        s.srcChannels = 4;
        s.channelSelection = KZ_LAYOUT_LEFT_ONLY;
        s.inputFlags = KZ_FORMAT_FLAG_TRIM_LEFT;
        s.outputFlags = KZ_FORMAT_FLAG_INVERT_RIGHT;
        s.engineSampleKind = KZ_SAMPLE_FLOAT;  // floats only on the 32-bit streams
        s.DeriveFormats();
        // The host is built on `s` without `Start`. `SetupFormats` fails to configure an engine,
        // so `KzStatEngineSetupFailed` counts once per row.
        KzEngineHost host(KzHostTestCatalog(), &s);
        host.SetupFormats();  // no engine: converters only
        EXPECT_EQ(s.deviceInputFormat.rate, row.rate);
        EXPECT_EQ(s.deviceInputFormat.channels, 8u);
        // The device input keeps all 8 channels; for example, 32-bit samples give 4 × 8 = 32 bytes
        // per frame. The engine side has 2 channels, so 8 bytes at 32 bits.
        EXPECT_EQ(s.deviceInputFormat.bytesPerFrame, row.bits / 8 * 8);
        EXPECT_EQ(s.deviceInputFormat.layout, KZ_LAYOUT_LEFT_ONLY);
        EXPECT_EQ(s.deviceInputFormat.flags, KZ_FORMAT_FLAG_TRIM_LEFT);
        EXPECT_EQ(s.engineInputFormat.rate, row.engineRate);
        EXPECT_EQ(s.engineInputFormat.channels, 2u);
        EXPECT_EQ(s.engineInputFormat.bytesPerFrame, row.bits / 8 * 2);
        EXPECT_EQ(s.deviceOutputFormat.rate, row.rate);
        EXPECT_EQ(s.deviceOutputFormat.channels, 4u);
        // The channel selection applies to the input only; the device output format always uses
        // `KZ_LAYOUT_ALL`.
        EXPECT_EQ(s.deviceOutputFormat.layout, KZ_LAYOUT_ALL);
        EXPECT_EQ(s.deviceOutputFormat.flags, KZ_FORMAT_FLAG_INVERT_RIGHT);
        EXPECT_EQ(s.engineOutputFormat.rate, row.engineRate);
        EXPECT_EQ(s.engineOutputFormat.channels, 2u);
        EXPECT_EQ(s.captureFormat.rate, row.rate);
        EXPECT_EQ(s.captureFormat.bytesPerFrame, 4u);
        EXPECT_EQ(s.captureFormat.sampleKind, KZ_SAMPLE_FLOAT);
        EXPECT_EQ(s.deviceInputFormat.sampleKind, row.bits == 32 ? KZ_SAMPLE_FLOAT : KZ_SAMPLE_PCM);
        EXPECT_EQ(s.halfRate, row.half);
        // Half rate: 2:1 converters in, 1:2 converters out, one per source channel.
        EXPECT_EQ(host.InputConverter(0) != nullptr, row.half);
        EXPECT_EQ(host.OutputConverter(3) != nullptr, row.half);
        EXPECT_EQ(host.OutputConverter(4), nullptr);
        if (row.half) {
            EXPECT_TRUE(host.InputConvertersReady());
            EXPECT_TRUE(host.OutputConvertersReady());
            EXPECT_EQ(host.InputConverter(1)->integerStep(), 72);
            EXPECT_EQ(host.OutputConverter(0)->integerStep(), 18);
        }
        EXPECT_EQ(KzStatisticsRead(KzStatEngineSetupFailed),
                  1u);  // configuration failed: no engine
        // The statistics are zeroed so the next row's setup failure counts from 0 again.
        KzStatisticsZero();
    }
}

TEST_F(EngineHostTest, InactiveEngineSilencesTheOutputsAndReadsNothing) {
    StartHost();
    host_->SetEngineActive(false);
    KzTransferSet& set = BuildSet(32);
    // The capacity must exceed the set's 32 frames, because index 32 is read below.
    const std::uint32_t capacity = set.ChannelCapacity();
    for (std::uint32_t c : {0u, 3u, 4u, KZ_CH_CAPTURE}) {
        std::fill_n(set.Channel(c), capacity, 0.5f);
    }
    // The return value is true even though the engine is inactive.
    EXPECT_TRUE(host_->OnAudioBuffer(&set));
    // Each of the model's four engine outputs is silent for the set's frames only.
    for (std::uint32_t c : {0u, 3u}) {
        EXPECT_EQ(set.Channel(c)[0], 0.0f);
        EXPECT_EQ(set.Channel(c)[31], 0.0f);
        EXPECT_EQ(set.Channel(c)[32], 0.5f);
    }
    EXPECT_EQ(set.Channel(4)[0], 0.5f);  // beyond the source channels
    // The engine did not run: nothing was captured.
    EXPECT_EQ(set.Channel(KZ_CH_CAPTURE)[0], 0.5f);
}

// 24-bit stereo frames whose left sample is `left(i)` and right sample 0.
std::vector<std::uint8_t> Frames24(std::uint32_t frames, std::int32_t (*left)(std::uint32_t)) {
    // Each frame is 6 bytes, two 3-byte little-endian samples. Left gets the low three bytes of
    // `left(i)`, so -40000 (0xFFFF63C0) is stored as C0 63 FF.
    std::vector<std::uint8_t> bytes(frames * 6, 0);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto v = static_cast<std::uint32_t>(left(i));
        bytes[6 * i] = static_cast<std::uint8_t>(v);
        bytes[6 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        bytes[6 * i + 2] = static_cast<std::uint8_t>(v >> 16);
    }
    return bytes;
}

TEST_F(EngineHostTest, CaptureCollectsTheConvertedInputUntilEnoughFrames) {
    StartHost();
    // Each set carries 96 frames. The left input ramps from -40000 in steps of 1000, so one set's
    // first two samples are -40000 and -39000.
    constexpr std::uint32_t kFrames = 96;  // 2 ms at 48000 Hz
    const std::vector<std::uint8_t> input = Frames24(
        kFrames, [](std::uint32_t i) { return static_cast<std::int32_t>(i * 1000) - 40000; });
    // The target is 16 floats longer than the capture, and is filled with -9, so a write past the
    // end shows.
    std::vector<float> target(KZ_CAPTURE_BYTES / 4 + 16, -9.0f);
    KzTransferSet& set = BuildSet(kFrames);
    std::memcpy(set.InputBytes(), input.data(), input.size());

    std::atomic<bool> captured{false};
    NTSTATUS captureStatus = STATUS_PENDING;
    // `CaptureInput` blocks on its own thread while this thread feeds sets at `DISPATCH_LEVEL`, as
    // the audio path does. The cap of 100000 sets keeps the loop finite if the capture never ends.
    KzMachineThread capture([&] {
        captureStatus = host_->CaptureInput(target.data(), KZ_CAPTURE_BYTES);
        captured = true;
    });
    std::uint32_t sets = 0;
    while (!captured && sets < 100000) {
        set.PrepareIo();
        const KIRQL old = KeRaiseIrqlToDpcLevel();
        host_->OnAudioBuffer(&set);
        KeLowerIrql(old);
        ++sets;
        KzRunUntilIdle();  // the capturing thread takes what the set gave it
    }
    capture.Join();
    ASSERT_EQ(captureStatus, STATUS_SUCCESS);
    // The capture holds whole sets of the converted first channel and stops at 0x10000 frames.
    const float first = -40000.0f * 1.1920930e-07f;
    bool foundStart = false;
    for (std::uint32_t i = 0; i < KZ_ENGINE_CAPTURE_FRAMES_DONE; i += kFrames) {
        if (target[i] == first) {
            foundStart = true;
            EXPECT_EQ(target[i + 1], -39000.0f * 1.1920930e-07f);
            break;
        }
    }
    EXPECT_TRUE(foundStart);
    // The capture ends at the first set boundary at or past the frame count. With 0x10000 frames:
    // 65536 % 96 = 64, so (96 − 64) % 96 = 32, and index 65568 (683 whole sets) must still hold
    // -9.
    EXPECT_EQ(target[KZ_ENGINE_CAPTURE_FRAMES_DONE +
                     (kFrames - KZ_ENGINE_CAPTURE_FRAMES_DONE % kFrames) % kFrames],
              -9.0f);
    EXPECT_EQ(KzHostTestEngineMode(host_->Engine()), 0u);  // mode restored
    // A short or missing target is refused at once.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, host_->CaptureInput(target.data(), 0x40000));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, host_->CaptureInput(nullptr, KZ_CAPTURE_BYTES));
}

// With no audio buffers arriving, the capture gives up with `STATUS_UNSUCCESSFUL`, leaves the
// target untouched and still puts the mode back to 0.
TEST_F(EngineHostTest, CaptureWithoutAudioTimesOutAndRestoresTheMode) {
    StartHost();
    std::vector<float> target(KZ_CAPTURE_BYTES / 4, -9.0f);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, host_->CaptureInput(target.data(), KZ_CAPTURE_BYTES));
    EXPECT_EQ(KzHostTestEngineMode(host_->Engine()), 0u);
    EXPECT_EQ(target[0], -9.0f);
}

// Six bad values leave the engine running; seven silence it. The last count is always recorded,
// while the silence counter rises only when the engine is silenced.
TEST_F(EngineHostTest, SanitizeSilencesTheEngineAboveSixBadValues) {
    StartHost();
    // The test variant exists once (type 5); the gain stages and input stage are clean.
    KzHostTestSetBadValues(6);
    host_->SanitizeEngine();
    EXPECT_TRUE(host_->engineActive());
    EXPECT_EQ(KzStatisticsRead(KzStatLastSanitizeCount), 6u);
    EXPECT_EQ(KzStatisticsRead(KzStatEngineSilenced), 0u);
    KzHostTestSetBadValues(7);
    host_->SanitizeEngine();
    EXPECT_FALSE(host_->engineActive());
    EXPECT_EQ(KzStatisticsRead(KzStatLastSanitizeCount), 7u);
    EXPECT_EQ(KzStatisticsRead(KzStatEngineSilenced), 1u);
    // Called at DISPATCH_LEVEL (the audio path) as well as from a passive thread.
    host_->SetEngineActive(true);
    const KIRQL old = KeRaiseIrqlToDpcLevel();
    host_->SanitizeEngine();
    KeLowerIrql(old);
    EXPECT_FALSE(host_->engineActive());
}

// Nine bad values would silence the engine, but a message triggers the check only once an option
// within mask 31 is set. 0 and 0x20 leave the engine active; 1 runs the check and silences it.
TEST_F(EngineHostTest, SanitizeCheckRunsOnlyWithTheOptionWord) {
    StartHost();
    KzHostTestSetBadValues(9);
    const KzEngineMessage status = EngineMessage(KZ_ENGINE_MSG_GET_VARIANT_STATUS, 0);
    host_->SendMessage(&status);
    EXPECT_TRUE(host_->engineActive());
    EXPECT_EQ(KzStatisticsRead(KzStatSanitizeAfterMessage), 0u);
    host_->SetSanitizeOption(0x20);  // outside the mask 31
    host_->SendMessage(&status);
    EXPECT_TRUE(host_->engineActive());
    host_->SetSanitizeOption(1);
    host_->SendMessage(&status);
    EXPECT_EQ(KzStatisticsRead(KzStatSanitizeAfterMessage), 1u);
    EXPECT_EQ(KzStatisticsRead(KzStatLastSanitizeOption), 1u);
    EXPECT_FALSE(host_->engineActive());
}

TEST_F(EngineHostTest, VariantOptionReachesVariantFiveOnly) {
    StartHost();
    // The option keeps only its low byte, 0x34. The full 0x1234 goes to variant 5 as an option
    // command, while under variant 3 no command is sent.
    host_->SetVariantOption(0x1234);
    EXPECT_EQ(host_->variantOption(), 0x34u);
    EXPECT_EQ(KzHostTestLastCommandWord(), KZ_ENGINE_OPTION_WORD);
    EXPECT_EQ(KzHostTestLastCommandValue(), 0x1234u);
    KzHostTestResetCommands();
    const KzEngineMessage select3 = EngineMessage(KZ_ENGINE_MSG_SELECT_VARIANT, 3);
    ASSERT_EQ(0u, host_->SendMessage(&select3));
    host_->SetVariantOption(2);
    EXPECT_EQ(host_->variantOption(), 2u);
    EXPECT_EQ(KzHostTestLastCommandWord(), 0u);
}

// From `PASSIVE_LEVEL`, locking with 0 raises the thread to `DISPATCH_LEVEL` and unlocking returns
// it. From `DISPATCH_LEVEL`, locking with 1 holds one lock and unlocking leaves the thread at
// `DISPATCH_LEVEL`.
TEST_F(EngineHostTest, LockCallbacksHoldTheLockAtDispatchLevel) {
    KzEngineHost host(KzHostTestCatalog());
    KzEngineHost::LockEngine(0, &host);  // raises
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KzEngineHost::UnlockEngine(&host);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    const KIRQL old = KeRaiseIrqlToDpcLevel();
    KzEngineHost::LockEngine(1, &host);
    EXPECT_EQ(KzVerifierLocksHeld(), 1u);
    KzEngineHost::UnlockEngine(&host);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeLowerIrql(old);
    KzEngineHost::LockEngine(1, nullptr);  // without a host nothing happens
    KzEngineHost::UnlockEngine(nullptr);
}

}  // namespace

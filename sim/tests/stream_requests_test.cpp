// Stream requests through the stand-in stream class as a client makes them:
// opens against the stream information (numbers, instance limits), control
// and data SRBs with the client's process on their IRP, cancel, the streams
// the stream class closes at removal, data-range checks, and the bug checks
// for an SRB completed twice or under a spin lock.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/io/process.h"
#include "platform/kernel/kernel.h"
#include "platform/kit/driver_base.h"
#include "platform/streamclass/ks_client.h"
#include "sim/machine.h"

namespace {

constexpr const char16_t* kStreamService = u"KzStreams";
// Streams are numbered 0 and 1, so opening number kStreams (2) is past the last one.
constexpr ULONG kStreams = 2;

// A minidriver with two streams (1 and 3 instances). It keeps data SRBs until
// the test completes them and records what it saw.
struct StreamDriverState {
    // Every device SRB's command, in the order they arrived.
    std::vector<SRB_COMMAND> deviceCommands;
    std::vector<PHW_STREAM_REQUEST_BLOCK> held;  // data SRBs not yet completed
    // Whether each data SRB's IRP came from a 32-bit process, recorded as the SRB arrives.
    std::vector<bool> heldFrom32bit;
    ULONG setStateValue = 0xFFFF;
    ULONG cancels = 0;
    // Both flags make the handlers misbehave on purpose, for the death test.
    bool completeUnderSpinLock = false;
    bool completeDataTwice = false;
    bool intersectionReached = false;
};
StreamDriverState g_state;
PDRIVER_UNLOAD g_streamClassUnload = nullptr;

// Device SRBs complete through the device notification with their device extension, and stream
// SRBs through the stream notification with their stream object; the status is set first so the
// stream class reads it at completion.
void CompleteDevice(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
    srb->Status = status;
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
}
void CompleteStream(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
    srb->Status = status;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

// A data SRB stays held until the test or a cancel completes it; with completeDataTwice it is
// completed twice at once, which must end in a bug check.
void ReceiveData(PHW_STREAM_REQUEST_BLOCK srb) {
    g_state.held.push_back(srb);
    g_state.heldFrom32bit.push_back(IoIs32bitProcess(srb->Irp) != 0);
    if (g_state.completeDataTwice) {
        CompleteStream(srb, STATUS_SUCCESS);
        CompleteStream(srb, STATUS_SUCCESS);
    }
}

// Control SRBs complete at once; with completeUnderSpinLock the completion happens while a spin
// lock is held, which must end in a bug check.
void ReceiveControl(PHW_STREAM_REQUEST_BLOCK srb) {
    if (srb->Command == SRB_SET_STREAM_STATE) {
        g_state.setStateValue = srb->CommandData.StreamState;
    }
    if (g_state.completeUnderSpinLock) {
        KSPIN_LOCK lock;
        KeInitializeSpinLock(&lock);
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
        CompleteStream(srb, STATUS_SUCCESS);
        KeReleaseSpinLock(&lock, old);
        return;
    }
    CompleteStream(srb, STATUS_SUCCESS);
}

// Each device SRB is logged and then completed with success, whatever its command.
void ReceivePacket(PHW_STREAM_REQUEST_BLOCK srb) {
    g_state.deviceCommands.push_back(srb->Command);
    switch (srb->Command) {
        case SRB_INITIALIZE_DEVICE:
            // The descriptor size is one header plus one HW_STREAM_INFORMATION for each of the two
            // streams, room for what SRB_GET_STREAM_INFO fills in.
            srb->CommandData.ConfigInfo->StreamDescriptorSize =
                sizeof(HW_STREAM_HEADER) + kStreams * sizeof(HW_STREAM_INFORMATION);
            break;
        case SRB_GET_STREAM_INFO: {
            PHW_STREAM_DESCRIPTOR d = srb->CommandData.StreamBuffer;
            // StreamInfo is the first element of an array that follows the header, so indexing
            // from its address reaches the second stream's entry.
            d->StreamHeader.NumberOfStreams = kStreams;
            (&d->StreamInfo)[0].NumberOfPossibleInstances = 1;
            (&d->StreamInfo)[1].NumberOfPossibleInstances = 3;
            break;
        }
        case SRB_OPEN_STREAM:
            srb->StreamObject->ReceiveDataPacket = ReceiveData;
            srb->StreamObject->ReceiveControlPacket = ReceiveControl;
            // Only stream 1 gets a clock. It answers a stream-time query with time 1234 and any
            // other query with 0, always with system time 5678; the open test checks these
            // numbers.
            if (srb->StreamObject->StreamNumber == 1) {
                srb->StreamObject->HwClockObject.HwClockFunction = [](PHW_TIME_CONTEXT t) {
                    t->Time = t->Function == TIME_GET_STREAM_TIME ? 1234 : 0;
                    t->SystemTime = 5678;
                };
            }
            break;
        case SRB_GET_DATA_INTERSECTION:
            g_state.intersectionReached = true;
            break;
        default:
            break;
    }
    CompleteDevice(srb, STATUS_SUCCESS);
}

// The SRB is dropped from held so the test cannot complete it again; it reports no bytes and
// completes as cancelled.
void CancelPacket(PHW_STREAM_REQUEST_BLOCK srb) {
    ++g_state.cancels;
    std::erase(g_state.held, srb);
    srb->ActualBytesTransferred = 0;
    CompleteStream(srb, STATUS_CANCELLED);
}

class StreamDriver : public DriverBase {
  public:
    NTSTATUS DriverEntry(PUNICODE_STRING registryPath) override {
        HW_INITIALIZATION_DATA data{};
        data.HwInitializationDataSize = sizeof(data);
        data.HwReceivePacket = ReceivePacket;
        data.HwCancelPacket = CancelPacket;
        data.DeviceExtensionSize = 64;
        data.PerRequestExtensionSize = 16;
        data.PerStreamExtensionSize = sizeof(void*);
        data.TurnOffSynchronization = TRUE;
        // Registers with the stream class, which sizes each device, request and stream extension
        // from these fields.
        const NTSTATUS status = StreamClassRegisterAdapter(DriverObject(), registryPath, &data);
        // Registration installs the stream class unload routine. It is saved in a global because
        // the replacing lambda has no captures and so converts to a plain unload pointer; the
        // lambda deletes the kit's instance first, then runs the saved routine.
        g_streamClassUnload = DriverObject()->DriverUnload;
        DriverObject()->DriverUnload = [](PDRIVER_OBJECT d) {
            delete Instance();
            g_streamClassUnload(d);
        };
        return status;
    }
};

NTSTATUS StreamDriverEntry(PDRIVER_OBJECT d, PUNICODE_STRING path) {
    return DriverBase::KitDriverEntry(
        d, path, [](PDRIVER_OBJECT) -> DriverBase* { return new StreamDriver; });
}

class StreamRequestsTest : public ::testing::Test {
  protected:
    // Each test starts from fresh driver state and a device already started.
    void SetUp() override {
        g_state = StreamDriverState{};
        machine_ = std::make_unique<KzMachine>();
        ASSERT_EQ(STATUS_SUCCESS, machine_->LoadDriver(kStreamService, StreamDriverEntry));
        node_ = machine_->AddDevice(kStreamService);
        ASSERT_NE(nullptr, node_);
        ASSERT_EQ(STATUS_SUCCESS, machine_->StartDevice(node_));
    }
    void TearDown() override {
        // Tests that removed the device themselves skip removal; every test must still unload
        // clean.
        if (node_ != nullptr && !node_->removed) {
            machine_->RemoveDevice(node_);
        }
        const KzUnloadReport report = machine_->UnloadDriver(kStreamService);
        EXPECT_TRUE(report.Clean()) << report.Describe();
        machine_.reset();
    }
    PDEVICE_OBJECT Fdo() const { return node_->functionalDevice; }

    std::unique_ptr<KzMachine> machine_;
    KzDeviceNode* node_ = nullptr;
};

TEST_F(StreamRequestsTest, OpensFollowTheStreamInformation) {
    KSDATAFORMAT format{};
    format.FormatSize = sizeof(format);
    KzKsStream* s = nullptr;
    // The failed open leaves the out pointer null.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, KzKsOpenStream(Fdo(), kStreams, &format, &s));
    EXPECT_EQ(nullptr, s);

    KzKsStream* first = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, KzKsOpenStream(Fdo(), 0, &format, &first));
    // Stream 0 allows one instance, so a second open is refused while the first is open.
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, KzKsOpenStream(Fdo(), 0, &format, &s));
    std::vector<KzKsStream*> many(3);
    for (auto& m : many) {
        ASSERT_EQ(STATUS_SUCCESS, KzKsOpenStream(Fdo(), 1, &format, &m));
    }
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, KzKsOpenStream(Fdo(), 1, &format, &s));
    EXPECT_EQ(3u, KzKsOpenInstances(Fdo(), 1));
    // Closing one of stream 1's three instances frees a slot, which the next open takes again.
    EXPECT_EQ(STATUS_SUCCESS, KzKsCloseStream(many[0]));
    EXPECT_EQ(2u, KzKsOpenInstances(Fdo(), 1));
    ASSERT_EQ(STATUS_SUCCESS, KzKsOpenStream(Fdo(), 1, &format, &many[0]));
    // Stream 1 offers a clock, stream 0 none.
    ULONGLONG time = 0;
    ULONGLONG system = 0;
    EXPECT_EQ(STATUS_SUCCESS, KzKsQueryStreamClock(many[1], TIME_GET_STREAM_TIME, &time, &system));
    EXPECT_EQ(1234u, time);
    EXPECT_EQ(5678u, system);
    EXPECT_EQ(STATUS_NOT_SUPPORTED,
              KzKsQueryStreamClock(first, TIME_GET_STREAM_TIME, &time, &system));
    EXPECT_EQ(STATUS_SUCCESS, KzKsCloseStream(first));

    // Streams left open are closed by the stream class before the device goes.
    const std::size_t before = g_state.deviceCommands.size();
    ASSERT_EQ(STATUS_SUCCESS, machine_->RemoveDevice(node_));
    // Only the commands sent by removal are kept: four streams are open (first was closed), and
    // the test expects exactly three SRB_CLOSE_STREAM before SRB_UNINITIALIZE_DEVICE.
    std::vector<SRB_COMMAND> after(g_state.deviceCommands.begin() + before,
                                   g_state.deviceCommands.end());
    EXPECT_EQ((std::vector<SRB_COMMAND>{SRB_CLOSE_STREAM, SRB_CLOSE_STREAM, SRB_CLOSE_STREAM,
                                        SRB_UNINITIALIZE_DEVICE}),
              after);
    for (auto* m : many) {
        // After removal a state change on a stream left open reports STATUS_DEVICE_REMOVED.
        EXPECT_EQ(STATUS_DEVICE_REMOVED, KzKsSetState(m, KSSTATE_RUN));
        KzKsCloseStream(m);  // the handle still closes
    }
}

TEST_F(StreamRequestsTest, DataRequestsCarryTheClientsProcessAndComplete) {
    KSDATAFORMAT format{};
    format.FormatSize = sizeof(format);
    KzKsStream* stream = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, KzKsOpenStream(Fdo(), 1, &format, &stream));
    EXPECT_EQ(STATUS_SUCCESS, KzKsSetState(stream, KSSTATE_RUN));
    EXPECT_EQ(static_cast<ULONG>(KSSTATE_RUN), g_state.setStateValue);

    KzProcess* app32 = machine_->CreateProcess(u"app32.exe", 32);
    KzProcess* app64 = machine_->CreateProcess(u"app64.exe", 64);
    std::vector<std::uint8_t> buffer(64, 0x5A);
    KSSTREAM_HEADER headers[2]{};
    for (auto& h : headers) {
        h.Size = sizeof(h);
        h.Data = buffer.data();
        h.FrameExtent = 64;
        h.DataUsed = 64;
    }
    KzKsDataRequest* fromApp32 = nullptr;
    KzKsDataRequest* fromApp64 = nullptr;
    {
        // The scope makes app32 current while the request is submitted, and the driver sees that
        // process through the SRB's IRP; heldFrom32bit below must read true, then false.
        KzProcessScope scope(app32);
        fromApp32 = KzKsSubmitData(stream, true, &headers[0]);
    }
    {
        KzProcessScope scope(app64);
        fromApp64 = KzKsSubmitData(stream, false, &headers[1]);
    }
    ASSERT_NE(nullptr, fromApp32);
    ASSERT_NE(nullptr, fromApp64);
    ASSERT_EQ(2u, g_state.held.size());
    EXPECT_EQ((std::vector<bool>{true, false}), g_state.heldFrom32bit);
    PHW_STREAM_REQUEST_BLOCK write = g_state.held[0];
    EXPECT_EQ(SRB_WRITE_DATA, write->Command);
    // A data SRB carries both flags, points at the caller's header and counts one buffer.
    EXPECT_EQ(SRB_HW_FLAGS_STREAM_REQUEST | SRB_HW_FLAGS_DATA_TRANSFER, write->Flags);
    EXPECT_EQ(&headers[0], write->CommandData.DataBufferArray);
    EXPECT_EQ(1u, write->NumberOfBuffers);
    ASSERT_NE(nullptr, write->SRBExtension);  // room for the driver's queue link
    // Still held by the driver, so a 1 ms wait times out.
    EXPECT_EQ(STATUS_TIMEOUT, KzKsWaitData(fromApp32, 1));

    // The driver completes the write; the client cancels the read.
    g_state.held.erase(g_state.held.begin());
    write->ActualBytesTransferred = 64;
    CompleteStream(write, STATUS_SUCCESS);
    EXPECT_EQ(STATUS_SUCCESS, KzKsWaitData(fromApp32, 10000));
    KzKsCancelData(fromApp64);
    // The cancel of the read reaches CancelPacket once, so it completes as cancelled with one
    // cancel counted.
    EXPECT_EQ(STATUS_CANCELLED, KzKsWaitData(fromApp64, 10000));
    EXPECT_EQ(1u, g_state.cancels);
    KzKsCancelData(fromApp32);  // complete already: the driver is not asked
    EXPECT_EQ(1u, g_state.cancels);
    // Each request is released once, and both releases succeed.
    EXPECT_TRUE(KzKsReleaseData(fromApp32));
    EXPECT_TRUE(KzKsReleaseData(fromApp64));
    EXPECT_EQ(STATUS_SUCCESS, KzKsCloseStream(stream));
}

TEST_F(StreamRequestsTest, DataRangesAreCheckedBeforeTheDriverSeesThem) {
    KSDATARANGE_AUDIO range{};
    range.DataRange.FormatSize = sizeof(range);
    // The output buffer for the intersection result; its size is passed as the limit.
    std::uint8_t out[104];
    ULONG returned = 0;
    struct Case {
        ULONG formatSize;
        ULONG passed;
        NTSTATUS expected;
        bool reaches;
    };
    // Each case sets the size the range claims and the size passed. Only the first, where both are
    // the range's full size, may reach the minidriver; a range claiming more than was passed, one
    // below a range, or a short buffer is refused before it.
    const Case cases[] = {
        {sizeof(range), sizeof(range), STATUS_SUCCESS, true},
        {sizeof(range), sizeof(KSDATARANGE), STATUS_INVALID_PARAMETER, false},  // claims more
        {16, sizeof(range), STATUS_INVALID_PARAMETER, false},                   // below a range
        {sizeof(range), 8, STATUS_INVALID_PARAMETER, false},
    };
    for (const Case& c : cases) {
        g_state.intersectionReached = false;
        range.DataRange.FormatSize = c.formatSize;
        EXPECT_EQ(c.expected,
                  KzKsDataIntersection(Fdo(), 0, &range, c.passed, out, sizeof(out), &returned))
            << c.formatSize << "/" << c.passed;
        EXPECT_EQ(c.reaches, g_state.intersectionReached);
    }
}

using StreamRequestsDeathTest = StreamRequestsTest;

// Each death block runs in a child process, so its flag and its bug check leave the parent's state
// untouched and the stream still closes normally at the end.
TEST_F(StreamRequestsDeathTest, CompletionUnderASpinLockOrTwiceIsABugCheck) {
    KSDATAFORMAT format{};
    format.FormatSize = sizeof(format);
    KzKsStream* stream = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, KzKsOpenStream(Fdo(), 0, &format, &stream));
    EXPECT_DEATH(
        {
            g_state.completeUnderSpinLock = true;
            KzKsSetState(stream, KSSTATE_PAUSE);
        },
        "while holding a spin lock");
    EXPECT_DEATH(
        {
            g_state.completeDataTwice = true;
            KSSTREAM_HEADER header{};
            KzKsSubmitData(stream, true, &header);
        },
        "completed a second time");
    KzKsCloseStream(stream);
}

}  // namespace

// The MIDI pins through the stand-in stream class on simulated devices:
// what a render SRB sends to the device, how captured messages fill the
// read SRBs, two capture pins, the identity request, a port mode's channel
// remapping, the MIDI switch, and stops and removals with MIDI in flight.
#include <gtest/gtest.h>

#include "platform/kernel/machine_thread.h"

#include "kernel/driver/tests/support/midi_pin_fixture.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_maker_id.h"

namespace {

// A message the device must get: it closes whatever the SRB before it left
// open and shows that the router has sent everything before it.
const MidiBytes kMarker = {0xB0, 0x7B, 0x00};

// One render SRB: the events packed into it, the bytes the device must receive before the marker,
// and the status the SRB must end with.
struct RenderCase {
    const char* name;
    std::vector<MidiBytes> events;
    MidiBytes toDevice;  // before the marker
    NTSTATUS status = STATUS_SUCCESS;
    ULONG claimedBytes = 0;  // non-zero: the first event's ByteCount says this many
};

void PrintTo(const RenderCase& c, std::ostream* os) {
    *os << c.name;
}

class MidiRenderSrb : public MidiPinTest, public ::testing::WithParamInterface<RenderCase> {};

// Sends one write SRB, then the marker. Reading exactly expected.size() bytes checks both what
// reached the device and that nothing extra came between. On success the SRB reports the whole
// packed buffer as transferred; on failure it reports 0.
TEST_P(MidiRenderSrb, SendsItsMessagesToTheDevice) {
    const RenderCase& c = GetParam();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_BASS_CATRIXQE));
    KzKsStream* render = OpenRunning(KZ_STREAM_MIDI_RENDER);
    ASSERT_NE(nullptr, render);
    MidiBytes data = PackMidiEvents(c.events);
    if (c.claimedBytes != 0) {
        // Overwrites the first event's header, a time delta and a byte count. In the refused case
        // it claims 9 bytes for an event that holds 3, so the event reaches past the data.
        const KSMUSICFORMAT header{0, c.claimedBytes};
        std::memcpy(data.data(), &header, sizeof(header));
    }
    MidiRequest r;
    SubmitWrite(render, r, data);
    EXPECT_EQ(c.status, KzKsWaitData(r.request, 10000));
    EXPECT_EQ(NT_SUCCESS(c.status) ? data.size() : 0u,
              KzKsDataSrb(r.request)->ActualBytesTransferred);
    EXPECT_TRUE(KzKsReleaseData(r.request));
    // The marker goes through the same pin, so the device output up to it holds all the SRB sent.
    ASSERT_EQ(STATUS_SUCCESS, Write(render, {kMarker}));
    MidiBytes expected = c.toDevice;
    expected.insert(expected.end(), kMarker.begin(), kMarker.end());
    EXPECT_EQ(expected, DeviceOut(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Events, MidiRenderSrb,
    ::testing::Values(
        RenderCase{"TwoMessagesInOneEvent",
                   {{0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00}},
                   {0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00}},
        RenderCase{"EveryEventOfTheSrb",
                   {{0x90, 0x3C, 0x40}, {0xC0, 0x05}, {0x80, 0x3C, 0x00}},
                   {0x90, 0x3C, 0x40, 0xC0, 0x05, 0x80, 0x3C, 0x00}},
        RenderCase{"RunningStatusAcrossEvents",
                   {{0x90, 0x3C, 0x40}, {0x3C, 0x00}},
                   {0x90, 0x3C, 0x40, 0x90, 0x3C, 0x00}},
        RenderCase{"QuarterFrame56IsWithheld", {{0xF1, 0x56}}, {}},
        RenderCase{"OtherQuarterFramesPass", {{0xF1, 0x21}}, {0xF1, 0x21, 0xF7}},
        RenderCase{"SongPositionIsWithheld", {{0xF2, 0x01, 0x02}}, {}},
        RenderCase{
            "AnEventPastTheDataIsRefused", {{0x90, 0x3C, 0x40}}, {}, STATUS_INVALID_PARAMETER, 9}),
    [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// Another writer holds the device MIDI mutex for longer than the 3 s a message waits: the
// message is not sent, and the SRB completes with success all the same.
TEST_F(MidiPinTest, ARenderMessageThatCannotTakeTheDeviceMutexIsDroppedAndTheSrbSucceeds) {
    // The holder thread takes the device MIDI mutex before the write, because the main thread
    // waits for taken. It keeps the mutex until after the write has completed. The note therefore
    // finds the mutex held for its whole wait. The device output then holds only the marker.
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE));
    KzKsStream* render = OpenRunning(KZ_STREAM_MIDI_RENDER);
    KernelEvent taken(NotificationEvent, FALSE);
    KernelEvent done(NotificationEvent, FALSE);
    KzMachineThread holder("a writer holding the mutex", [&] {
        Device()->DeviceMidiMutex().Wait();
        taken.Set();
        done.Wait();
        Device()->DeviceMidiMutex().Release();
    });
    taken.Wait();
    EXPECT_EQ(STATUS_SUCCESS, Write(render, {{0x90, 0x3C, 0x40}}));
    done.Set();
    holder.Join();
    ASSERT_EQ(STATUS_SUCCESS, Write(render, {kMarker}));
    EXPECT_EQ(kMarker, DeviceOut(kMarker.size()));
}

// A read request sent to the render pin skips the write's check of DataUsed: the pump looks for
// events only inside its buffer, and the pin goes on working.
TEST_F(MidiPinTest, AReadOnTheRenderPinParsesNoByteBeyondItsBuffer) {
    // The SRB is submitted as a read (false) with a DataUsed far past FrameExtent. The note inside
    // the buffer still reaches the device, and the pin then sends the marker as usual.
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE));
    KzKsStream* render = OpenRunning(KZ_STREAM_MIDI_RENDER);
    ASSERT_NE(nullptr, render);
    MidiRequest r;
    r.data = PackMidiEvents({{0x90, 0x3C, 0x40}});
    r.header.Size = sizeof(r.header);
    r.header.Data = r.data.data();
    r.header.FrameExtent = static_cast<ULONG>(r.data.size());
    r.header.DataUsed = 0xFFFFFFF0u;
    r.request = KzKsSubmitData(render, false, &r.header);
    ASSERT_NE(nullptr, r.request);
    // Only completion is required here; the test does not pin down which status this SRB gets.
    ASSERT_NE(STATUS_TIMEOUT, KzKsWaitData(r.request, 10000));
    EXPECT_TRUE(KzKsReleaseData(r.request));
    ASSERT_EQ(STATUS_SUCCESS, Write(render, {kMarker}));
    MidiBytes expected = {0x90, 0x3C, 0x40};
    expected.insert(expected.end(), kMarker.begin(), kMarker.end());
    EXPECT_EQ(expected, DeviceOut(expected.size()));
}

// One capture run: the bytes the simulated device sends, the FrameExtent of every read SRB, and
// what each SRB must return.
struct CaptureCase {
    const char* name;
    MidiBytes fromDevice;
    ULONG frameExtent;
    // Each SRB: its status, ByteCount and DataUsed.
    std::vector<std::tuple<NTSTATUS, ULONG, ULONG>> srbs;
};

void PrintTo(const CaptureCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds an exclusive message of the given length: F0, then length - 2 bytes of 0x01, then F7.
// SysEx(200) holds 198 data bytes.
MidiBytes SysEx(std::size_t length) {
    MidiBytes bytes(length, 0x01);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

class MidiCaptureSrb : public MidiPinTest, public ::testing::WithParamInterface<CaptureCase> {};

// Each expected SRB reads one event. On success its bytes are gathered, and the gathered bytes
// must equal everything the device sent. The case values fit an 8-byte event header with DataUsed
// rounded up to a multiple of four and capped at FrameExtent. A 3-byte message gives 8 + 3 = 11,
// rounded to 12. With a 104-byte frame, each SRB carries 96 bytes, so 200 bytes take 96 + 96 + 8,
// and the last DataUsed is 16. A 10-byte frame carries 2 bytes and then 1, with DataUsed 10 both
// times. A 4-byte frame cannot hold the header at all.
TEST_P(MidiCaptureSrb, PacksOneEventAnSrb) {
    const CaptureCase& c = GetParam();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_W51_1));  // passes device input as it comes
    KzKsStream* capture = OpenRunning(KZ_STREAM_MIDI_CAPTURE);
    ASSERT_NE(nullptr, capture);
    KzSimFeedMidiIn(*Sim(), c.fromDevice);
    MidiBytes carried;
    for (const auto& [status, byteCount, dataUsed] : c.srbs) {
        const CapturedEvent event = ReadEvent(capture, c.frameExtent);
        EXPECT_EQ(status, event.status);
        EXPECT_EQ(dataUsed, event.dataUsed);
        EXPECT_LE(event.dataUsed, c.frameExtent);
        if (NT_SUCCESS(status)) {
            EXPECT_EQ(byteCount, event.byteCount);
            carried.insert(carried.end(), event.bytes.begin(), event.bytes.end());
        }
    }
    // A failing case carries no bytes, so the comparison applies only when the first SRB succeeds.
    if (NT_SUCCESS(std::get<0>(c.srbs.front()))) {
        EXPECT_EQ(c.fromDevice, carried);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MidiCaptureSrb,
    ::testing::Values(
        CaptureCase{"ThreeByteMessage", {0x90, 0x3C, 0x40}, 104, {{STATUS_SUCCESS, 3, 12}}},
        CaptureCase{
            "TwoHundredByteSysExInThreeSrbs",
            SysEx(200),
            104,
            {{STATUS_SUCCESS, 96, 104}, {STATUS_SUCCESS, 96, 104}, {STATUS_SUCCESS, 8, 16}}},
        CaptureCase{"DataUsedStaysInsideTheBuffer",
                    {0x90, 0x3C, 0x40},
                    10,
                    {{STATUS_SUCCESS, 2, 10}, {STATUS_SUCCESS, 1, 10}}},
        CaptureCase{
            "NoRoomForTheEventHeader", {0x90, 0x3C, 0x40}, 4, {{STATUS_BUFFER_TOO_SMALL, 0, 0}}}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

// Both pins get all three messages, including the exclusive one, each in the order it was fed.
TEST_F(MidiPinTest, TwoCapturePinsEachReceiveEveryCapturedMessage) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_W51_1));
    KzKsStream* first = OpenRunning(KZ_STREAM_MIDI_CAPTURE);
    KzKsStream* second = OpenRunning(KZ_STREAM_MIDI_CAPTURE);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(2, PortManager()->CapturePins());
    const std::vector<MidiBytes> messages = {{0x90, 0x3C, 0x40}, {0xC3, 0x07}, SysEx(20)};
    for (const MidiBytes& message : messages) {
        KzSimFeedMidiIn(*Sim(), message);
    }
    for (KzKsStream* pin : {first, second}) {
        for (const MidiBytes& message : messages) {
            EXPECT_EQ(message, ReadMessage(pin));
        }
    }
}

// The request is the universal identity request. The reply must come back on the capture pin, and
// after ClearLog the simulated bus must record no outgoing transfer.
TEST_F(MidiPinTest, TheIdentityRequestIsAnsweredWithoutReachingTheDevice) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_BRENLOW));  // neither port mode, no MIDI pipes
    KzKsStream* capture = OpenRunning(KZ_STREAM_MIDI_CAPTURE);
    KzKsStream* render = OpenRunning(KZ_STREAM_MIDI_RENDER);
    // Clearing the log first means only records from the identity request are checked below.
    Sim()->ClearLog();
    ASSERT_EQ(STATUS_SUCCESS, Write(render, {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}));
    const MidiBytes reply = ReadMessage(capture);
    MidiBytes expected = {0xF0, 0x7E, 0x7F, 0x06, 0x02};
    expected.insert(expected.end(), KZ_MAKER_MIDI_ID, KZ_MAKER_MIDI_ID + 3);
    // The model code 0x10008, little-endian, and a software revision of 0.
    expected.insert(expected.end(), {0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7});
    EXPECT_EQ(expected, reply);
    for (const KzSimUsbRecord& record : Sim()->Log()) {
        EXPECT_NE(KzSimUsbRecord::Kind::TransferOut, record.kind);
    }
}

TEST_F(MidiPinTest, PortModeARemapsChannelsBothWays) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE));
    KzKsStream* capture = OpenRunning(KZ_STREAM_MIDI_CAPTURE);
    KzKsStream* render = OpenRunning(KZ_STREAM_MIDI_RENDER);
    // Device input: only MIDI channel 3 is taken, as channel 1.
    KzSimFeedMidiIn(*Sim(), MidiBytes{0x90, 0x3C, 0x40, 0x92, 0x3C, 0x41, 0x93, 0x3C, 0x42});
    EXPECT_EQ(MidiBytes({0x90, 0x3C, 0x41}), ReadMessage(capture));
    // Output: the channel keeps only its bit 2.
    ASSERT_EQ(STATUS_SUCCESS, Write(render, {{0x95, 0x3C, 0x40}}));
    // 0x95 is channel index 5 and comes out as index 4.
    EXPECT_EQ(MidiBytes({0x94, 0x3C, 0x40}), DeviceOut(3));
}

// Opening two capture pins sends MIDI-on only once. Closing the first, even after it was stopped,
// sends no MIDI-off and leaves the render port open. Closing the last sends MIDI-off, leaves no
// port open and leaves no transfer pending on the MIDI-in endpoint.
TEST_F(MidiPinTest, TheLastCapturePinToCloseSwitchesTheDeviceMidiOff) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE));
    const std::uint16_t midiOn = 0x0101;   // KZ_VREQ_CONTROL, control 0x01
    const std::uint16_t midiOff = 0x0001;  // KZ_VREQ_CONTROL, control 0x00
    KzKsStream* first = OpenRunning(KZ_STREAM_MIDI_CAPTURE);
    KzKsStream* second = OpenRunning(KZ_STREAM_MIDI_CAPTURE);
    EXPECT_EQ(1u, CountVendor(midiOn));
    // A pin stopped before it closes still lets the port go at its close.
    ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(first, KSSTATE_STOP));
    EXPECT_EQ(STATUS_SUCCESS, Close(first));
    EXPECT_EQ(0u, CountVendor(midiOff));
    EXPECT_TRUE(PortManager()->IsPortOpen(KZ_MIDI_PORT_RENDER));
    EXPECT_EQ(STATUS_SUCCESS, Close(second));
    EXPECT_EQ(1u, CountVendor(midiOff));
    EXPECT_EQ(0, PortManager()->OpenPorts());
    EXPECT_EQ(0u, Bus().Host().PendingTransfers(Sim()->PhysicalDevice(), KZ_SIM_EP_MIDI_IN));
}

// Waiting for exactly one pending MIDI-in transfer makes sure the poll is waiting on the device
// before Stop runs. Stop must cancel that transfer and close every port.
TEST_F(MidiPinTest, StoppingThePortManagerEndsAPollWaitingOnTheDevice) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE));
    OpenRunning(KZ_STREAM_MIDI_CAPTURE);
    ASSERT_TRUE(WaitUntil([&] {
        return Bus().Host().PendingTransfers(Sim()->PhysicalDevice(), KZ_SIM_EP_MIDI_IN) == 1;
    }));
    PortManager()->Stop();
    EXPECT_EQ(0u, Bus().Host().PendingTransfers(Sim()->PhysicalDevice(), KZ_SIM_EP_MIDI_IN));
    EXPECT_EQ(0, PortManager()->OpenPorts());
}

// Six 64-byte reads compete with 40 fed notes, and six writes of 30 notes each are queued, so SRBs
// are in flight both ways when the device is removed. Every one must complete and be released. A
// read submitted after the removal must fail with STATUS_DEVICE_REMOVED.
TEST_F(MidiPinTest, SurpriseRemovalWithMidiInBothDirectionsCompletesEverySrb) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE));
    KzKsStream* capture = OpenRunning(KZ_STREAM_MIDI_CAPTURE);
    KzKsStream* render = OpenRunning(KZ_STREAM_MIDI_RENDER);
    std::vector<MidiRequest> reads(6);
    std::vector<MidiRequest> writes(6);
    for (MidiRequest& read : reads) {
        SubmitRead(capture, read, 64);
    }
    for (int i = 0; i < 40; ++i) {
        KzSimFeedMidiIn(*Sim(), MidiBytes{0x92, 0x3C, static_cast<std::uint8_t>(i)});
    }
    std::vector<MidiBytes> notes;
    for (int i = 0; i < 30; ++i) {
        notes.push_back({0x90, 0x3C, static_cast<std::uint8_t>(i)});
    }
    for (MidiRequest& write : writes) {
        SubmitWrite(render, write, PackMidiEvents(notes));
    }
    ASSERT_EQ(STATUS_SUCCESS, Machine().SurpriseRemoveDevice(Node()));
    for (auto* list : {&reads, &writes}) {
        for (MidiRequest& r : *list) {
            EXPECT_NE(STATUS_TIMEOUT, KzKsWaitData(r.request, 10000));
            EXPECT_TRUE(KzKsReleaseData(r.request));
        }
    }
    MidiRequest late;
    SubmitRead(capture, late, 64);
    EXPECT_EQ(STATUS_DEVICE_REMOVED, KzKsWaitData(late.request, 10000));
    EXPECT_TRUE(KzKsReleaseData(late.request));
}

// StreamInfo is indexed as an array by stream id. Every MIDI stream id from
// KZ_STREAM_MIDI_BRIDGE_OUT through KZ_STREAM_MIDI_CAPTURE must allow zero instances, and format
// intersection on the capture stream is not implemented.
TEST_F(MidiPinTest, TheCatrixZ5OffersNoMidiStream) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIX_Z5));
    const HW_STREAM_DESCRIPTOR* descriptor = KzKsStreamDescriptor(Fdo());
    ASSERT_NE(nullptr, descriptor);
    for (ULONG midi = KZ_STREAM_MIDI_BRIDGE_OUT; midi <= KZ_STREAM_MIDI_CAPTURE; ++midi) {
        EXPECT_EQ(0u, (&descriptor->StreamInfo)[midi].NumberOfPossibleInstances) << midi;
    }
    KSDATARANGE range{};
    range.FormatSize = sizeof(range);
    std::uint8_t format[104];
    ULONG returned = 0;
    EXPECT_EQ(STATUS_NOT_IMPLEMENTED,
              KzKsDataIntersection(Fdo(), KZ_STREAM_MIDI_CAPTURE, &range, sizeof(range), format,
                                   sizeof(format), &returned));
}

}  // namespace

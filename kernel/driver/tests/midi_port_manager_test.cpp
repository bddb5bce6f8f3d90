// The MIDI port manager without the USB stack: ports and the MIDI switch,
// port 1 held by the capture pins, reads of a port, the device poll (and a
// stop while it waits in a read), the capture distribution, the device MIDI
// mutex, and which router type each writer's messages take.
#include <gtest/gtest.h>

#include "platform/kernel/machine_thread.h"

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/midi/kz_midi_port_manager.h"
#include "kernel/driver/tests/support/fake_midi_device.h"
#include "kernel/driver/tests/support/pool_clean_fixture.h"
#include "kernel/driver/tests/support/recording_midi_router.h"
#include "platform/kernel/clock.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Upper bound for each wait on the fake device or a capture queue. A hung poll then fails the test
// after ten seconds instead of blocking the run.
constexpr ULONG kWaitMs = 10000;

// Turns port mode A off and sets the pipe layout, which decides whether the manager has MIDI pipes
// to poll and write. Every other capability keeps its default.
KzDeviceCaps Caps(KzPipeLayout pipeLayout) {
    KzDeviceCaps caps;
    caps.midiPortModeA = 0;
    caps.pipeLayout = pipeLayout;
    return caps;
}

// Each test builds its manager, fake device and recording router through Start. TearDown destroys
// the manager before deleting the router and resetting the device, because Start bound the manager
// to both.
class MidiPortManagerTest : public KzPoolCleanTest {
  protected:
    void TearDown() override {
        KzMidiPortManager::Destroy();
        delete router_;
        device_.reset();
        KzPoolCleanTest::TearDown();
    }
    // Create hands out the single manager: a second Create returns nullptr while the first exists.
    // The router is placed in NonPagedPool and initialised from the device's caps before binding,
    // so messages the poll forwards land in its record.
    KzMidiPortManager* Start(KzPipeLayout pipeLayout = KZ_PIPE_LAYOUT_ISOCH_MIDI) {
        device_ = std::make_unique<FakeMidiDevice>(Caps(pipeLayout));
        KzMidiPortManager* manager = KzMidiPortManager::Create();
        EXPECT_NE(nullptr, manager);
        EXPECT_EQ(nullptr, KzMidiPortManager::Create());  // there is only one
        EXPECT_TRUE(manager->Start(device_.get()));
        router_ = new (NonPagedPool) RecordingRouter();
        EXPECT_TRUE(router_->Init(device_->Caps()));
        manager->BindRouter(router_);
        return manager;
    }
    // Wraps the bytes in a message and queues it on one port. This returns false for a closed port
    // and for an empty message.
    static bool Queue(KzMidiPortManager* manager, const Bytes& bytes, std::uint32_t port) {
        const KzMidiMessage message = Message(bytes);
        return manager->QueueMessage(&message, port);
    }
    // The length goes in as the room and comes back as the bytes written. An empty result covers
    // three cases: no message, a closed port, or a message longer than the room. For example, with
    // room 3 the four bytes F2 01 02 F7 fail, and that message is dropped.
    static Bytes Read(KzMidiPortManager* manager, std::uint32_t port, ULONG room = 16) {
        Bytes buffer(room);
        ULONG length = room;
        if (!manager->ReadPort(port, buffer.data(), &length)) {
            return {};
        }
        buffer.resize(length);
        return buffer;
    }

    std::unique_ptr<FakeMidiDevice> device_;
    RecordingRouter* router_ = nullptr;
};

// KZ_MIDI_PORT_COUNT is one past the last port and is refused. Opening an open port again succeeds
// without being counted twice, so two ports give 2. Controls lists each MIDI switch write: one
// true at the first open, and false only once the count reaches zero.
TEST_F(MidiPortManagerTest, TheFirstOpenSwitchesMidiOnAndTheLastCloseSwitchesItOff) {
    KzMidiPortManager* manager = Start();
    EXPECT_FALSE(manager->OpenPort(KZ_MIDI_PORT_COUNT));
    ASSERT_TRUE(manager->OpenPort(KZ_MIDI_PORT_CHANNEL_A));
    ASSERT_TRUE(manager->OpenPort(KZ_MIDI_PORT_CHANNEL_B));
    EXPECT_TRUE(manager->OpenPort(KZ_MIDI_PORT_CHANNEL_B));  // already open
    EXPECT_EQ(2, manager->OpenPorts());
    EXPECT_EQ(std::vector<bool>({true}), device_->Controls());
    // The poll reads the MIDI IN pipe while a port is open.
    EXPECT_EQ(STATUS_SUCCESS, device_->ReadWaits().WaitMs(kWaitMs));

    manager->ClosePort(KZ_MIDI_PORT_CHANNEL_A);
    EXPECT_EQ(std::vector<bool>({true}), device_->Controls());
    manager->ClosePort(KZ_MIDI_PORT_CHANNEL_B);
    EXPECT_EQ(std::vector<bool>({true, false}), device_->Controls());
    EXPECT_EQ(0, manager->OpenPorts());
}

// RegisterCapturePin returns the slot it filled, or KZ_MIDI_CAPTURE_SLOTS when every slot is
// taken. UnregisterCapturePin returns the same value for a queue it never held. The array has one
// spare queue for that overflow case.
TEST_F(MidiPortManagerTest, PortOneStaysOpenUntilTheLastCapturePinLetsItGo) {
    KzMidiPortManager* manager = Start();
    KzMessageQueue queues[KZ_MIDI_CAPTURE_SLOTS + 1];
    for (std::uint32_t i = 0; i < KZ_MIDI_CAPTURE_SLOTS; ++i) {
        EXPECT_EQ(i, manager->RegisterCapturePin(&queues[i]));
    }
    EXPECT_EQ(KZ_MIDI_CAPTURE_SLOTS, manager->RegisterCapturePin(&queues[8]));  // all taken
    EXPECT_EQ(KZ_MIDI_CAPTURE_SLOTS, manager->UnregisterCapturePin(&queues[8]));
    ASSERT_TRUE(manager->OpenPort(KZ_MIDI_PORT_RENDER));
    // Each pass closes the render port before letting pin i go, so every close happens while at
    // least one pin still holds the port and leaves it open.
    for (std::uint32_t i = 0; i < KZ_MIDI_CAPTURE_SLOTS; ++i) {
        manager->ClosePort(KZ_MIDI_PORT_RENDER);
        EXPECT_TRUE(manager->IsPortOpen(KZ_MIDI_PORT_RENDER)) << i;
        EXPECT_EQ(i, manager->UnregisterCapturePin(&queues[i]));
    }
    manager->ClosePort(KZ_MIDI_PORT_RENDER);
    EXPECT_FALSE(manager->IsPortOpen(KZ_MIDI_PORT_RENDER));
    EXPECT_EQ(std::vector<bool>({true, false}), device_->Controls());
}

// Channel messages come out with their channel cleared to 1 (0x95 becomes 0x90, 0xCF becomes
// 0xC0). System messages come out byte for byte. A queue on a port that is not yet open fails, and
// so does an empty message.
TEST_F(MidiPortManagerTest, ReadPortReportsChannelMessagesOnChannelOneAndSystemMessagesAsTheyCame) {
    KzMidiPortManager* manager = Start();
    EXPECT_FALSE(Queue(manager, {0x95, 0x3C, 0x40}, KZ_MIDI_PORT_CHANNEL_A));
    ASSERT_TRUE(manager->OpenPort(KZ_MIDI_PORT_CHANNEL_A));
    for (const Bytes& message :
         {Bytes{0x95, 0x3C, 0x40}, Bytes{0xCF, 0x05}, Bytes{0xF1, 0x56, 0xF7},
          Bytes{0xF2, 0x01, 0x02, 0xF7}, Bytes{0xF6, 0xF7}}) {
        EXPECT_TRUE(Queue(manager, message, KZ_MIDI_PORT_CHANNEL_A));
    }
    EXPECT_FALSE(Queue(manager, {}, KZ_MIDI_PORT_CHANNEL_A));
    EXPECT_EQ(Bytes({0x90, 0x3C, 0x40}), Read(manager, KZ_MIDI_PORT_CHANNEL_A));
    EXPECT_EQ(Bytes({0xC0, 0x05}), Read(manager, KZ_MIDI_PORT_CHANNEL_A));
    EXPECT_EQ(Bytes({0xF1, 0x56, 0xF7}), Read(manager, KZ_MIDI_PORT_CHANNEL_A));
    // A message longer than the buffer is dropped; the next one still comes.
    EXPECT_EQ(Bytes(), Read(manager, KZ_MIDI_PORT_CHANNEL_A, 3));
    EXPECT_EQ(Bytes({0xF6, 0xF7}), Read(manager, KZ_MIDI_PORT_CHANNEL_A));
    EXPECT_EQ(Bytes(), Read(manager, KZ_MIDI_PORT_CHANNEL_A));  // none left
    EXPECT_EQ(Bytes(), Read(manager, KZ_MIDI_PORT_CHANNEL_B));  // not open
}

// Without MIDI pipes, input fed in two pieces (92 3C, then 40) reaches the router as one message.
// The statistics are global, so they are read before the test: each Feed counts one read, giving
// +2 reads and +3 bytes.
TEST_F(MidiPortManagerTest, DeviceInputGoesToTheRouterAsPortTwo) {
    KzMidiPortManager* manager = Start(KZ_PIPE_LAYOUT_ISOCH);
    const std::uint32_t reads = KzStatisticsRead(KzStatMidiInReads);
    const std::uint32_t bytes = KzStatisticsRead(KzStatMidiInBytes);
    ASSERT_TRUE(manager->OpenPort(KZ_MIDI_PORT_CHANNEL_A));
    device_->Feed({0x92, 0x3C});
    device_->Feed({0x40});
    // Once the poll waits in a read again, both pieces went to the router.
    ASSERT_EQ(STATUS_SUCCESS, device_->ReadWaits().WaitMs(kWaitMs));
    EXPECT_EQ(std::vector<std::string>({"capture 92 3C 40", "clients3 92 3C 40"}),
              router_->Settle());
    EXPECT_EQ(reads + 2, KzStatisticsRead(KzStatMidiInReads));
    EXPECT_EQ(bytes + 3, KzStatisticsRead(KzStatMidiInBytes));
}

// Stop aborts the poll's pending read so the poll can end. After it, every port is closed and
// further opens are refused.
TEST_F(MidiPortManagerTest, StopEndsAPollThatWaitsInARead) {
    KzMidiPortManager* manager = Start();
    ASSERT_TRUE(manager->OpenPort(KZ_MIDI_PORT_RENDER));
    ASSERT_EQ(STATUS_SUCCESS, device_->ReadWaits().WaitMs(kWaitMs));
    manager->Stop();  // returns: the read was aborted first
    EXPECT_EQ(0, device_->ReadsWaiting());
    EXPECT_FALSE(manager->IsPortOpen(KZ_MIDI_PORT_RENDER));
    EXPECT_FALSE(manager->OpenPort(KZ_MIDI_PORT_RENDER));
    // The MIDI switch is left as it is: the device is going.
    EXPECT_EQ(std::vector<bool>({true}), device_->Controls());
}

// Each registered queue receives a pointer to its own copy of the message, so GetWait returns the
// size of a pointer. The reader owns the copy and frees it with KzMidiMessageDelete. Both pins are
// unregistered before the local queues go out of scope.
TEST_F(MidiPortManagerTest, CaptureDistributionCopiesEachMessageIntoEveryPinQueue) {
    KzMidiPortManager* manager = Start();
    KzMessageQueue first;
    KzMessageQueue second;
    ASSERT_TRUE(first.Allocate(401));
    ASSERT_TRUE(second.Allocate(401));
    manager->RegisterCapturePin(&first);
    manager->RegisterCapturePin(&second);
    ASSERT_TRUE(manager->OpenPort(KZ_MIDI_PORT_RENDER));
    ASSERT_TRUE(Queue(manager, {0x90, 0x3C, 0x40}, KZ_MIDI_PORT_RENDER));
    for (KzMessageQueue* queue : {&first, &second}) {
        KzMidiMessage* copy = nullptr;
        ASSERT_EQ(sizeof(copy), queue->GetWait(sizeof(copy), &copy, kWaitMs));
        EXPECT_EQ("90 3C 40", Hex(copy->data, copy->length));
        KzMidiMessageDelete(copy);
    }
    manager->UnregisterCapturePin(&first);
    manager->UnregisterCapturePin(&second);
}

// The test thread holds the lock, so the other writer's LockDevice must wait out its timeout,
// return false and add one to KzStatMidiMutexTimeout. lockedElsewhere starts true, so a false can
// only come from that call. Join returns only after the timeout has run.
TEST_F(MidiPortManagerTest, TheDeviceMutexIsGivenUpAfterThreeSeconds) {
    KzMidiPortManager* manager = Start();
    const std::uint32_t timeouts = KzStatisticsRead(KzStatMidiMutexTimeout);
    ASSERT_TRUE(manager->LockDevice());
    bool lockedElsewhere = true;
    KzMachineThread other("another writer", [&] { lockedElsewhere = manager->LockDevice(); });
    other.Join();
    EXPECT_FALSE(lockedElsewhere);
    EXPECT_EQ(timeouts + 1, KzStatisticsRead(KzStatMidiMutexTimeout));
    manager->UnlockDevice();
}

// port is the writer's manager port. expected lists, in order, the router calls SendToDevice
// caused, as the recording router prints them.
struct SendCase {
    const char* name;
    KzPipeLayout pipeLayout;
    std::uint32_t port;
    std::vector<std::string> expected;
};

// Lets gtest print a failing case by its name rather than by its fields.
void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

class MidiSendToDevice : public MidiPortManagerTest,
                         public ::testing::WithParamInterface<SendCase> {};

// SendToDevice succeeds in every case; only where the message goes differs. Start uses the case's
// pipe layout, so the router is initialised from matching caps.
TEST_P(MidiSendToDevice, RoutesEachWritersMessageByTheModelsPipes) {
    const SendCase& c = GetParam();
    KzMidiPortManager* manager = Start(c.pipeLayout);
    const KzMidiMessage note = Message({0x90, 0x3C, 0x40});
    EXPECT_TRUE(manager->SendToDevice(&note, c.port));
    EXPECT_EQ(c.expected, router_->Settle());
}

// Port 1 (the render pin) always goes to clients type 4, and with MIDI pipes it also goes to the
// device. Port 9 goes to the device when pipes exist. Port 10 without pipes goes to capture. The
// last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Writers, MidiSendToDevice,
    ::testing::Values(
        SendCase{"RenderPinWithMidiPipes",
                 KZ_PIPE_LAYOUT_ISOCH_MIDI,
                 1,
                 {"clients4 90 3C 40", "device 90 3C 40"}},
        SendCase{"ChannelWithMidiPipes", KZ_PIPE_LAYOUT_ISOCH_MIDI, 9, {"device 90 3C 40"}},
        SendCase{"RenderPinWithoutMidiPipes", KZ_PIPE_LAYOUT_ISOCH, 1, {"clients4 90 3C 40"}},
        SendCase{"ChannelWithoutMidiPipes", KZ_PIPE_LAYOUT_ISOCH, 10, {"capture 90 3C 40"}}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

}  // namespace

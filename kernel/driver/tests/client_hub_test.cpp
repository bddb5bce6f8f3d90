// KzClientHub on its own: connections from 32- and 64-bit programs at once, delivery in order
// through the message ring, serials that count failed opens too, a start, serial and sender that
// are the caller's own while any program closes or stops a serial, the full ring (refused and
// counted, nothing corrupted), messages that no longer name their connection, and driver
// messages reaching the model control with every parameter checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/driver/model/kz_model_control.h"
#include "kernel/driver/tests/support/hub_client.h"
#include "kernel/driver/tests/support/pool_clean_fixture.h"
#include "platform/io/mdl.h"
#include "platform/kernel/machine_thread.h"
#include "platform/kernel/machine_wait.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class ClientHubTest : public KzPoolCleanTest {
  protected:
    void TearDown() override {
        delete hub_;
        hub_ = nullptr;
        EXPECT_EQ(KzMmLiveViewCount(), 0u);
        KzPoolCleanTest::TearDown();
    }
    KzClientHub& Hub() { return *hub_; }
    // A program with an open, registered, delivering connection.
    void Connect(HubProgram& program, std::uint32_t bufferSize = 4096) {
        program.UseHub(hub_);
        ASSERT_EQ(0, program.Open(bufferSize).Status());
        ASSERT_EQ(
            0, program.Register(0x1000 + program.Serial(), 0x2000 + program.Serial(), 1).Status());
        ASSERT_EQ(0, program.Send(KSPROPERTY_KZMSG_START_EX).Status());
    }
    bool Post(KzClientId client, std::uint32_t value, const Bytes& bytes) {
        return hub_->PostMessage(hub_->FindRegisteredClient(client), value, bytes.data(),
                                 static_cast<std::uint32_t>(bytes.size()));
    }

    KzClientHub* hub_ = new (NonPagedPool) KzClientHub();
};

TEST_F(ClientHubTest, TwoProgramsOfBothWordSizesReceiveTheirMessagesInOrder) {
    HubProgram orbly(32, KZ_CLIENTID_ORBLY);
    HubProgram panel(64, KZ_CLIENTID_CONTROL_PANEL);
    Connect(orbly);
    Connect(panel);
    EXPECT_EQ(1u, orbly.Serial());
    EXPECT_EQ(2u, panel.Serial());
    constexpr int kMessages = 10;
    auto expected = [](int i, std::uint8_t who) {
        // MIDI and device messages alternate; each program's bytes name it.
        return i % 2 == 0
                   ? PostedMessage(KZ_HUB_POST_MIDI, {0x90, who, static_cast<std::uint8_t>(i)})
                   : PostedMessage(KZ_HUB_POST_DEVICE_MESSAGE,
                                   Bytes(8 + i, static_cast<std::uint8_t>(who + i)));
    };
    auto receive = [&](const HubProgram& program, std::uint8_t who,
                       std::vector<std::string>* errors) {
        for (int i = 0; i < kMessages; ++i) {
            if (!program.Receive()) {
                errors->push_back("message " + std::to_string(i) + " did not come");
                return;
            }
            if (program.Message() != expected(i, who) ||
                program.Target() != 0x1000 + program.Serial() ||
                program.Context() != 0x2000 + program.Serial()) {
                errors->push_back("message " + std::to_string(i) + " differs");
            }
        }
    };
    std::vector<std::string> orblyErrors;
    std::vector<std::string> panelErrors;
    KzMachineThread a([&] { receive(orbly, 0x11, &orblyErrors); });
    KzMachineThread b([&] { receive(panel, 0x22, &panelErrors); });
    for (int i = 0; i < kMessages; ++i) {
        for (auto [client, who] :
             {std::pair{KZ_CLIENTID_ORBLY, 0x11}, std::pair{KZ_CLIENTID_CONTROL_PANEL, 0x22}}) {
            const Bytes message = expected(i, static_cast<std::uint8_t>(who));
            const Bytes body(message.begin() + 12, message.end());
            std::uint32_t value;
            std::memcpy(&value, message.data(), 4);
            EXPECT_TRUE(Post(client, value, body));
        }
    }
    a.Join();
    b.Join();
    EXPECT_EQ(std::vector<std::string>{}, orblyErrors);
    EXPECT_EQ(std::vector<std::string>{}, panelErrors);
    EXPECT_EQ(0, orbly.WithSerial(KSPROPERTY_KZMSG_CLOSE_EX, orbly.Serial()).Status());
    EXPECT_EQ(0, panel.WithSerial(KSPROPERTY_KZMSG_CLOSE_EX, panel.Serial()).Status());
    EXPECT_EQ(0u, Hub().LastSerial());  // the next open starts at 1 again
}

// START_EX and GET_SERIAL take the caller's own newest connection and a driver message's sender
// is looked up among the caller's own: two programs opening at once would otherwise act on each
// other's connection. A serial named outright is served for any program: another program stops
// or closes it (its buffer is unmapped in its own process).
TEST_F(ClientHubTest, StartSerialAndSenderAreTheCallersOwnWhileAnyProgramStopsOrCloses) {
    HubProgram owner(64, KZ_CLIENTID_TALIQ);
    HubProgram other(32, KZ_CLIENTID_TALIQ);
    owner.UseHub(hub_);
    other.UseHub(hub_);
    ASSERT_EQ(0, owner.Open(4096).Status());
    EXPECT_EQ(1, other.Send(KSPROPERTY_KZMSG_START_EX).Status());
    EXPECT_EQ(0u, other.DriverRequest(KZ_DRVMSG_GET_SERIAL, {}).At<std::uint32_t>(36));
    other.NameSender(owner.Serial());
    EXPECT_EQ(1, other.Register(0x10, 0x20, 1).Status());
    EXPECT_EQ(0, owner.Register(0x10, 0x20, 1).Status());
    EXPECT_EQ(0, owner.Send(KSPROPERTY_KZMSG_START_EX).Status());

    EXPECT_EQ(0, other.WithSerial(KSPROPERTY_KZMSG_STOP_EX, owner.Serial()).Status());
    const HubReply ping = other.WithSerial(KSPROPERTY_KZMSG_PING, owner.Serial());
    EXPECT_EQ(KZ_PROBE_PATTERN, ping.Value());
    EXPECT_EQ(0, ping.Status());
    EXPECT_EQ(1u, KzMmViewsOfProcess(owner.Process()));
    const HubReply close = other.WithSerial(KSPROPERTY_KZMSG_CLOSE_EX, owner.Serial());
    EXPECT_EQ(STATUS_SUCCESS, close.status);
    EXPECT_EQ(0, close.Status());
    EXPECT_EQ(0u, Hub().ConnectionCount());
    EXPECT_EQ(0u, KzMmViewsOfProcess(owner.Process()));
    const HubReply gone = owner.WithSerial(KSPROPERTY_KZMSG_PING, owner.Serial());
    EXPECT_EQ(KZ_PROBE_PATTERN, gone.Value());
    EXPECT_EQ(1, gone.Status());
    EXPECT_EQ(STATUS_UNSUCCESSFUL, owner.WithSerial(KSPROPERTY_KZMSG_CLOSE_EX, 1).status);
}

// Every open takes the next serial, a failed one too: its record stays, holding nothing, until
// its serial is closed, so the serials a program learns follow the opens it made.
TEST_F(ClientHubTest, AFailedOpenKeepsItsSerialUntilItIsClosed) {
    HubProgram program(64, KZ_CLIENTID_TALIQ);
    program.UseHub(hub_);
    auto newest = [&] {
        return program.DriverRequest(KZ_DRVMSG_GET_SERIAL, {}).At<std::uint32_t>(40);
    };
    EXPECT_EQ(KZ_KMSG_STATUS_NO_BUFFER, program.Open(0).Status());
    EXPECT_EQ(1u, newest());
    EXPECT_EQ(KZ_KMSG_STATUS_NO_BUFFER, program.Open(KZ_HUB_MAX_BUFFER_BYTES + 1).Status());
    EXPECT_EQ(2u, newest());
    KzMmFailUserMappings(true);
    const HubReply unmapped = program.Open(64);
    KzMmFailUserMappings(false);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, unmapped.status);
    EXPECT_EQ(KZ_KMSG_STATUS_FAILED, unmapped.Status());
    EXPECT_EQ(0u, unmapped.bytes);
    EXPECT_EQ(3u, newest());
    EXPECT_EQ(3u, Hub().ConnectionCount());
    EXPECT_EQ(0u, KzMmLiveViewCount());
    // The newest serial is the failed open's: a start finds it.
    EXPECT_EQ(0, program.Send(KSPROPERTY_KZMSG_START_EX).Status());
    ASSERT_EQ(0, program.Open(64).Status());
    EXPECT_EQ(4u, program.Serial());
    for (std::uint32_t serial : {1u, 2u, 3u, 4u}) {
        EXPECT_EQ(0, program.WithSerial(KSPROPERTY_KZMSG_CLOSE_EX, serial).Status()) << serial;
    }
    EXPECT_EQ(0u, Hub().ConnectionCount());
    ASSERT_EQ(0, program.Open(64).Status());
    EXPECT_EQ(1u, program.Serial());  // all closed: the serials start again
    EXPECT_EQ(0, program.WithSerial(KSPROPERTY_KZMSG_CLOSE_EX, 1).Status());
}

TEST_F(ClientHubTest, AProgramThatExitsLeavesNoConnectionOrMapping) {
    auto program = std::make_unique<HubProgram>(64, KZ_CLIENTID_TALIQ);
    program->UseHub(hub_);
    ASSERT_EQ(0, program->Open(4096).Status());
    program.reset();  // the process exits with the connection open
    EXPECT_EQ(0u, Hub().ConnectionCount());
}

TEST_F(ClientHubTest, AFullRingRefusesAndCountsWithoutCorruptingWhatIsQueued) {
    HubProgram program(64, KZ_CLIENTID_ORBLY);
    Connect(program, 0x20010);
    // The program does not free its buffer: the hub thread holds the first message while it
    // waits for the buffer, and the rest queue up until the ring is full.
    ASSERT_TRUE(Post(KZ_CLIENTID_ORBLY, KZ_HUB_POST_MIDI, {0x90, 0x00, 0x01}));
    ASSERT_TRUE(KzRunUntil([&] { return Hub().PendingCount() == 0; }, 10000));
    std::vector<Bytes> accepted{{0x90, 0x00, 0x01}};
    for (std::uint8_t i = 1; i < 40; ++i) {
        // Long and short messages, each with its number in its second byte.
        Bytes message(i % 3 == 0 ? 1000 + i : 3, static_cast<std::uint8_t>(0x40 + i));
        message[0] = 0xF0;
        message[1] = i;
        if (!Post(KZ_CLIENTID_ORBLY, KZ_HUB_POST_MIDI, message)) {
            break;
        }
        accepted.push_back(message);
    }
    // The one being delivered and 24 queued.
    EXPECT_EQ(1u + KZ_HUB_RING_ENTRIES, accepted.size());
    EXPECT_EQ(1u, Hub().DroppedPosts());
    EXPECT_FALSE(Post(KZ_CLIENTID_ORBLY, KZ_HUB_POST_MIDI, {0x90, 0x7F, 0x7F}));
    EXPECT_EQ(2u, Hub().DroppedPosts());
    // A message longer than one post carries is refused too.
    EXPECT_FALSE(Post(KZ_CLIENTID_ORBLY, KZ_HUB_POST_MIDI, Bytes(KZ_HUB_MAX_POST_BYTES + 1)));
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        ASSERT_TRUE(program.Receive()) << i;
        EXPECT_EQ(PostedMessage(KZ_HUB_POST_MIDI, accepted[i]), program.Message()) << i;
    }
    // Once drained the ring takes messages again.
    EXPECT_TRUE(Post(KZ_CLIENTID_ORBLY, KZ_HUB_POST_MIDI, {0x80, 0x01, 0x00}));
    ASSERT_TRUE(program.Receive());
    EXPECT_EQ(PostedMessage(KZ_HUB_POST_MIDI, {0x80, 0x01, 0x00}), program.Message());
}

TEST_F(ClientHubTest, MessagesNeverOverrunABufferOrReachAnotherConnection) {
    HubProgram small(64, KZ_CLIENTID_ORBLY);
    Connect(small, 40);  // a 16-byte header and a message of at most 24 bytes
    EXPECT_TRUE(Post(KZ_CLIENTID_ORBLY, KZ_HUB_POST_DEVICE_MESSAGE, Bytes(13, 0xAB)));
    EXPECT_TRUE(Post(KZ_CLIENTID_ORBLY, KZ_HUB_POST_DEVICE_MESSAGE, Bytes(12, 0xCD)));
    ASSERT_TRUE(small.Receive());
    EXPECT_EQ(PostedMessage(KZ_HUB_POST_DEVICE_MESSAGE, Bytes(12, 0xCD)), small.Message());
    EXPECT_EQ(1u, Hub().DroppedDeliveries());

    // A message queued for a connection that closes goes nowhere, even when a new connection
    // takes the closed one's place in the table.
    HubProgram gone(32, KZ_CLIENTID_CONTROL_PANEL);
    Connect(gone);
    EXPECT_TRUE(Post(KZ_CLIENTID_CONTROL_PANEL, KZ_HUB_POST_MIDI, {0x90, 0x01, 0x01}));
    EXPECT_EQ(0, gone.WithSerial(KSPROPERTY_KZMSG_CLOSE_EX, gone.Serial()).Status());
    HubProgram next(32, KZ_CLIENTID_CONTROL_PANEL);
    Connect(next);
    EXPECT_TRUE(Post(KZ_CLIENTID_CONTROL_PANEL, KZ_HUB_POST_MIDI, {0x90, 0x02, 0x02}));
    ASSERT_TRUE(next.Receive());
    EXPECT_EQ(PostedMessage(KZ_HUB_POST_MIDI, {0x90, 0x02, 0x02}), next.Message());
    EXPECT_EQ(2u, Hub().DroppedDeliveries());
}

TEST_F(ClientHubTest, OpenRefusesASixtyFourthConnectionAndShortReplies) {
    HubProgram program(64, KZ_CLIENTID_TALIQ);
    program.UseHub(hub_);
    const HubReply shortReply =
        program.Send(KSPROPERTY_KZMSG_PING, Bytes(4), KZ_KMSG_REPLY_BYTES64 - 1);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, shortReply.status);
    EXPECT_EQ(0u, shortReply.bytes);
    // A failed open's record counts among the 63.
    EXPECT_EQ(KZ_KMSG_STATUS_NO_BUFFER, program.Open(0).Status());
    for (std::uint32_t i = 1; i < KZ_HUB_MAX_CONNECTIONS; ++i) {
        ASSERT_EQ(0, program.Open(64).Status()) << i;
    }
    EXPECT_EQ(STATUS_UNSUCCESSFUL, program.Open(64).status);
    EXPECT_EQ(KZ_HUB_MAX_CONNECTIONS, Hub().ConnectionCount());
    EXPECT_EQ(KZ_HUB_MAX_CONNECTIONS, Hub().LastSerial());
}

// A model control that records what the driver messages ask of it.
class RecordingControl final : public KzModelControl {
  public:
    RecordingControl() : KzModelControl(0) {}
    KzResult SetMonitorGain(std::uint32_t input, std::uint32_t output, float gain) override {
        calls.push_back("SetMonitorGain " + std::to_string(input) + " " + std::to_string(output) +
                        " " + std::to_string(gain));
        return KZ_S_OK;
    }
    KzResult GetMeterHigh(std::uint32_t n, std::uint32_t* level, std::uint8_t* clip) override {
        calls.push_back("GetMeterHigh " + std::to_string(n));
        *level = 0x1234;
        *clip = 1;
        return KZ_S_OK;
    }
    KzResult GetMeterLow(std::uint32_t n, std::uint32_t* level, std::uint8_t* clip) override {
        calls.push_back("GetMeterLow " + std::to_string(n));
        *level = 0x55;
        *clip = 0;
        return KZ_S_OK;
    }
    KzResult SendMidiToPort(const std::uint8_t* bytes, std::uint32_t length,
                            KzClientId clientId) override {
        calls.push_back("Midi " + std::to_string(length) + " " + std::to_string(bytes[0]) + " " +
                        std::to_string(clientId == KZ_CLIENTID_ORBLY));
        return KZ_S_OK;
    }
    std::vector<std::string> calls;
};

TEST_F(ClientHubTest, DriverMessagesReachTheModelControlWithTheirParametersChecked) {
    HubProgram program(32, KZ_CLIENTID_ORBLY);
    program.UseHub(hub_);
    ASSERT_EQ(0, program.Open(4096).Status());
    const std::vector<HubParam> gain{AsParam<std::uint8_t>(2), AsParam<std::uint8_t>(1),
                                     AsParam(0.5f)};
    // Without a model control the message fails.
    EXPECT_EQ(1, program.DriverMessage(KZ_DRVMSG_SET_MONITOR_GAIN, gain).Status());
    RecordingControl control;
    Hub().AttachModelControl(&control);
    EXPECT_EQ(0, program.DriverMessage(KZ_DRVMSG_SET_MONITOR_GAIN, gain).Status());
    // A missing or short parameter, a list that runs past its message, an unknown id.
    EXPECT_EQ(1, program.DriverMessage(KZ_DRVMSG_SET_MONITOR_GAIN, {gain[0], gain[1]}).Status());
    EXPECT_EQ(1, program
                     .DriverMessage(KZ_DRVMSG_SET_MONITOR_GAIN,
                                    {gain[0], gain[1], AsParam<std::uint16_t>(1)})
                     .Status());
    Bytes runsPast = PackDriverMessage(KZ_DRVMSG_SET_MONITOR_GAIN, gain);
    runsPast[8] = 0xFF;  // the first parameter claims 255 bytes
    EXPECT_EQ(1, program.Packed(KSPROPERTY_KZMSG_DRIVER_MESSAGE, runsPast).Status());
    EXPECT_EQ(1, program.Packed(KSPROPERTY_KZMSG_DRIVER_MESSAGE, {}).Status());
    EXPECT_EQ(1, program.DriverMessage(0x12345, {}).Status());
    EXPECT_EQ(1, program.DriverMessage(KZ_DRVMSG_RESERVED, {}).Status());
    // A length field past the request is refused before anything is read.
    std::vector<std::uint8_t> lying(8, 0);
    const std::uint32_t length = 1000;
    std::memcpy(lying.data(), &length, 4);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, program.Send(KSPROPERTY_KZMSG_DRIVER_MESSAGE, lying).status);

    // Meter channels above 7 ask the high bank for channel - 8.
    const HubReply high = program.DriverRequest(KZ_DRVMSG_GET_METER, {AsParam<std::uint8_t>(9)});
    EXPECT_EQ(0, high.Status());
    EXPECT_EQ(1u, high.At<std::uint32_t>(36));
    EXPECT_EQ(0x1234u, high.At<std::uint32_t>(40));
    EXPECT_EQ(0, program.DriverRequest(KZ_DRVMSG_GET_METER, {AsParam<std::uint8_t>(7)}).Status());
    // MIDI goes out with the sender's client id; without a sender it is refused.
    EXPECT_EQ(0, program.DriverMessage(KZ_DRVMSG_MIDI_SEND, {Bytes{0x90, 0x40, 0x7F}}).Status());
    HubProgram stranger(64, KZ_CLIENTID_ORBLY);
    stranger.UseHub(hub_);
    EXPECT_EQ(1, stranger.DriverMessage(KZ_DRVMSG_MIDI_SEND, {Bytes{0x90, 0x40, 0x7F}}).Status());
    EXPECT_EQ((std::vector<std::string>{"SetMonitorGain 2 1 0.500000", "GetMeterHigh 1",
                                        "GetMeterLow 7", "Midi 3 144 1"}),
              control.calls);
    Hub().AttachModelControl(nullptr);
}

TEST_F(ClientHubTest, ASecondRegistrationOfAnotherKindGetsItsOwnRecord) {
    HubProgram program(64, KZ_CLIENTID_TRELLUP);
    program.UseHub(hub_);
    ASSERT_EQ(0, program.Open(4096).Status());
    EXPECT_EQ(0, program.Register(0x10, 0x20, 1).Status());
    EXPECT_EQ(0, program.Register(0x30, 0x40, 2).Status());
    EXPECT_EQ(2u, Hub().ConnectionCount());
    EXPECT_EQ(0, program.Register(0x50, 0x60, 1).Status());  // same kind: replaced in place
    EXPECT_EQ(2u, Hub().ConnectionCount());
    EXPECT_EQ(0, program
                     .DriverMessage(KZ_DRVMSG_UNREGISTER,
                                    {AsParam<std::uint64_t>(0x30), AsParam<std::uint64_t>(0),
                                     AsParam<std::uint8_t>(2)})
                     .Status());
    EXPECT_EQ(1, program
                     .DriverMessage(KZ_DRVMSG_UNREGISTER,
                                    {AsParam<std::uint64_t>(0x30), AsParam<std::uint64_t>(0),
                                     AsParam<std::uint8_t>(2)})
                     .Status());
    EXPECT_EQ(0, program.WithSerial(KSPROPERTY_KZMSG_CLOSE_EX, program.Serial()).Status());
    EXPECT_EQ(0u, Hub().ConnectionCount());
}

}  // namespace

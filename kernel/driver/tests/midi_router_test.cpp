// The MIDI router without the USB stack: where each message goes under the
// three port modes (a table of source port, message type and bytes), the
// identity reply, the device writes in packets, and the client delivery.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/driver/midi/kz_midi_client_hub.h"
#include "kernel/driver/midi/kz_midi_port_manager.h"
#include "kernel/driver/midi/kz_midi_router.h"
#include "kernel/driver/tests/support/fake_midi_device.h"
#include "kernel/driver/tests/support/pool_clean_fixture.h"
#include "kernel/driver/tests/support/recording_midi_router.h"
#include "shared/kz_maker_id.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Neither runs without MIDI pipes (the ISOCH layout). ModeA and ModeB set their own caps flag and
// use the ISOCH_MIDI layout.
enum class Mode { Neither, ModeA, ModeB };

// Every mode shares one model code, so the cases differ only in port mode and pipe layout.
KzDeviceCaps CapsOf(Mode mode) {
    KzDeviceCaps caps;
    caps.midiPortModeA = mode == Mode::ModeA;
    caps.midiPortModeB = mode == Mode::ModeB;
    caps.pipeLayout = mode == Mode::Neither ? KZ_PIPE_LAYOUT_ISOCH : KZ_PIPE_LAYOUT_ISOCH_MIDI;
    caps.modelCode = 0x10008;
    return caps;
}

// One routing case: the source port, the message type and raw bytes, which may hold several
// messages. expected is the router's record in order; an empty list means everything was dropped.
struct RouteCase {
    const char* name;
    Mode mode;
    std::uint32_t port;
    std::uint32_t type;
    Bytes bytes;
    std::vector<std::string> expected;
};

void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

class MidiRoute : public KzPoolCleanTest, public ::testing::WithParamInterface<RouteCase> {};

// A fresh router per case, initialised from the mode's caps, parses the bytes in one call. It was
// placed in NonPagedPool, so it is deleted here for the pool check.
TEST_P(MidiRoute, SendsEachMessageWhereThePortModeSays) {
    const RouteCase& c = GetParam();
    auto* router = new (NonPagedPool) RecordingRouter();
    ASSERT_NE(nullptr, router);
    ASSERT_TRUE(router->Init(CapsOf(c.mode)));
    EXPECT_TRUE(router->ParseBytes(c.port, c.type, c.bytes.data(),
                                   static_cast<std::uint32_t>(c.bytes.size())));
    EXPECT_EQ(c.expected, router->Settle());
    delete router;
}

// The answer to the identity request F0 7E 7F 06 01 F7 goes to capture, with the maker ID shown as
// three hex bytes.
const std::string kIdentityReply =
    "capture F0 7E 7F 06 02 " + Hex(KZ_MAKER_MIDI_ID, 3) + " 08 00 01 00 00 00 00 00 F7";

// In mode A, device input on channel 3 becomes channel 1. Input on other channels is dropped, so
// 92 3C 40 plus 90 3C 40 gives one message, and a system message without channel 3 gives nothing.
// Towards the device, mode A keeps only bit 2 of the channel: 0x95 (channel bits 0101) becomes
// 0x94, and 0x9B (1011) becomes 0x90. Mode B drops client types and passes device types unchanged.
// Port 7 into capture is ignored in mode A, while port 4 is taken.
INSTANTIATE_TEST_SUITE_P(
    Modes, MidiRoute,
    ::testing::Values(
        RouteCase{"NeitherRenderGoesToClients",
                  Mode::Neither,
                  1,
                  4,
                  {0x90, 0x3C, 0x40},
                  {"clients4 90 3C 40"}},
        RouteCase{"NeitherIdentityRequestIsAnswered",
                  Mode::Neither,
                  1,
                  4,
                  {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
                  {kIdentityReply}},
        RouteCase{"NeitherDeviceInputKeepsItsChannel",
                  Mode::Neither,
                  2,
                  3,
                  {0x92, 0x3C, 0x40},
                  {"capture 92 3C 40", "clients3 92 3C 40"}},
        RouteCase{
            "NeitherNoDeviceWritesWithoutMidiPipes", Mode::Neither, 9, 2, {0x90, 0x3C, 0x40}, {}},
        RouteCase{"ModeADeviceInputOnChannel3IsTakenAsChannel1",
                  Mode::ModeA,
                  2,
                  3,
                  {0x92, 0x3C, 0x40, 0x90, 0x3C, 0x40},
                  {"capture 90 3C 40", "clients3 90 3C 40"}},
        RouteCase{"ModeADeviceSystemMessageHasNoChannel3",
                  Mode::ModeA,
                  2,
                  3,
                  {0xF2, 0x01, 0x02, 0xF7},
                  {}},
        RouteCase{"ModeADeviceSystemExclusiveGoesToTheClientsOnly",
                  Mode::ModeA,
                  2,
                  3,
                  {0xF0, 0x00, 0x4B, 0x5A, 0x03, 0x57, 0x05, 0x00, 0x00, 0x00, 0x02, 0xF7},
                  {"clients4 F0 00 4B 5A 03 57 05 00 00 00 02 F7"}},
        RouteCase{"ModeAToDeviceKeepsBit2OfTheChannel",
                  Mode::ModeA,
                  1,
                  2,
                  {0x95, 0x3C, 0x40, 0x9B, 0x3C, 0x40},
                  {"device 94 3C 40", "device 90 3C 40"}},
        RouteCase{"ModeAToDeviceLeavesSystemMessages",
                  Mode::ModeA,
                  1,
                  2,
                  {0xF1, 0x56, 0xF7},
                  {"device F1 56 F7"}},
        RouteCase{"ModeAIdentityRequestGoesToTheDevice",
                  Mode::ModeA,
                  1,
                  2,
                  {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
                  {"device F0 7E 7F 06 01 F7"}},
        RouteCase{"ModeACapturePortIgnoresPanelClients", Mode::ModeA, 7, 1, {0x90, 0x3C, 0x40}, {}},
        RouteCase{"ModeACapturePortTakesOtherClients",
                  Mode::ModeA,
                  4,
                  1,
                  {0x90, 0x3C, 0x40},
                  {"capture 90 3C 40"}},
        RouteCase{"ModeAClientTypesPassUnchanged",
                  Mode::ModeA,
                  1,
                  4,
                  {0x95, 0x3C, 0x40},
                  {"clients4 95 3C 40"}},
        RouteCase{"ModeBDeviceInputGoesToCaptureOnly",
                  Mode::ModeB,
                  2,
                  3,
                  {0x92, 0x3C, 0x40},
                  {"capture 92 3C 40"}},
        RouteCase{"ModeBDropsClientTypes", Mode::ModeB, 1, 4, {0x90, 0x3C, 0x40}, {}},
        RouteCase{"ModeBSendsDeviceTypeUnchanged",
                  Mode::ModeB,
                  1,
                  2,
                  {0x95, 0x3C, 0x40},
                  {"device 95 3C 40"}}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// TearDown destroys the manager before the device, because the manager's poll reads that device.
class MidiRouterTest : public KzPoolCleanTest {
  protected:
    void TearDown() override {
        KzMidiPortManager::Destroy();  // before the device it polls
        device_.reset();
        KzPoolCleanTest::TearDown();
    }
    std::unique_ptr<FakeMidiDevice> device_;
};

// ParseBytes returns false before Init, for port 12, for null data, for zero length and after
// Stop.
TEST_F(MidiRouterTest, RefusesBytesItCannotTake) {
    KzMidiRouter router;
    const std::uint8_t note[3] = {0x90, 0x3C, 0x40};
    EXPECT_FALSE(router.ParseBytes(1, 4, note, 3));  // before Init
    ASSERT_TRUE(router.Init(CapsOf(Mode::Neither)));
    EXPECT_FALSE(router.ParseBytes(12, 4, note, 3));
    EXPECT_FALSE(router.ParseBytes(1, 4, nullptr, 3));
    EXPECT_FALSE(router.ParseBytes(1, 4, note, 0));
    router.Stop();
    EXPECT_FALSE(router.ParseBytes(1, 4, note, 3));
}

// Device input (port 2) keeps its own partial-message state apart from controller events. The
// controller event parsed between the two halves comes out whole and first. The note completes
// only when its tail byte arrives.
TEST_F(MidiRouterTest, ControllerEventsAndDeviceInputNeverShareAParser) {
    auto* router = new (NonPagedPool) RecordingRouter();
    ASSERT_TRUE(router->Init(CapsOf(Mode::Neither)));
    // A device packet ends inside a note; a controller event arrives before
    // the rest of it.
    const std::uint8_t head[2] = {0x91, 0x3C};
    const std::uint8_t controller[3] = {0xB0, 0x40, 0x7F};
    const std::uint8_t tail[1] = {0x40};
    router->ParseBytes(2, 3, head, 2);
    router->ParseControlEventBytes(1, controller, 3);
    router->ParseBytes(2, 3, tail, 1);
    EXPECT_EQ(
        std::vector<std::string>({"capture B0 40 7F", "capture 91 3C 40", "clients3 91 3C 40"}),
        router->Settle());
    delete router;
}

// With a packet size of 8, the 20-byte sysex is written as 8 + 8 + 4 bytes, and the last write
// holds the final four bytes. ToDevice fails once the device is gone and again once no device is
// bound.
TEST_F(MidiRouterTest, DeviceWritesGoInPacketsOfTheModelsSize) {
    KzDeviceCaps caps = CapsOf(Mode::ModeB);
    caps.midiPacketSize = 8;
    FakeMidiDevice device(caps);
    KzMidiRouter router;
    router.BindDevice(&device);
    Bytes sysex(20, 0x01);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    EXPECT_TRUE(router.ToDevice(Message(sysex)));
    const auto writes = device.Writes();
    ASSERT_EQ(3u, writes.size());
    EXPECT_EQ(8u, writes[0].size());
    EXPECT_EQ(8u, writes[1].size());
    EXPECT_EQ(Bytes({0x01, 0x01, 0x01, 0xF7}), writes[2]);
    device.SetGone(true);
    EXPECT_FALSE(router.ToDevice(Message({0x90, 0x3C, 0x40})));
    router.BindDevice(nullptr);
    EXPECT_FALSE(router.ToDevice(Message({0x90, 0x3C, 0x40})));
}

// A hub with a connection for each of the three MIDI clients.
class FakeHub final : public KzMidiClientHub {
  public:
    // Uses each known client ID itself as its connection handle, so PostMessage can record which
    // client a message reached. Any other ID has no connection.
    void* FindRegisteredClient(std::uint32_t clientId) override {
        return clientId == KZ_CLIENTID_ORBLY || clientId == KZ_CLIENTID_TRELLUP ||
                       clientId == KZ_CLIENTID_CONTROL_PANEL
                   ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(clientId))
                   : nullptr;
    }
    // Every post must carry KZ_HUB_POST_MIDI; the connection is turned back into the client ID and
    // appended to posted.
    bool PostMessage(void* connection, std::uint32_t value, const std::uint8_t*,
                     std::uint32_t) override {
        EXPECT_EQ(KZ_HUB_POST_MIDI, value);
        posted.push_back(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(connection)));
        return true;
    }
    std::vector<std::uint32_t> posted;
};

// Types 3 and 4 reach all three clients. Types 5 and 6 skip Orbly, type 7 skips the control panel,
// and type 8 skips Trellup. The manager is started with channel A open so each ToClients call also
// copies into that port.
TEST_F(MidiRouterTest, EachClientTypeSkipsItsClientAndTheChannelPortsGetACopy) {
    const std::uint32_t all[3] = {KZ_CLIENTID_ORBLY, KZ_CLIENTID_TRELLUP,
                                  KZ_CLIENTID_CONTROL_PANEL};
    const std::map<std::uint32_t, std::vector<std::uint32_t>> expected = {
        {3, {all[0], all[1], all[2]}}, {4, {all[0], all[1], all[2]}}, {5, {all[1], all[2]}},
        {6, {all[1], all[2]}},         {7, {all[0], all[1]}},         {8, {all[0], all[2]}}};
    device_ = std::make_unique<FakeMidiDevice>(CapsOf(Mode::Neither));
    KzMidiPortManager* manager = KzMidiPortManager::Create();
    ASSERT_NE(nullptr, manager);
    ASSERT_TRUE(manager->Start(device_.get()));
    ASSERT_TRUE(manager->OpenPort(KZ_MIDI_PORT_CHANNEL_A));
    KzMidiRouter router;
    FakeHub hub;
    // Without a bound hub, ToClients returns false.
    EXPECT_FALSE(router.ToClients(4, Message({0x90, 0x3C, 0x40})));  // no hub
    router.BindHub(&hub);
    router.BindPortManager(manager);
    // posted is cleared before each type, so it compares only that call's deliveries.
    for (const auto& [type, clients] : expected) {
        hub.posted.clear();
        EXPECT_TRUE(router.ToClients(type, Message({0x95, 0x3C, 0x40})));
        EXPECT_EQ(clients, hub.posted) << "type " << type;
    }
    // Port 9 is open and holds a copy of each; port 10 is closed and refused them.
    std::uint8_t buffer[8];
    // Six reads, one for each type sent. Each copy has its channel rewritten to 1, so 0x95 reads
    // back as 0x90.
    for (int i = 0; i < 6; ++i) {
        ULONG length = sizeof(buffer);
        ASSERT_TRUE(manager->ReadPort(KZ_MIDI_PORT_CHANNEL_A, buffer, &length));
        EXPECT_EQ(Bytes({0x90, 0x3C, 0x40}), Bytes(buffer, buffer + length));
    }
    ULONG length = sizeof(buffer);
    EXPECT_FALSE(manager->ReadPort(KZ_MIDI_PORT_CHANNEL_B, buffer, &length));
}

}  // namespace

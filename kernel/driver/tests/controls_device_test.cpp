// The controller-event reader and the client hub on simulated devices: event maps kept in the
// registry (written through the legacy request and used after a restart, outdated or damaged
// maps replaced by the defaults, every index checked), keyboard reports reaching a client
// connection through the MIDI router, driver messages that change the device's settings, and the
// device's own messages (its hardware parameters among them) reaching the client they are for.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/driver/adapter/kz_adapter.h"
#include "kernel/driver/adapter/kz_legacy_commands.h"
#include "kernel/driver/controls/kz_control_event_reader.h"
#include "kernel/driver/controls/kz_event_map_store.h"
#include "kernel/driver/device_caps.h"
#include "kernel/driver/tests/support/hub_client.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "platform/registry/registry.h"
#include "shared/kz_device_message.h"
#include "shared/kz_maker_id.h"
#include "sim/usb/sim_usb_models.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class ControlsDeviceTest : public UsbDeviceTest {
  protected:
    KzControlEventReader* Reader() { return Device()->Adapter()->EventReader(); }

    // A legacy event-map request on the tunnel road: answers the status; the entry is read
    // from and written to `entry`.
    NTSTATUS EventMap(std::uint8_t sub, std::uint32_t index, KzEventMapEntry* entry,
                      ULONG* replyLength = nullptr) {
        Bytes request(KZ_EVMAP_REQUEST_BYTES, 0);
        request[0] = KZ_CMD_EVENT_MAP;
        request[1] = sub;
        std::memcpy(request.data() + 4, &index, 4);
        std::memcpy(request.data() + 8, entry, sizeof(*entry));
        ULONG reply = 0;
        const NTSTATUS status =
            KzRunLegacyCommand(Device(), request.data(), KZ_EVMAP_REQUEST_BYTES, &reply);
        std::memcpy(entry, request.data() + 8, sizeof(*entry));
        if (replyLength != nullptr) {
            *replyLength = reply;
        }
        return status;
    }
    void Restart(std::uint16_t productId) {
        UnloadClean();
        ASSERT_EQ(STATUS_SUCCESS, StartModel(productId));
    }
    static std::u16string MapKey(const char16_t* service) {
        return KzMachine::ServiceKeyPath(service) + u"\\Parameters";
    }
};

KzEventMapEntry Entry(std::uint32_t type, Bytes bytes) {
    KzEventMapEntry entry{};
    entry.type = type;
    entry.length = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(entry.data, bytes.data(), bytes.size());
    return entry;
}

TEST_F(ControlsDeviceTest, AnEntryWrittenThroughTheLegacyRequestIsUsedAfterARestart) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_SORREL));
    KzEventMapEntry written = Entry(KZ_EVENT_TYPE_CLIENTS, {0xB0, 0x33, 0x7F});
    ULONG reply = 0;
    EXPECT_EQ(STATUS_SUCCESS, EventMap(KZ_EVMAP_WRITE_PRIMARY, 2, &written, &reply));
    EXPECT_EQ(4u, reply);
    KzEventMapEntry secondary = Entry(KZ_EVENT_TYPE_CAPTURE, {0xB0, 0x44, 0x01});
    EXPECT_EQ(STATUS_SUCCESS, EventMap(KZ_EVMAP_WRITE_SECONDARY, 2, &secondary));
    // Index 106 is refused on every sub-command and changes nothing.
    KzEventMapEntry other = Entry(KZ_EVENT_TYPE_CLIENTS, {0x90});
    for (std::uint8_t sub : {KZ_EVMAP_READ_PRIMARY, KZ_EVMAP_READ_SECONDARY, KZ_EVMAP_WRITE_PRIMARY,
                             KZ_EVMAP_WRITE_SECONDARY}) {
        EXPECT_EQ(STATUS_INVALID_PARAMETER, EventMap(sub, 106, &other)) << int(sub);
        EXPECT_EQ(STATUS_INVALID_PARAMETER, EventMap(sub, 0xFFFFFFFF, &other)) << int(sub);
    }

    Restart(KZ_PID_SORREL);
    KzEventMapEntry read{};
    EXPECT_EQ(STATUS_SUCCESS, EventMap(KZ_EVMAP_READ_PRIMARY, 2, &read, &reply));
    EXPECT_EQ(KZ_EVMAP_REQUEST_BYTES, reply);
    EXPECT_EQ(0, std::memcmp(&written, &read, sizeof(read)));
    EXPECT_EQ(STATUS_SUCCESS, EventMap(KZ_EVMAP_READ_SECONDARY, 2, &read));
    EXPECT_EQ(0, std::memcmp(&secondary, &read, sizeof(read)));
    // The restarted reader's map sends it: button 0 pressed.
    Reader()->ButtonEvent(0, 1);
    EXPECT_EQ(STATUS_SUCCESS, Reader()->ReadEntry(2, false, &read));
    EXPECT_EQ(0, std::memcmp(&written, &read, sizeof(read)));
    FinishClean();
}

TEST_F(ControlsDeviceTest, AnOutdatedOrIncompleteMapIsReplacedByTheDefaults) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_OCHRE));
    EXPECT_EQ(7u, Registry().GetDword(MapKey(u"KzOchre"), u"KBSavedDefVer").value_or(0));
    KzEventMapEntry changed = Entry(KZ_EVENT_TYPE_CLIENTS, {0xB0, 0x01, 0x02});
    EXPECT_EQ(STATUS_SUCCESS, EventMap(KZ_EVMAP_WRITE_PRIMARY, 90, &changed));
    UnloadClean();
    Registry().SetDword(MapKey(u"KzOchre"), u"KBSavedDefVer", 6);
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_OCHRE));
    KzEventMapEntry read{};
    EXPECT_EQ(STATUS_SUCCESS, EventMap(KZ_EVMAP_READ_PRIMARY, 90, &read));
    EXPECT_EQ((Bytes{0xB0, 0x0D, 0xFF}), Bytes(read.data, read.data + read.length));
    EXPECT_EQ(7u, Registry().GetDword(MapKey(u"KzOchre"), u"KBSavedDefVer").value_or(0));
    UnloadClean();

    // A desktop interface whose entry 17 is gone gets all its defaults back.
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    changed = Entry(KZ_EVENT_TYPE_CLIENTS, {0xB0, 0x01, 0x02});
    EXPECT_EQ(STATUS_SUCCESS, EventMap(KZ_EVMAP_WRITE_PRIMARY, 2, &changed));
    UnloadClean();
    EXPECT_TRUE(Registry().DeleteKey(MapKey(u"KzVloqB") + u"\\KevID17"));
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    EXPECT_EQ(STATUS_SUCCESS, EventMap(KZ_EVMAP_READ_PRIMARY, 2, &read));
    EXPECT_EQ((Bytes{0xB0, 0x19, 0x7F}), Bytes(read.data, read.data + read.length));
    EXPECT_TRUE(Registry().GetValue(MapKey(u"KzVloqB") + u"\\KevID17", u"EventTypeZQ"));
    FinishClean();
}

TEST_F(ControlsDeviceTest, KeyboardReportsReachAClientConnectionInOrder) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_OCHRE));
    HubProgram orbly(64, KZ_CLIENTID_ORBLY);
    orbly.UseFilter(Node()->functionalDevice);
    ASSERT_EQ(0, orbly.Open(4096).Status());
    ASSERT_EQ(0, orbly.Register(0x77, 0x88, 1).Status());
    ASSERT_EQ(0, orbly.Send(KSPROPERTY_KZMSG_START_EX).Status());
    // One report, four events: button 2 pressed, key 0 pressed, button 2 released, button 3
    // pressed. The keys go to the capture pins only; the buttons' primary templates to the
    // clients.
    const Bytes report{0xC5, 0x00, 0x01, 28, 0xC4, 0x00, 0xC7, 0x00};
    Sim()->PushIn(KZ_SIM_EP_EVENTS, report);
    const std::uint8_t id[3] = {KZ_MAKER_MIDI_ID[0], KZ_MAKER_MIDI_ID[1], KZ_MAKER_MIDI_ID[2]};
    for (std::uint8_t last : {0x01, 0x00}) {
        ASSERT_TRUE(orbly.Receive());
        EXPECT_EQ(
            PostedMessage(KZ_HUB_POST_MIDI, {0xF0, id[0], id[1], id[2], 0x08, 0x02, last, 0xF7}),
            orbly.Message());
        EXPECT_EQ(0x77u, orbly.Target());
        EXPECT_EQ(0x88u, orbly.Context());
    }
    EXPECT_EQ(0, orbly.WithSerial(KSPROPERTY_KZMSG_CLOSE_EX, orbly.Serial()).Status());
    FinishClean();
}

TEST_F(ControlsDeviceTest, DriverMessagesChangeTheDeviceAndDeviceMessagesReachTheUpdater) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_TAWNY));
    HubProgram updater(32, KZ_CLIENTID_TRELLUP);
    updater.UseFilter(Node()->functionalDevice);
    ASSERT_EQ(0, updater.Open(4096).Status());
    ASSERT_EQ(0, updater.Register(0x10, 0x20, 1).Status());
    ASSERT_EQ(0, updater.Send(KSPROPERTY_KZMSG_START_EX).Status());

    EXPECT_EQ(
        0, updater
               .DriverMessage(KZ_DRVMSG_SET_MONITOR_GAIN,
                              {AsParam<std::uint8_t>(1), AsParam<std::uint8_t>(0), AsParam(0.25f)})
               .Status());
    EXPECT_EQ(
        0, updater.DriverMessage(KZ_DRVMSG_SET_CLOCK_SOURCE, {AsParam<std::uint8_t>(1)}).Status());
    ASSERT_TRUE(WaitUntil([&] {
        const KzSimDeviceMessageState state = Sim()->DeviceMessageState();
        return state.monitorGain.count(1 << 4 | 0) != 0 && state.clockSource != -1;
    }));
    // A message of the updater's kind from the device reaches the connection.
    std::vector<std::uint32_t> words{KzDevMsgHeader(2, KZ_DEVMSG_KIND_TRELLUP, 0x41),
                                     KzDevMsgWord1(KZ_DEVMSG_MODE_QUERY), 9};
    Bytes message(words.size() * 4);
    std::memcpy(message.data(), words.data(), message.size());
    Sim()->SendDeviceMessage(message);
    ASSERT_TRUE(updater.Receive());
    EXPECT_EQ(PostedMessage(KZ_HUB_POST_DEVICE_MESSAGE, message), updater.Message());
    EXPECT_EQ(0x10u, updater.Target());
    EXPECT_EQ(0x20u, updater.Context());
    FinishClean();
}

// A Catrix Z5 posts what its unit sends to the client the message names: kind 3 and class 2 to
// the updater, class 3 to the editor, class 5 to the auxiliary client, each as a device message.
TEST_F(ControlsDeviceTest, CatrixMessagesReachTheClientTheyAreFor) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIX_Z5));
    HubProgram updater(32, KZ_CLIENTID_TRELLUP);
    HubProgram editor(64, KZ_CLIENTID_ORBLY);
    HubProgram aux(32, KZ_CLIENTID_AUX);
    for (HubProgram* c : {&updater, &editor, &aux}) {
        c->UseFilter(Node()->functionalDevice);
        ASSERT_EQ(0, c->Open(4096).Status());
        ASSERT_EQ(0, c->Register(0x10, 0x20, 1).Status());
        ASSERT_EQ(0, c->Send(KSPROPERTY_KZMSG_START_EX).Status());
    }
    const auto message = [](std::uint8_t kind, std::uint8_t cls, std::uint32_t value) {
        const std::uint32_t words[3] = {KzDevMsgHeader(2, kind, cls),
                                        KzDevMsgWord1(KZ_DEVMSG_MODE_SETTING), value};
        Bytes bytes(sizeof(words));
        std::memcpy(bytes.data(), words, sizeof(words));
        return bytes;
    };
    const struct {
        Bytes bytes;
        HubProgram* to;
    } sent[] = {
        {message(KZ_DEVMSG_KIND_COMMAND, KZ_DEVMSG_CLASS_ORBLY, 1), &editor},
        {message(KZ_DEVMSG_KIND_COMMAND, KZ_DEVMSG_CLASS_AUX, 2), &aux},
        {message(KZ_DEVMSG_KIND_COMMAND, KZ_DEVMSG_CLASS_TRELLUP, 3), &updater},
        {message(KZ_DEVMSG_KIND_TRELLUP, KZ_DEVMSG_CLASS_AUX, 4), &updater},  // kind 3 first
    };
    // The hub delivers one message at a time: each client takes its own in the order sent.
    for (const auto& s : sent) {
        Sim()->SendDeviceMessage(s.bytes);
        ASSERT_TRUE(s.to->Receive());
        EXPECT_EQ(PostedMessage(KZ_HUB_POST_DEVICE_MESSAGE, s.bytes), s.to->Message());
    }
    for (HubProgram* c : {&updater, &editor, &aux}) {
        EXPECT_FALSE(c->Receive(200)) << "nothing more";
        EXPECT_EQ(0, c->WithSerial(KSPROPERTY_KZMSG_CLOSE_EX, c->Serial()).Status());
    }
    FinishClean();
}

// A stop leaves the maps' registry values as one more save of the maps the reader held would
// leave them, whether the start wrote the defaults or loaded what was there (a name in another
// case, a newer defaults version, an entry replaced while running).
struct StopCase {
    const char* name;
    std::uint16_t productId;
    bool loadsSaved;    // a first start saves the defaults, and the second start loads them
    bool lowerCase;     // ...with one value's name in lower case
    bool newerVersion;  // ...with a newer defaults version (keyboards)
    bool entryWritten;  // an entry replaced through the legacy request while running
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlsStop : public ControlsDeviceTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ControlsStop, LeavesTheMapsInTheRegistryAsASaveOfThemWouldLeaveThem) {
    const StopCase& c = GetParam();
    if (c.loadsSaved) {
        ASSERT_EQ(STATUS_SUCCESS, StartModel(c.productId));
        const std::u16string key = Reader()->Store().KeyPath();
        UnloadClean();
        if (c.lowerCase) {
            const std::optional<KzRegistryValue> value =
                Registry().GetValue(key + u"\\KevID3", u"EventDataZQ");
            ASSERT_TRUE(value.has_value());
            Registry().SetValue(key + u"\\KevID3", u"eventdatazq", *value);
        }
        if (c.newerVersion) {
            Registry().SetDword(key, u"KBSavedDefVer", KZ_EVENT_MAP_DEFAULTS_VERSION + 1);
        }
    }
    ASSERT_EQ(STATUS_SUCCESS, StartModel(c.productId));
    if (c.entryWritten) {
        KzEventMapEntry written = Entry(KZ_EVENT_TYPE_CLIENTS, {0xB0, 0x33, 0x7F});
        ASSERT_EQ(STATUS_SUCCESS, EventMap(KZ_EVMAP_WRITE_PRIMARY, 2, &written));
    }
    const KzEventMapStore store = Reader()->Store();
    auto held = std::make_unique<KzEventMaps>();
    for (std::uint32_t index = 0; index < KZ_EVMAP_ENTRIES; ++index) {
        ASSERT_EQ(STATUS_SUCCESS, Reader()->ReadEntry(index, false, &held->primary[index]));
        ASSERT_EQ(STATUS_SUCCESS, Reader()->ReadEntry(index, true, &held->secondary[index]));
    }
    UnloadClean();
    const std::string stopped = Registry().SaveToText();
    KzRegistry* active = KzRegistryActive();
    KzRegistrySetActive(&Registry());
    store.Save(*held);
    KzRegistrySetActive(active);
    EXPECT_EQ(stopped, Registry().SaveToText());
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ControlsStop,
    ::testing::Values(
        StopCase{"DesktopDefaults", KZ_PID_VELLOQ_SORREL, false, false, false, false},
        StopCase{"EightInputDefaults", KZ_PID_TAWNY, false, false, false, false},
        StopCase{"KeyboardDefaults", KZ_PID_OCHRE, false, false, false, false},
        StopCase{"DefaultsAndAnEntryWritten", KZ_PID_SORREL, false, false, false, true},
        StopCase{"LoadedWithANameInLowerCase", KZ_PID_SORREL, true, true, false, false},
        StopCase{"LoadedWithANewerVersion", KZ_PID_OCHRE, true, false, true, false},
        StopCase{"LoadedAndAnEntryWritten", KZ_PID_TAWNY, true, false, false, true}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A whole save writes what saving each kept entry's two maps one by one writes (and the
// keyboard's version), for each set of models, the service's keys made when missing.
TEST(EventMapStoreTest, SavingTheMapsWritesWhatSavingEachEntryWrites) {
    for (std::uint16_t productId : {KZ_PID_VELLOQ_SORREL, KZ_PID_TAWNY, KZ_PID_OCHRE}) {
        KzDeviceCaps caps;
        caps.SetProductId(productId);
        const KzEventMapStore store(caps);
        auto maps = std::make_unique<KzEventMaps>();
        KzFillDefaultEventMaps(store.DefaultSet(), maps.get());
        maps->secondary[1] = Entry(KZ_EVENT_TYPE_CLIENTS, {0xB0, 0x01, 0x02});

        KzRegistry whole;
        KzRegistrySetActive(&whole);
        store.Save(*maps);
        KzRegistry each;
        KzRegistrySetActive(&each);
        for (std::uint32_t index = 0; index < KZ_EVMAP_ENTRIES; ++index) {
            if (store.Stores(index)) {
                store.SaveEntry(index, maps->primary[index], false);
                store.SaveEntry(index, maps->secondary[index], true);
            }
        }
        if (store.DefaultSet() == KzEventMapSet::Keyboard) {
            each.SetDword(store.KeyPath(), u"KBSavedDefVer", KZ_EVENT_MAP_DEFAULTS_VERSION);
        }
        KzRegistrySetActive(nullptr);
        EXPECT_EQ(each.SaveToText(), whole.SaveToText()) << productId;
        EXPECT_TRUE(whole.KeyExists(std::u16string(store.KeyPath()) + u"\\KevID17"));
    }
}

}  // namespace

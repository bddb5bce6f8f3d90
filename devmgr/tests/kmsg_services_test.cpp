// The kernel-message services through the whole stack, from 32- and 64-bit
// programs: the device manager and a unit's control in the program, the
// audio driver and a simulated device. Driver messages change the device and
// the hub's notifications reach a registered handler; MIDI goes out to the
// device's MIDI OUT pipe and comes back to the callbacks; meters follow the
// device's test tone; an engine session is created, commanded and destroyed;
// debug text reaches the driver; the ASIO settings are read and written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "devmgr/kmsg/kz_asio_service.h"
#include "devmgr/kmsg/kz_debug_service.h"
#include "devmgr/kmsg/kz_direct_midi.h"
#include "devmgr/kmsg/kz_driver_message_service.h"
#include "devmgr/kmsg/kz_meter_io.h"
#include "devmgr/kmsg/kz_sp_factory.h"
#include "devmgr/services/kz_command_services.h"
#include "devmgr/tests/support/channel_services.h"
#include "devmgr/tests/support/control_names.h"
#include "platform/kernel/clock.h"
#include "platform/win32/sync.h"
#include "platform/win32/user_report.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_engine_message.h"
#include "shared/kz_property_sets.h"
#include "shared/kz_user_results.h"
#include "sim/usb/sim_usb_midi.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class KMsgServices : public ::testing::TestWithParam<unsigned> {};

// --- driver messages -------------------------------------------------------------------------

struct Note {
    std::uint32_t id;
    Bytes first;
};

void RecordNote(std::uint32_t id, void* context, std::uint32_t count,
                const std::uint8_t* const* parameters, const std::uint32_t* sizes) {
    Bytes first;
    if (count > 0) {
        first.assign(parameters[0], parameters[0] + sizes[0]);
    }
    static_cast<Heard<Note>*>(context)->Add(Note{id, first});
}

TEST_P(KMsgServices, DriverMessagesChangeTheDeviceAndNotificationsReachTheHandler) {
    ChannelWorld world(GetParam(), KZ_PID_TAWNY);
    ASSERT_NE(world.unit, nullptr);
    auto* messages = world.Take<KzDrvMsgService_Win>(KZ_SERVICE_DRIVER_MESSAGE);
    ASSERT_NE(messages, nullptr);
    // Nothing goes before the connection is open.
    const std::uint8_t none = 0;
    const void* one[1] = {&none};
    const std::uint32_t oneSize[1] = {1};
    EXPECT_EQ(messages->SendMessage(KZ_DRVMSG_SET_VU_SOURCE, 1, one, oneSize),
              KZ_E_CHANNEL_NOT_OPEN);
    ASSERT_EQ(messages->Open(nullptr), 0u);
    EXPECT_NE(messages->Serial(), 0u);
    EXPECT_TRUE(messages->Ping());

    const std::uint8_t input = 2, output = 1, unmuted = 0;
    const float gain = 0.5f;
    const void* parameters[3] = {&input, &output, &gain};
    const std::uint32_t sizes[3] = {1, 1, 4};
    // The cells start muted: unmuted, the cell's gain goes to the device.
    const void* mute[3] = {&input, &output, &unmuted};
    const std::uint32_t muteSizes[3] = {1, 1, 1};
    EXPECT_EQ(messages->SendMessage(KZ_DRVMSG_SET_MONITOR_MUTE, 3, mute, muteSizes), 0u);
    EXPECT_EQ(messages->SendMessage(KZ_DRVMSG_SET_MONITOR_GAIN, 3, parameters, sizes), 0u);
    // The device took the cell's new gain (it had one from the driver's start).
    EXPECT_TRUE(KzRunUntil(
        [&] {
            auto cells = world.device->DeviceMessageState().monitorGain;
            return cells.count(input << 4 | output) && cells[input << 4 | output] == gain;
        },
        2000));

    float read = 0.0f;
    EXPECT_EQ(messages->SendAndReceive(KZ_DRVMSG_GET_MONITOR_GAIN, 2, parameters, sizes, &read,
                                       sizeof read),
              0u);
    EXPECT_FLOAT_EQ(read, gain);
    // A reply larger than a request carries is refused before anything is sent.
    std::uint8_t large[513];
    EXPECT_EQ(messages->SendAndReceive(KZ_DRVMSG_GET_MONITOR_GAIN, 2, parameters, sizes, large,
                                       sizeof large),
              KZ_E_OUTOFMEMORY);
    EXPECT_EQ(messages->Reserved(), KZ_E_NOTIMPL);

    EXPECT_EQ(messages->Close(), 0u);
    EXPECT_FALSE(messages->IsConnected());
}

TEST_P(KMsgServices, DriverMessageOpenTwiceKeepsOneConnection) {
    ChannelWorld world(GetParam(), KZ_PID_TAWNY);
    auto* messages = world.Take<KzDrvMsgService_Win>(KZ_SERVICE_DRIVER_MESSAGE);
    ASSERT_NE(messages, nullptr);
    ASSERT_EQ(messages->Open(&RecordNote), 0u);
    const std::uint32_t serial = messages->Serial();
    ASSERT_EQ(messages->Open(&RecordNote), 0u);
    EXPECT_EQ(messages->Serial(), serial);
    EXPECT_EQ(messages->ConnectCount(), 1);
    // The release step closes the connection.
    world.Give(KZ_SERVICE_DRIVER_MESSAGE);
    EXPECT_FALSE(messages->IsConnected());
}

// --- MIDI ------------------------------------------------------------------------------------

struct MidiHeard {
    Heard<std::uint32_t> shorts;
    Heard<Bytes> sysEx;
};

void OnShort(std::uint32_t packed, void* context) {
    static_cast<MidiHeard*>(context)->shorts.Add(packed);
}
void OnSysEx(const std::uint8_t* bytes, std::uint32_t length, void* context) {
    static_cast<MidiHeard*>(context)->sysEx.Add(Bytes(bytes, bytes + length));
}

TEST_P(KMsgServices, MidiGoesToTheDeviceAndComesBackToTheCallbacks) {
    ChannelWorld world(GetParam(), KZ_PID_CATRIXQE);
    auto* midi = world.Take<KzQeMIDISvcImpl>(KZ_SERVICE_DIRECT_MIDI);
    ASSERT_NE(midi, nullptr);
    const Bytes noteOn{0x90, 0x40, 0x7F};
    EXPECT_EQ(midi->Send(noteOn.data(), 3), KZ_E_PORT_NOT_OPEN);
    ASSERT_EQ(midi->OpenOut(), 0u);
    EXPECT_EQ(midi->Send(nullptr, 3), KZ_E_INVALIDARG);
    KzSimTakeMidiOut(*world.device);
    ASSERT_EQ(midi->Send(noteOn.data(), 3), 0u);
    Bytes out;
    EXPECT_TRUE(KzRunUntil(
        [&] {
            Bytes more = KzSimTakeMidiOut(*world.device);
            out.insert(out.end(), more.begin(), more.end());
            return out.size() >= 3;
        },
        2000));
    EXPECT_EQ(out, noteOn);

    // This unit passes its channel-2 messages to the programs, as channel 1.
    MidiHeard heard;
    ASSERT_EQ(midi->OpenIn(&OnShort, &OnSysEx, &heard), 0u);
    KzSimFeedMidiIn(*world.device, Bytes{0x92, 0x3C, 0x64});
    ASSERT_TRUE(heard.shorts.WaitFor(1));
    EXPECT_EQ(heard.shorts.Items()[0], 0x903C6400u);

    // Closed and opened again: one dispatch, each message heard once.
    EXPECT_EQ(midi->CloseIn(), 0u);
    ASSERT_EQ(midi->OpenIn(&OnShort, &OnSysEx, &heard), 0u);
    KzSimFeedMidiIn(*world.device, Bytes{0x82, 0x3C, 0x00});
    ASSERT_TRUE(heard.shorts.WaitFor(2));
    KzRunForMs(200);
    EXPECT_EQ(heard.shorts.Items().size(), 2u);
    EXPECT_EQ(midi->CloseIn(), 0u);
    EXPECT_EQ(midi->CloseOut(), 0u);
    EXPECT_FALSE(midi->IsConnected());
}

TEST_P(KMsgServices, HubNotificationsReachOnlyTheRegisteredHandler) {
    // The unit's MIDI, read while a MIDI channel is open, is the hub's notification to the
    // Control Panel's connection with a handler of kind 1.
    ChannelWorld world(GetParam(), KZ_PID_CATRIXQE);
    ASSERT_NE(world.unit, nullptr);
    const char* name = ControlFilterName(world.unit->CurrentControl());
    KzDrvMsgService_Win messages(name, KSPROPSETID_KzDriverMessage, KZ_CLIENTID_CONTROL_PANEL);
    ASSERT_EQ(messages.Open(nullptr), 0u);
    Heard<Note> heard;
    ASSERT_EQ(messages.AddMessageHandler(&RecordNote, &heard, 1), 0u);
    KzKMsgClient port(name, KSPROPSETID_KzMidi);
    ASSERT_TRUE(port.Connect(KZ_MIDI_BUFFER_BYTES));
    ASSERT_TRUE(port.Start());

    KzSimFeedMidiIn(*world.device, Bytes{0x92, 0x3C, 0x64});
    ASSERT_TRUE(heard.WaitFor(1));
    EXPECT_EQ(heard.Items()[0].first, (Bytes{0x90, 0x3C, 0x64}));
    // Removed, it hears nothing more.
    ASSERT_EQ(messages.RemoveMessageHandler(&RecordNote, &heard, 1), 0u);
    EXPECT_EQ(messages.RemoveMessageHandler(&RecordNote, &heard, 1), KZ_E_INVALIDARG);
    KzSimFeedMidiIn(*world.device, Bytes{0x82, 0x3C, 0x00});
    KzRunForMs(200);
    EXPECT_EQ(heard.Items().size(), 1u);
    EXPECT_TRUE(port.Stop());
    EXPECT_TRUE(port.Disconnect());
    EXPECT_EQ(messages.Close(), 0u);
}

// A handler that stays inside until the test lets it return.
struct StuckHandler {
    HANDLE inside = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE letGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~StuckHandler() {
        CloseHandle(inside);
        CloseHandle(letGo);
    }
};

void StayInside(std::uint32_t, void* context, std::uint32_t count,
                const std::uint8_t* const* parameters, const std::uint32_t* sizes) {
    auto* stuck = static_cast<StuckHandler*>(context);
    SetEvent(stuck->inside);
    WaitForSingleObject(stuck->letGo, INFINITE);
    // The message is the handler's own copy: still readable after the service went.
    volatile std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        for (std::uint32_t b = 0; b < sizes[i]; ++b) {
            sum = sum + parameters[i][b];
        }
    }
}

TEST_P(KMsgServices, AServiceDestroyedUnderAStuckHandlerWaitsABoundedTimeAndIsNeverTouchedAgain) {
    ChannelWorld world(GetParam(), KZ_PID_CATRIXQE);
    ASSERT_NE(world.unit, nullptr);
    const char* name = ControlFilterName(world.unit->CurrentControl());
    auto* messages =
        new KzDrvMsgService_Win(name, KSPROPSETID_KzDriverMessage, KZ_CLIENTID_CONTROL_PANEL);
    ASSERT_EQ(messages->Open(nullptr), 0u);
    StuckHandler stuck;
    ASSERT_EQ(messages->AddMessageHandler(&StayInside, &stuck, 1), 0u);
    KzKMsgClient port(name, KSPROPSETID_KzMidi);
    ASSERT_TRUE(port.Connect(KZ_MIDI_BUFFER_BYTES));
    ASSERT_TRUE(port.Start());
    KzSimFeedMidiIn(*world.device, Bytes{0x92, 0x3C, 0x64});
    ASSERT_TRUE(
        KzRunUntil([&] { return WaitForSingleObject(stuck.inside, 0) == WAIT_OBJECT_0; }, 5000));

    const std::size_t threads = KzWinReportProcess(world.machine.Process()).liveThreads;
    const unsigned long long before = KzClockNowMs();
    delete messages;  // the handler still runs on the listener
    const unsigned long long waited = KzClockNowMs() - before;
    EXPECT_GE(waited, 5000u) << "the close waited for the handler";
    EXPECT_LE(waited, 12000u) << "and only a bounded time";
    EXPECT_EQ(KzWinReportProcess(world.machine.Process()).liveThreads, threads)
        << "the listener was left running, not terminated";

    // The handler returns into a service that is gone: its listener touches nothing of it
    // (AddressSanitizer would see it) and ends.
    SetEvent(stuck.letGo);
    EXPECT_TRUE(KzRunUntil(
        [&] { return KzWinReportProcess(world.machine.Process()).liveThreads == threads - 1; },
        2000));
    EXPECT_TRUE(port.Stop());
    EXPECT_TRUE(port.Disconnect());
}

TEST_P(KMsgServices, GuitarPortMidiIsRawAndLongSystemExclusiveComesInPieces) {
    ChannelWorld world(GetParam(), KZ_PID_CATRIXQE_LIVE);
    // The unit's second description is its modelling guitar's port.
    KzDeviceMgrBase* manager = GetDeviceManager();
    KzDeviceDescription* port = nullptr;
    for (std::uint32_t i = 0; i < manager->GetNumDevices(); ++i) {
        if (KzDeviceFamily(manager->GetDevice(i)->typeCode) == KZ_DEVFAMILY_ORSEL) {
            port = manager->GetDevice(i);
        }
    }
    ASSERT_NE(port, nullptr);
    std::uint32_t result = 1;
    auto* midi =
        dynamic_cast<KzQeOrselMIDISvcImpl*>(port->AcquireService(KZ_SERVICE_DIRECT_MIDI, &result));
    ASSERT_NE(midi, nullptr);
    ASSERT_EQ(midi->OpenOut(), 0u);
    const Bytes raw{0xF8, 0x90, 0x40};  // not parsed on the way out
    ASSERT_EQ(midi->Send(raw.data(), 3), 0u);
    EXPECT_EQ(world.device->TakeOut(0x05), raw);

    MidiHeard heard;
    ASSERT_EQ(midi->OpenIn(&OnShort, &OnSysEx, &heard), 0u);
    Bytes sysEx{0xF0};
    for (int i = 0; i < 300; ++i) {
        sysEx.push_back(static_cast<std::uint8_t>(i & 0x7F));
    }
    sysEx.push_back(0xF7);
    world.device->PushIn(0x86, sysEx);
    world.device->PushIn(0x86, Bytes{0xC5, 0x03});
    ASSERT_TRUE(heard.sysEx.WaitFor(2));
    ASSERT_TRUE(heard.shorts.WaitFor(1));
    EXPECT_EQ(heard.sysEx.Items()[0].size(), 255u);
    EXPECT_EQ(heard.sysEx.Items()[1].size(), 47u);
    EXPECT_EQ(heard.shorts.Items()[0], 0xC5030000u);
    EXPECT_EQ(midi->CloseIn(), 0u);
    EXPECT_EQ(midi->CloseOut(), 0u);
    EXPECT_EQ(port->ReleaseService(KZ_SERVICE_DIRECT_MIDI), 0u);
}

// --- the client's own checks -------------------------------------------------------------------

// A client that counts its listener's calls.
class CountingClient : public KzKMsgClient {
  public:
    using KzKMsgClient::KzKMsgClient;
    ~CountingClient() override {
        if (IsConnected()) {
            Disconnect();
        }
    }
    std::atomic<int> data{0};
    std::atomic<int> wakes{0};

  protected:
    void OnData() override { ++data; }
    void OnWake() override { ++wakes; }
};

TEST_P(KMsgServices, ClientRefusesWhatItCannotSendAndStopsItsListener) {
    ChannelWorld world(GetParam(), KZ_PID_VELLOQ_SORREL);
    const char* name = ControlFilterName(world.unit->CurrentControl());
    CountingClient client(name, KSPROPSETID_KzDebug);
    ASSERT_TRUE(client.Found());
    std::uint32_t probe = 0;
    ASSERT_TRUE(client.Query(&probe));
    EXPECT_EQ(probe, KZ_PROBE_PATTERN);
    // A buffer larger than the driver shares is refused: no connection, no listener.
    EXPECT_FALSE(client.Connect(KZ_KMSG_MAX_BUFFER_BYTES + 1));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.ConnectCount(), 0);
    ASSERT_TRUE(client.Connect(KZ_DEBUG_BUFFER_BYTES));
    EXPECT_EQ(client.ConnectCount(), 1);
    const std::vector<char> tooLong(KZ_KMSG_SMALL_MAX + 88, 'x');
    EXPECT_FALSE(client.Send(tooLong.data(), static_cast<std::uint32_t>(tooLong.size())));
    EXPECT_TRUE(client.Send(nullptr, 0));
    EXPECT_FALSE(client.Send(nullptr, 4));
    EXPECT_FALSE(client.AddEvent(nullptr));
    const int wakesBefore = client.wakes.load();
    ASSERT_TRUE(client.Disconnect());
    EXPECT_EQ(client.wakes.load(), wakesBefore + 1);  // once more, then it ended
    EXPECT_EQ(client.ConnectCount(), 0);
    EXPECT_FALSE(client.IsConnected());
    // Connected again after a disconnect: a new listener.
    ASSERT_TRUE(client.Connect(KZ_DEBUG_BUFFER_BYTES));
    EXPECT_TRUE(client.Disconnect());
}

// --- meters ----------------------------------------------------------------------------------

TEST_P(KMsgServices, MetersFollowTheDevicesTone) {
    ChannelWorld world(GetParam(), KZ_PID_VELLOQ_SORREL);
    auto* audio = world.Take<KzBwAudioService>(KZ_SERVICE_BW_AUDIO);
    ASSERT_NE(audio, nullptr);
    world.device->UseTestSignal();
    ASSERT_EQ(audio->StartStreaming(0, 0), 0u);
    auto* meters = world.Take<KzMeterIO>(KZ_SERVICE_METER_SYSTEM);
    ASSERT_NE(meters, nullptr);
    EXPECT_EQ(meters->GetMeter(30, nullptr), KZ_E_INVALIDARG);
    KzMeterEntry32 entry{};
    auto loudest = [&] {
        float level = KZ_METER_RESET_DB;
        for (std::uint32_t i = 0; i < KZ_METER_ENTRIES; ++i) {
            meters->GetMeter(i, &entry);
            level = std::max(level, entry.levelDb);
        }
        return level;
    };
    // The tone is half of full scale: about -6 dB on the meters that see it.
    EXPECT_TRUE(KzRunUntil([&] { return loudest() > -12.0f; }, 3000));
    EXPECT_LT(loudest(), 0.5f);
    world.Give(KZ_SERVICE_METER_SYSTEM);
    EXPECT_FALSE(meters->IsConnected());
    // Taken again after the release, it connects again.
    ASSERT_NE(world.Take<KzMeterIO>(KZ_SERVICE_METER_SYSTEM), nullptr);
    EXPECT_TRUE(meters->IsConnected());
    EXPECT_EQ(audio->StopStreaming(), 0u);
}

// --- engine sessions -------------------------------------------------------------------------

TEST_P(KMsgServices, EngineSessionCreatedCommandedAndDestroyed) {
    ChannelWorld world(GetParam(), KZ_PID_VELLOQ_SORREL);
    auto* factory = world.Take<KzSPFactoryServiceImpl>(KZ_SERVICE_SP_FACTORY);
    ASSERT_NE(factory, nullptr);
    KzSPFactorySubService* session = nullptr;
    ASSERT_EQ(factory->CreateSubService(&session), 0u);
    ASSERT_NE(session, nullptr);
    KzVersion version;
    EXPECT_EQ(session->GetVersion(&version), 0u);

    // Not open: commands are refused.
    EXPECT_EQ(session->Command(0, 0), 1u);
    KzSP_DMZ* values = nullptr;
    ASSERT_EQ(session->GetValues(&values), 0u);
    EXPECT_FALSE(values->IsOpen());
    // 48000 Hz float in and out, stereo, 256 frames.
    KzSPSessionFormat format{48000.0f, 2, 32, 8, 1, 3, 0};
    std::uint32_t arguments[KZ_SP_OPEN_ARGUMENTS] = {};
    std::memcpy(arguments, &format, sizeof format);
    std::memcpy(arguments + 7, &format, sizeof format);
    arguments[15] = 256;
    ASSERT_EQ(session->Open(arguments), 0u);
    EXPECT_TRUE(values->IsOpen());
    EXPECT_EQ(session->Open(arguments), 0u);  // already open: nothing sent
    const std::uint32_t word = KzMakeMessageWord(0, KZ_ENGINE_MSG_SET_STAGE_GAIN, 0);
    EXPECT_NE(session->Command(word, 0x7FC00000u), 1u);  // the engine answers a NaN gain
    EXPECT_EQ(session->SetValue(256), 0u);               // one block processed
    std::uint8_t entry[8] = {};
    EXPECT_EQ(session->ReadEntry(0, entry), 0u);
    EXPECT_EQ(session->Reset(), 0u);
    EXPECT_EQ(session->Close(), 0u);
    EXPECT_FALSE(values->IsOpen());
    delete session;
}

// --- debug text ------------------------------------------------------------------------------

TEST_P(KMsgServices, DebugTextReachesTheDriverAsText) {
    ChannelWorld world(GetParam(), KZ_PID_VELLOQ_SORREL);
    world.machine.Process().SetAdministrator(true);
    auto* debug = world.Take<KzDebugSvcImpl>(KZ_SERVICE_DEBUG);
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->Send("start", 5), KZ_E_CHANNEL_NOT_OPEN);
    ASSERT_EQ(debug->Open(nullptr), 0u);
    // A line with a shell's separators is one unknown command for the driver, nothing more.
    const std::string odd = "frame; stop && start | x";
    EXPECT_EQ(debug->Send(odd.c_str(), static_cast<std::uint32_t>(odd.size())), 0u);
    EXPECT_EQ(world.device->IsochPacketsIn(), 0u);
    const std::uint64_t before = world.device->IsochPacketsIn();
    ASSERT_EQ(debug->Send("start", 5), 0u);
    EXPECT_TRUE(KzRunUntil([&] { return world.device->IsochPacketsIn() > before; }, 2000));
    EXPECT_EQ(debug->Send("stop", 4), 0u);
    std::string long_(600, 'x');
    EXPECT_EQ(debug->Send(long_.c_str(), 600), KZ_E_CHANNEL_NOT_OPEN);
    EXPECT_EQ(debug->Close(), 0u);
    EXPECT_FALSE(debug->IsConnected());
}

// --- ASIO settings ---------------------------------------------------------------------------

TEST_P(KMsgServices, AsioSettingsReadWrittenAndRefused) {
    ChannelWorld world(GetParam(), KZ_PID_VELLOQ_SORREL);
    auto* asio = world.Take<KzASIOSvcImpl>(KZ_SERVICE_ASIO);
    ASSERT_NE(asio, nullptr);
    char name[256];
    EXPECT_EQ(asio->GetAsioClientName(name, 128), KZ_E_BUFFER_TOO_SMALL);
    // No ASIO client is delivering.
    EXPECT_EQ(asio->GetAsioClientName(name, sizeof name), KZ_E_SERVICE_FAILED);
    ASSERT_EQ(asio->SetAsioPreferedFormat(24, 256), 0u);
    std::uint32_t bits = 0, frames = 0;
    ASSERT_EQ(asio->GetAsioPreferedFormat(&bits, &frames), 0u);
    EXPECT_EQ(bits, 24u);
    EXPECT_EQ(frames, 256u);
    // A word size the driver refuses is a failure, and the buffer size is not sent.
    EXPECT_EQ(asio->SetAsioPreferedFormat(20, 512), KZ_E_SERVICE_FAILED);
    ASSERT_EQ(asio->GetAsioPreferedFormat(&bits, &frames), 0u);
    EXPECT_EQ(bits, 24u);
    EXPECT_EQ(frames, 256u);
    EXPECT_EQ(asio->SetReampMode(true), 0u);
    EXPECT_EQ(asio->SetReampMode(false), 0u);
}

TEST_P(KMsgServices, ServicesOfAnAbsentDeviceFail) {
    ChannelWorld world(GetParam(), KZ_PID_VELLOQ_SORREL);
    auto* asio = world.Take<KzASIOSvcImpl>(KZ_SERVICE_ASIO);
    auto* messages = world.Take<KzDrvMsgService_Win>(KZ_SERVICE_DRIVER_MESSAGE);
    ASSERT_NE(asio, nullptr);
    ASSERT_NE(messages, nullptr);
    world.machine.Unplug(world.device);
    char name[256];
    std::uint32_t bits = 0, frames = 0;
    EXPECT_EQ(asio->GetAsioClientName(name, sizeof name), KZ_E_SERVICE_FAILED);
    EXPECT_EQ(asio->GetAsioPreferedFormat(&bits, &frames), KZ_E_SERVICE_FAILED);
    EXPECT_EQ(asio->SetAsioPreferedFormat(24, 256), KZ_E_SERVICE_FAILED);
    EXPECT_EQ(asio->SetReampMode(true), KZ_E_SERVICE_FAILED);
    EXPECT_NE(messages->Open(nullptr), 0u);
}

INSTANTIATE_TEST_SUITE_P(WordSizes, KMsgServices, ::testing::Values(32u, 64u),
                         [](const auto& info) { return "Bits" + std::to_string(info.param); });

}  // namespace

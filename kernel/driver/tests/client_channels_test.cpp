// The MIDI, meter, pipe and debug channels as user programs reach them through the filter's
// private property sets: MIDI both ways from 32- and 64-bit programs on both MIDI sets, meter
// sets that follow the device input's level, raw bytes both ways on the pipe (and reads that
// wait for them after a re-open), and the debug commands, which every program may send.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/driver/audio/channel_gain_bank.h"
#include "kernel/driver/channels/kz_debug_channel.h"
#include "kernel/driver/channels/kz_meter_channel.h"
#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/meters/kz_level_meters.h"
#include "kernel/driver/midi/kz_midi_port_manager.h"
#include "kernel/driver/tests/support/kmsg_client.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "kernel/driver/usb/ports/stream_engine_port.h"
#include "platform/usb/usb_pipe.h"
#include "shared/kz_device_message.h"
#include "shared/kz_property_sets.h"
#include "sim/usb/sim_usb_midi.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using HandOver = KzKMsgClient::HandOver;

// Every input channel of the device carries a sine of the given peak (full scale 1.0).
void UseSine(KzSimUsbDevice* device, std::atomic<float>* peak) {
    device->SetAudioSource([peak](const KzSimStreamFormat& format, std::uint8_t* bytes,
                                  std::uint32_t frames, std::uint64_t firstFrame) {
        const std::uint32_t sb = format.BytesPerSample();
        const double rate = format.rate == 0 ? 48000.0 : format.rate;
        for (std::uint32_t f = 0; f < frames; ++f) {
            const double x = peak->load() * std::sin(2.0 * std::numbers::pi * 1000.0 *
                                                     static_cast<double>(firstFrame + f) / rate);
            for (std::uint32_t c = 0; c < format.inChannels; ++c) {
                std::uint8_t* p = bytes + (f * format.inChannels + c) * sb;
                if (format.bits == 32) {
                    const auto v = static_cast<float>(x);
                    std::memcpy(p, &v, 4);
                    continue;
                }
                const double full = format.bits == 24 ? 8388607.0 : 32767.0;
                const auto v = static_cast<std::int32_t>(std::lround(x * full));
                for (std::uint32_t b = 0; b < sb; ++b) {
                    p[b] = static_cast<std::uint8_t>(v >> (8 * b));
                }
            }
        }
    });
}

class ChannelsTest : public UsbDeviceTest {
  protected:
    void SetUp() override {
        UsbDeviceTest::SetUp();
        g_KzParameters = KzParameters{};
    }
    void TearDown() override {
        FinishClean();
        UsbDeviceTest::TearDown();
    }
    void Start(std::uint16_t productId) {
        ASSERT_EQ(STATUS_SUCCESS, StartModel(productId));
        app32_ = Machine().CreateProcess(u"client32.exe", 32);
        app64_ = Machine().CreateProcess(u"client64.exe", 64);
    }
    PDEVICE_OBJECT Fdo() { return Node()->functionalDevice; }
    KzProcess* App(unsigned wordSize) { return wordSize == 32 ? app32_ : app64_; }

    KzProcess* app32_ = nullptr;
    KzProcess* app64_ = nullptr;
};

// --- MIDI --------------------------------------------------------------------------------------

class MidiChannelTest : public ChannelsTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(MidiChannelTest, ClientMidiReachesTheDeviceAndDeviceMidiReachesBothSets) {
    Start(KZ_PID_CATRIXQE);
    KzKMsgClient midi(App(GetParam()), Fdo(), KSPROPSETID_KzMidi);
    KzKMsgClient midi2(App(GetParam()), Fdo(), KSPROPSETID_KzMidi2);
    ASSERT_EQ(STATUS_SUCCESS, midi.Open(512));
    ASSERT_EQ(STATUS_SUCCESS, midi2.Open(512));
    ASSERT_EQ(KZ_KMSG_STATUS_SUCCESS, midi.Command(KSPROPERTY_KZMSG_START));
    ASSERT_EQ(KZ_KMSG_STATUS_SUCCESS, midi2.Command(KSPROPERTY_KZMSG_START));

    // A note on, sent in two pieces: the parser completes it across sends.
    EXPECT_EQ(KZ_KMSG_STATUS_SUCCESS, midi.Send({0x90, 0x3C}));
    EXPECT_EQ(KZ_KMSG_STATUS_SUCCESS, midi.Send({0x40}));
    const Bytes note = {0x90, 0x3C, 0x40};
    Bytes out;
    EXPECT_TRUE(WaitUntil([&] {
        const Bytes more = KzSimTakeMidiOut(*Sim());
        out.insert(out.end(), more.begin(), more.end());
        return std::search(out.begin(), out.end(), note.begin(), note.end()) != out.end();
    })) << ::testing::PrintToString(out);

    // The device's MIDI goes to port 9 and port 10 alike (channel messages on channel 1).
    const Bytes in = {0x82, 0x3C, 0x00};
    KzSimFeedMidiIn(*Sim(), in);
    for (KzKMsgClient* client : {&midi, &midi2}) {
        HandOver answer = HandOver::NoData;
        for (int tries = 0; tries < 50 && answer != HandOver::Data; ++tries) {
            answer = client->Exchange();
        }
        ASSERT_EQ(answer, HandOver::Data);
        EXPECT_EQ(client->Payload(), (Bytes{0x80, 0x3C, 0x00}));
    }
    EXPECT_EQ(KZ_KMSG_STATUS_SUCCESS, midi.Command(KSPROPERTY_KZMSG_CLOSE));
    EXPECT_EQ(KZ_KMSG_STATUS_SUCCESS, midi2.Command(KSPROPERTY_KZMSG_CLOSE));
}

INSTANTIATE_TEST_SUITE_P(WordSizes, MidiChannelTest, ::testing::Values(32u, 64u),
                         [](const auto& info) { return "Bits" + std::to_string(info.param); });

TEST_F(ChannelsTest, MidiOpenFailsWhenItsPortCannotOpenAndSendsNeedAStart) {
    Start(KZ_PID_CATRIXQE);
    KzKMsgClient midi(app64_, Fdo(), KSPROPSETID_KzMidi);
    KzMidiPortManager* ports = KzMidiPortManager::Instance();
    ASSERT_NE(ports, nullptr);
    ports->idle = true;  // a port manager that opens no port
    std::int32_t status = -1;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, midi.Open(512, &status));
    EXPECT_EQ(status, KZ_KMSG_STATUS_FAILED);
    EXPECT_FALSE(ports->IsPortOpen(KZ_MIDI_PORT_COUNT - 3));
    ports->idle = false;

    ASSERT_EQ(STATUS_SUCCESS, midi.Open(512));
    EXPECT_EQ(KZ_KMSG_STATUS_FAILED, midi.Send({0x90, 0x3C, 0x40}));  // not started
    ASSERT_EQ(KZ_KMSG_STATUS_SUCCESS, midi.Command(KSPROPERTY_KZMSG_START));
    EXPECT_EQ(KZ_KMSG_STATUS_SUCCESS, midi.Send({}));
    // A hand-over with nothing queued answers on event 1.
    EXPECT_EQ(midi.Exchange(), HandOver::NoData);
}

// --- meters ------------------------------------------------------------------------------------

TEST_F(ChannelsTest, MeterSetsFollowTheInputLevel) {
    Start(KZ_PID_BRENLOW);
    std::atomic<float> peak{0.5f};
    UseSine(Sim(), &peak);
    ASSERT_EQ(STATUS_SUCCESS, Device()->StartStreaming(24, 48000));

    KzKMsgClient meters(app64_, Fdo(), KSPROPSETID_KzMeters);
    ASSERT_EQ(STATUS_SUCCESS, meters.Open(KZ_METER_CHANNEL_BUFFER_BYTES));
    ASSERT_EQ(KZ_KMSG_STATUS_SUCCESS, meters.Command(KSPROPERTY_KZMSG_START));
    auto inputDb = [&] {
        // A few sets, so the level of the new amplitude has settled in (the input stage's
        // gate keeps quiet signals down: these levels stay above it).
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(meters.Exchange(), HandOver::Data);
        }
        EXPECT_EQ(meters.Count(), KZ_LEVEL_METER_ENTRIES);
        KzMeterEntry entry;
        std::memcpy(&entry, meters.View() + 4, sizeof(entry));
        return entry.db;
    };
    for (const float level : {0.5f, 0.25f, 0.7f}) {
        peak.store(level);
        EXPECT_NEAR(inputDb(), 20.0f * std::log10(level), 1.0f) << "peak " << level;
    }
    EXPECT_EQ(KZ_KMSG_STATUS_SUCCESS, meters.Command(KSPROPERTY_KZMSG_CLOSE));
    Device()->StopStreaming(true);
}

TEST_F(ChannelsTest, MeterBufferWithoutRoomForTheSetGetsACountOfZero) {
    Start(KZ_PID_BRENLOW);
    KzKMsgClient meters(app32_, Fdo(), KSPROPSETID_KzMeters);
    ASSERT_EQ(STATUS_SUCCESS, meters.Open(KZ_METER_CHANNEL_BUFFER_BYTES - 1));
    ASSERT_EQ(KZ_KMSG_STATUS_SUCCESS, meters.Command(KSPROPERTY_KZMSG_START));
    std::memset(meters.View(), 0xEE, 4);
    ASSERT_EQ(meters.Exchange(), HandOver::Data);
    EXPECT_EQ(meters.Count(), 0u);
}

// A program may ask for its first meter set before it starts the feed, and before the stream
// runs (the device manager's meter service asks as soon as it connects, then starts): the start
// must not lose the waiting hand-over, which then gets the first sets of the stream.
struct MeterStartCase {
    const char* name;
    bool askFirst;                // event 2 set (and the hand-over waiting) before the commands
    std::vector<ULONG> commands;  // sent before the stream starts
};

void PrintTo(const MeterStartCase& c, std::ostream* os) {
    *os << c.name;
}

class MeterStartTest : public ChannelsTest, public ::testing::WithParamInterface<MeterStartCase> {};

TEST_P(MeterStartTest, FirstHandOverGetsTheStreamsMeters) {
    Start(KZ_PID_BRENLOW);
    std::atomic<float> peak{0.5f};
    UseSine(Sim(), &peak);
    KzLevelMeters* levels = Device()->StreamEngine()->LevelMeters();
    ASSERT_NE(levels, nullptr);

    KzKMsgClient meters(app64_, Fdo(), KSPROPSETID_KzMeters);
    ASSERT_EQ(STATUS_SUCCESS, meters.Open(KZ_METER_CHANNEL_BUFFER_BYTES));
    if (GetParam().askFirst) {
        meters.Ask();
        ASSERT_TRUE(WaitUntil([&] { return levels->Armed(); }));
    }
    for (const ULONG command : GetParam().commands) {
        ASSERT_EQ(KZ_KMSG_STATUS_SUCCESS, meters.Command(command)) << command;
    }
    if (!GetParam().askFirst) {
        meters.Ask();
    }
    ASSERT_EQ(STATUS_SUCCESS, Device()->StartStreaming(24, 48000));
    ASSERT_EQ(meters.Await(), HandOver::Data);
    EXPECT_EQ(meters.Count(), KZ_LEVEL_METER_ENTRIES);
    KzMeterEntry entry{};
    for (int i = 0; i < 6; ++i) {  // the input stage's level settles within a few sets
        ASSERT_EQ(meters.Exchange(), HandOver::Data);
        std::memcpy(&entry, meters.View() + 4, sizeof(entry));
    }
    EXPECT_NEAR(entry.db, 20.0f * std::log10(0.5f), 1.0f);
    EXPECT_EQ(KZ_KMSG_STATUS_SUCCESS, meters.Command(KSPROPERTY_KZMSG_CLOSE));
    Device()->StopStreaming(true);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, MeterStartTest,
    ::testing::Values(MeterStartCase{"StartThenAsk", false, {KSPROPERTY_KZMSG_START}},
                      MeterStartCase{"AskThenStart", true, {KSPROPERTY_KZMSG_START}},
                      MeterStartCase{
                          "AskThenStartStopStart",
                          true,
                          {KSPROPERTY_KZMSG_START, KSPROPERTY_KZMSG_STOP, KSPROPERTY_KZMSG_START}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the pipe ----------------------------------------------------------------------------------

TEST_F(ChannelsTest, PipeCarriesRawBytesBothWays) {
    Start(KZ_PID_CATRIXQE_LIVE);
    KzKMsgClient pipe(app64_, Fdo(), KSPROPSETID_KzOrselMidi);
    ASSERT_EQ(STATUS_SUCCESS, pipe.Open(64));
    ASSERT_EQ(KZ_KMSG_STATUS_SUCCESS, pipe.Command(KSPROPERTY_KZMSG_START));

    // Out: longer than one packet, in order, nothing parsed.
    Bytes sent(100);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<std::uint8_t>(0xF8 - i);
    }
    EXPECT_EQ(KZ_KMSG_STATUS_SUCCESS, pipe.Send(sent));
    EXPECT_EQ(Sim()->TakeOut(0x05), sent);

    // In: what the unit sends arrives as it came, at most the buffer's room per hand-over.
    Bytes arrived;
    Bytes pushed(90);
    for (std::size_t i = 0; i < pushed.size(); ++i) {
        pushed[i] = static_cast<std::uint8_t>(i * 7);
    }
    Sim()->PushIn(0x86, pushed);
    for (int tries = 0; tries < 50 && arrived.size() < pushed.size(); ++tries) {
        if (pipe.Exchange() == HandOver::Data) {
            EXPECT_LE(pipe.Count(), 60u);
            const Bytes part = pipe.Payload();
            arrived.insert(arrived.end(), part.begin(), part.end());
        }
    }
    EXPECT_EQ(arrived, pushed);
    EXPECT_EQ(KZ_KMSG_STATUS_SUCCESS, pipe.Command(KSPROPERTY_KZMSG_CLOSE));
}

// A hand-over with nothing in the ring waits for the unit's bytes, after a re-open as after the
// first open: the client is not answered "nothing" over and over while the port is quiet.
TEST_F(ChannelsTest, PipeReadsWaitForTheUnitAfterEveryOpen) {
    Start(KZ_PID_CATRIXQE_LIVE);
    KzKMsgClient pipe(app64_, Fdo(), KSPROPSETID_KzOrselMidi);
    for (int open = 1; open <= 2; ++open) {
        SCOPED_TRACE("open " + std::to_string(open));
        ASSERT_EQ(STATUS_SUCCESS, pipe.Open(64));
        ASSERT_EQ(KZ_KMSG_STATUS_SUCCESS, pipe.Command(KSPROPERTY_KZMSG_START));
        EXPECT_EQ(HandOver::TimedOut, pipe.Exchange(500));
        Sim()->PushIn(0x86, Bytes{0x11, 0x22, static_cast<std::uint8_t>(open)});
        ASSERT_EQ(HandOver::Data, pipe.Exchange());
        EXPECT_EQ((Bytes{0x11, 0x22, static_cast<std::uint8_t>(open)}), pipe.Payload());
        EXPECT_EQ(KZ_KMSG_STATUS_SUCCESS, pipe.Command(KSPROPERTY_KZMSG_CLOSE));
    }
}

TEST_F(ChannelsTest, PipeOfAUnitWithDeviceMessagesCarriesRawBytesBothWays) {
    Start(KZ_PID_CATRIX_Z5_LIVE);
    KzKMsgClient pipe(app32_, Fdo(), KSPROPSETID_KzOrselMidi);
    ASSERT_EQ(STATUS_SUCCESS, pipe.Open(64));
    ASSERT_EQ(KZ_KMSG_STATUS_SUCCESS, pipe.Command(KSPROPERTY_KZMSG_START));

    // Out: one raw device message, a byte a word.
    const Bytes sent = {0xF0, 0x01, 0x02, 0xF7};
    EXPECT_EQ(KZ_KMSG_STATUS_SUCCESS, pipe.Send(sent));
    EXPECT_TRUE(WaitUntil([&] { return Sim()->DeviceMessageState().rawBytes == sent; }));

    // In: the unit's pipe message (class 1, kind 0x81) reaches the client as bytes.
    const Bytes bytes = {0x90, 0x40, 0x7F, 0x11, 0x22};
    std::vector<std::uint8_t> message(4 + 4 * bytes.size(), 0);
    const std::uint32_t header = KzDevMsgHeader(static_cast<std::uint16_t>(bytes.size()),
                                                KZ_DEVMSG_KIND_RAW, KZ_DEVMSG_CLASS_PIPE);
    std::memcpy(message.data(), &header, sizeof(header));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        message[4 + 4 * i] = bytes[i];
    }
    Sim()->SendDeviceMessage(message);
    Bytes arrived;
    for (int tries = 0; tries < 50 && arrived.size() < bytes.size(); ++tries) {
        if (pipe.Exchange() == HandOver::Data) {
            const Bytes part = pipe.Payload();
            arrived.insert(arrived.end(), part.begin(), part.end());
        }
    }
    EXPECT_EQ(arrived, bytes);
    EXPECT_EQ(KZ_KMSG_STATUS_SUCCESS, pipe.Command(KSPROPERTY_KZMSG_CLOSE));
}

TEST_F(ChannelsTest, PipeOpenFailsOnAModelWithoutThePort) {
    Start(KZ_PID_CATRIXQE);
    KzKMsgClient pipe(app64_, Fdo(), KSPROPSETID_KzOrselMidi);
    std::int32_t status = -1;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, pipe.Open(64, &status));
    EXPECT_EQ(status, KZ_KMSG_STATUS_FAILED);
}

// --- debug commands ----------------------------------------------------------------------------

// Every command runs for a program without administrator rights, as for any other.
struct DebugCase {
    const char* name;
    std::vector<const char*> before;  // sent first, by another connection of the program
    const char* command;
    LONG formatUsers;  // the device's format-setting users afterwards
    std::uint32_t rate;
    std::uint32_t wordSize;
    std::uint32_t defaultRate;  // the stored default afterwards
};

void PrintTo(const DebugCase& c, std::ostream* os) {
    *os << c.name;
}

class DebugChannelTest : public ChannelsTest, public ::testing::WithParamInterface<DebugCase> {};

TEST_P(DebugChannelTest, Command) {
    const DebugCase& c = GetParam();
    Start(KZ_PID_BRENLOW);
    KzKMsgClient first(app64_, Fdo(), KSPROPSETID_KzDebug);
    ASSERT_EQ(STATUS_SUCCESS, first.Open(512));
    for (const char* line : c.before) {
        ASSERT_EQ(KZ_KMSG_STATUS_SUCCESS, first.SendText(line)) << line;
    }
    first.Command(KSPROPERTY_KZMSG_CLOSE);

    KzKMsgClient client(app64_, Fdo(), KSPROPSETID_KzDebug);
    ASSERT_EQ(STATUS_SUCCESS, client.Open(512));
    EXPECT_EQ(KZ_KMSG_STATUS_SUCCESS, client.SendText(c.command));
    EXPECT_EQ(c.formatUsers, Device()->FormatUsers());
    KzStreamEnginePort* engine = Device()->StreamEngine();
    EXPECT_EQ(c.formatUsers > 0, engine->IsStreaming());
    if (c.rate != 0) {
        EXPECT_EQ(c.rate, engine->CurrentRate());
        EXPECT_EQ(c.wordSize, engine->CurrentWordSize());
    }
    EXPECT_EQ(c.defaultRate, g_KzParameters.DefaultSampleRate);
    client.Command(KSPROPERTY_KZMSG_CLOSE);
    // The channel gives its reference back when the device goes (nothing stays streaming).
}

constexpr std::int32_t kOk = KZ_KMSG_STATUS_SUCCESS;

INSTANTIATE_TEST_SUITE_P(
    Commands, DebugChannelTest,
    ::testing::Values(
        DebugCase{"StartDefaults", {}, "start", 1, 48000, 24, 44100},
        DebugCase{"StartRateAndBits", {}, "start 44100 16", 1, 44100, 16, 44100},
        DebugCase{"StartUnknownRateDoesNothing", {}, "start 96000", 0, 0, 0, 44100},
        DebugCase{"StartUnknownBitsDoesNothing", {}, "start 48000 20", 0, 0, 0, 44100},
        DebugCase{"StartTwiceHoldsOneReference", {"start"}, "start", 1, 48000, 24, 44100},
        DebugCase{"StopGivesBackItsReference", {"start"}, "stop", 0, 0, 0, 44100},
        DebugCase{"StopWithoutReferenceTakesNone", {}, "stop", 0, 0, 0, 44100},
        DebugCase{"StartStopEndsStopped", {}, "startstop", 0, 0, 0, 44100},
        DebugCase{"PpuScanEndsStopped", {}, "ppuscan", 0, 0, 0, 44100},
        DebugCase{"SampleRateDefaultRestarts", {"start"}, "sr 48000", 1, 48000, 24, 48000},
        DebugCase{"SampleRateOtherValueIgnored", {}, "sr 32000", 0, 0, 0, 44100},
        DebugCase{"WordSizeDefault", {}, "bd 16", 0, 0, 0, 44100},
        DebugCase{"UnknownCommandDoesNothing", {}, "stopp", 0, 0, 0, 44100},
        DebugCase{"FrameReadsTheFrameNumber", {}, "frame", 0, 0, 0, 44100},
        // A line is words matched against the table, never run as a command line.
        DebugCase{"ShellTextIsNoCommand", {}, "start; rm -rf /", 0, 0, 0, 44100}),
    [](const auto& info) { return std::string(info.param.name); });

// "ogain" sets both channels of output bank E; a dB value past what the 1/65536 dB word holds is
// limited like any other (to the bank's 0 dB ceiling and -64 dB floor), never wrapped.
TEST_F(ChannelsTest, DebugOutputGainSetsBankEWithinItsRange) {
    Start(KZ_PID_BRENLOW);
    KzKMsgClient client(app64_, Fdo(), KSPROPSETID_KzDebug);
    ASSERT_EQ(STATUS_SUCCESS, client.Open(512));
    ASSERT_EQ(kOk, client.SendText("start"));
    KzChannelGainBank* bank = Device()->StreamEngine()->Bank(KZ_BANK_OUTPUT_E);
    ASSERT_NE(nullptr, bank);
    const struct {
        const char* command;
        double db;
    } cases[] = {{"ogain -6", -6.0}, {"ogain 99999999", 0.0}, {"ogain -99999999", -64.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(kOk, client.SendText(c.command));
        for (std::uint32_t channel = 0; channel < bank->channels(); ++channel) {
            EXPECT_NEAR(std::pow(10.0, c.db / 20.0), bank->smoother(channel)->storedGain, 1e-5);
        }
    }
    client.SendText("stop");
    client.Command(KSPROPERTY_KZMSG_CLOSE);
}

// --- the debug channel's USB tests -------------------------------------------------------------

// "submit" resets the isochronous OUT pipe and sends one transfer of 8 packets, "st" sends two
// of 64; every transfer carries whole packets of the pipe's size counting up from 0. A program
// without administrator rights runs them as any other.
struct UsbTestCase {
    const char* name;
    const char* command;
    std::uint32_t transfers;
    std::uint32_t packets;  // per transfer
    bool resets;
};

void PrintTo(const UsbTestCase& c, std::ostream* os) {
    *os << c.name;
}

class DebugUsbTest : public ChannelsTest, public ::testing::WithParamInterface<UsbTestCase> {};

TEST_P(DebugUsbTest, Command) {
    const UsbTestCase& c = GetParam();
    Start(KZ_PID_BRENLOW);
    UsbPipe* pipe = Device()->IsochOutPipe();
    ASSERT_TRUE(pipe->IsOpen());
    const std::uint32_t packetBytes = pipe->MaximumPacketSize();
    ASSERT_GT(packetBytes, 0u);
    KzKMsgClient client(app32_, Fdo(), KSPROPSETID_KzDebug);
    ASSERT_EQ(STATUS_SUCCESS, client.Open(512));
    Sim()->TakeSink();
    const std::uint64_t packetsBefore = Sim()->IsochPacketsOut();
    const std::size_t logMark = Sim()->LogSize();

    EXPECT_EQ(kOk, client.SendText(c.command));

    EXPECT_EQ(c.transfers * c.packets, Sim()->IsochPacketsOut() - packetsBefore);
    const Bytes sink = Sim()->TakeSink();
    const std::uint32_t transferBytes = c.packets * packetBytes;
    ASSERT_EQ(c.transfers * transferBytes, sink.size());
    for (std::size_t i = 0; i < sink.size(); ++i) {
        ASSERT_EQ(static_cast<std::uint8_t>(i % transferBytes), sink[i]) << "byte " << i;
    }
    const std::vector<KzSimUsbRecord> log = Sim()->Log();
    const bool reset = std::any_of(log.begin() + static_cast<std::ptrdiff_t>(logMark), log.end(),
                                   [&](const KzSimUsbRecord& r) {
                                       return r.kind == KzSimUsbRecord::Kind::ResetEndpoint &&
                                              r.endpoint == pipe->EndpointAddress();
                                   });
    EXPECT_EQ(c.resets, reset);
    EXPECT_FALSE(Device()->StreamEngine()->IsStreaming());
    client.Command(KSPROPERTY_KZMSG_CLOSE);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DebugUsbTest,
    ::testing::Values(UsbTestCase{"SubmitResetsAndSendsEightPackets", "submit", 1, 8, true},
                      UsbTestCase{"StSendsTwoTransfersOf64Packets", "st", 2, 64, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The stream-class adapter through the stand-in stream class, as an audio
// application and the driver's user-mode tools reach it: stream information
// and topology, opens and closes against the instance limits, the tunnel
// (32- and 64-bit callers), the audio and pin properties with their input
// checks, unknown sets, power states and surprise removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/driver/adapter/kz_adapter.h"
#include "kernel/driver/adapter/kz_adapter_tables.h"
#include "kernel/driver/adapter/kz_legacy_commands.h"
#include "kernel/driver/stream/usb_stream_engine.h"
#include "kernel/driver/tests/support/audio_pin_fixture.h"
#include "kernel/driver/tests/support/sp_session_client.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "platform/io/mdl.h"
#include "platform/io/process.h"
#include "platform/streamclass/ks_client.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_drvio_tunnel.h"
#include "shared/kz_engine_message.h"
#include "shared/kz_kmsg_channel.h"
#include "shared/kz_property_sets.h"
#include "shared/kz_version.h"

namespace {

// Builds a KS audio node-channel property for one node and channel, as GET or SET. The tests use
// channel -1 for every channel, which a SET accepts and a GET refuses.
KSNODEPROPERTY_AUDIO_CHANNEL NodeRequest(ULONG id, ULONG node, LONG channel, bool set) {
    KSNODEPROPERTY_AUDIO_CHANNEL r{};
    r.NodeProperty.Property.Set = KSPROPSETID_Audio;
    r.NodeProperty.Property.Id = id;
    r.NodeProperty.Property.Flags = set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET;
    r.NodeProperty.NodeId = node;
    r.Channel = channel;
    return r;
}

// A tunnel request with room for a large payload behind it.
struct TunnelBuffers {
    // The request is the fixed request head plus largePayload bytes, so a payload longer than the
    // inline area lies straight after KZ_DRVIO_REQUEST_BYTES; every request starts as a GET of the
    // DrvIO set with the given id.
    explicit TunnelBuffers(ULONG id, ULONG replyBytes = KZ_DRVIO_REPLY_BYTES,
                           ULONG largePayload = 0)
        : request(KZ_DRVIO_REQUEST_BYTES + largePayload), reply(replyBytes) {
        Request().Property.Set = KSPROPSETID_KzDrvIO;
        Request().Property.Id = id;
        Request().Property.Flags = KSPROPERTY_TYPE_GET;
    }
    // Both views sit at offset 0 of their byte vectors; the reply's head fields are read through
    // Reply(), its data words through ReplyWord.
    KzDrvIoRequest& Request() { return *reinterpret_cast<KzDrvIoRequest*>(request.data()); }
    KzDrvIoReply& Reply() { return *reinterpret_cast<KzDrvIoReply*>(reply.data()); }
    // Reads through memcpy, so any byte offset works, aligned or not.
    std::uint32_t ReplyWord(ULONG offset) {
        std::uint32_t v;
        std::memcpy(&v, reply.data() + offset, 4);
        return v;
    }
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;
};

// Every test runs against a started device of model KZ_PID_CATRIXQE, with one 32-bit and one
// 64-bit process so the tunnel can be reached in both callers' layouts.
class AdapterTest : public UsbDeviceTest {
  protected:
    void SetUp() override {
        UsbDeviceTest::SetUp();
        ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE));
        app32_ = Machine().CreateProcess(u"tool32.exe", 32);
        app64_ = Machine().CreateProcess(u"tool64.exe", 64);
    }
    void TearDown() override {
        FinishClean();
        UsbDeviceTest::TearDown();
    }

    PDEVICE_OBJECT Fdo() { return Node()->functionalDevice; }
    KzAdapter* Adapter() { return KzDriver::Instance()->Adapter(); }

    // KzProcessScope makes the property run as if sent by that process, which is how the adapter
    // learns the caller's word size; the byte count written is handed back only when asked for.
    NTSTATUS Tunnel(TunnelBuffers& b, KzProcess* process, ULONG* returned = nullptr) {
        KzProcessScope scope(process);
        ULONG bytes = 0;
        const NTSTATUS status =
            KzKsFilterProperty(Fdo(), b.request.data(), static_cast<ULONG>(b.request.size()),
                               b.reply.data(), static_cast<ULONG>(b.reply.size()), &bytes);
        if (returned != nullptr) {
            *returned = bytes;
        }
        return status;
    }

    // The payload is copied into the request's inline area and its length set; the reply length
    // the driver writes back is read from the request afterwards.
    NTSTATUS Command(TunnelBuffers& b, std::vector<std::uint8_t> payload, KzProcess* process,
                     ULONG* returned = nullptr) {
        std::memcpy(b.Request().payload, payload.data(), payload.size());
        b.Request().payloadLength = static_cast<std::uint32_t>(payload.size());
        return Tunnel(b, process, returned);
    }

    // propertyBytes lets a test send a property shorter than the full node-channel structure.
    NTSTATUS GetNode(ULONG id, ULONG node, LONG channel, LONG* value,
                     ULONG propertyBytes = sizeof(KSNODEPROPERTY_AUDIO_CHANNEL)) {
        auto r = NodeRequest(id, node, channel, false);
        ULONG returned = 0;
        return KzKsFilterProperty(Fdo(), &r, propertyBytes, value, sizeof(*value), &returned);
    }
    NTSTATUS SetNode(ULONG id, ULONG node, LONG channel, LONG value) {
        auto r = NodeRequest(id, node, channel, true);
        return KzKsFilterProperty(Fdo(), &r, sizeof(r), &value, sizeof(value), nullptr);
    }

    KzProcess* app32_ = nullptr;
    KzProcess* app64_ = nullptr;
};

// Every item answers GET; SET only where the table says "get and set".
TEST(AdapterPropertyTable, SetIsSupportedExactlyWhereTheTableSaysSo) {
    struct Row {
        const char* name;
        const GUID* set;
        std::vector<ULONG> settable;
    };
    const Row rows[] = {
        {"Audio", &KSPROPSETID_Audio, {4, 13, 21}},
        {"Pin", &KSPROPSETID_Pin, {}},
        {"Asio", &KSPROPSETID_KzAsio, {0, 2, 3}},
        {"Plain", &KSPROPSETID_KzPlain, {0, 1, 2}},
        {"Midi", &KSPROPSETID_KzMidi, {0, 1, 2}},
        {"SpFactory", &KSPROPSETID_KzSpFactory, {0, 1, 2}},
        {"DrvIO", &KSPROPSETID_KzDrvIO, {}},
        {"DriverMessage", &KSPROPSETID_KzDriverMessage, {12, 13, 14}},
    };
    // The set is looked up by GUID in kKzDevicePropertySets; a set missing from it fails its row
    // before any item is checked. Pin and DrvIO list no settable ids, so none of their items may
    // support SET.
    for (const Row& row : rows) {
        const KSPROPERTY_SET* found = nullptr;
        for (ULONG i = 0; i < kKzDevicePropertySetCount; ++i) {
            if (*kKzDevicePropertySets[i].Set == *row.set) {
                found = &kKzDevicePropertySets[i];
            }
        }
        ASSERT_NE(nullptr, found) << row.name;
        for (ULONG i = 0; i < found->PropertiesCount; ++i) {
            const KSPROPERTY_ITEM& item = found->PropertyItem[i];
            const bool settable = std::find(row.settable.begin(), row.settable.end(),
                                            item.PropertyId) != row.settable.end();
            EXPECT_TRUE(item.GetSupported) << row.name << " id " << item.PropertyId;
            EXPECT_EQ(settable, item.SetSupported != FALSE)
                << row.name << " id " << item.PropertyId;
        }
    }
}

// The descriptor lists eight streams, no device events and one property-set entry per table set;
// the stream information is indexed by the KZ_STREAM_ constants.
TEST_F(AdapterTest, StreamInformationAndTopology) {
    const HW_STREAM_DESCRIPTOR* d = KzKsStreamDescriptor(Fdo());
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(8u, d->StreamHeader.NumberOfStreams);
    EXPECT_EQ(sizeof(HW_STREAM_INFORMATION), d->StreamHeader.SizeOfHwStreamInformation);
    EXPECT_EQ(0u, d->StreamHeader.NumDevEventArrayEntries);
    EXPECT_EQ(kKzDevicePropertySetCount, d->StreamHeader.NumDevPropArrayEntries);
    const HW_STREAM_INFORMATION* info = &d->StreamInfo;
    // Render and capture take one instance each, the bridges none.
    EXPECT_EQ(1u, info[KZ_STREAM_AUDIO_RENDER].NumberOfPossibleInstances);
    EXPECT_EQ(1u, info[KZ_STREAM_AUDIO_CAPTURE].NumberOfPossibleInstances);
    EXPECT_EQ(0u, info[KZ_STREAM_AUDIO_BRIDGE_IN].NumberOfPossibleInstances);
    EXPECT_EQ(0u, info[KZ_STREAM_AUDIO_BRIDGE_OUT].NumberOfPossibleInstances);
    // The MIDI streams: render and the two bridges one instance each, capture eight.
    struct MidiStream {
        ULONG index;
        ULONG instances;
        KSPIN_DATAFLOW flow;
        bool bridge;
    };
    // Each MIDI stream is checked for instance count, data-flow direction and bridge flag
    // together.
    for (const MidiStream& m : {MidiStream{KZ_STREAM_MIDI_BRIDGE_OUT, 1, KSPIN_DATAFLOW_OUT, true},
                                MidiStream{KZ_STREAM_MIDI_RENDER, 1, KSPIN_DATAFLOW_IN, false},
                                MidiStream{KZ_STREAM_MIDI_BRIDGE_IN, 1, KSPIN_DATAFLOW_IN, true},
                                MidiStream{KZ_STREAM_MIDI_CAPTURE, 8, KSPIN_DATAFLOW_OUT, false}}) {
        EXPECT_EQ(m.instances, info[m.index].NumberOfPossibleInstances) << m.index;
        EXPECT_EQ(static_cast<ULONG>(m.flow), info[m.index].DataFlow) << m.index;
        EXPECT_EQ(m.bridge, info[m.index].BridgeStream != FALSE) << m.index;
    }
    EXPECT_EQ(static_cast<ULONG>(KSPIN_DATAFLOW_IN), info[KZ_STREAM_AUDIO_RENDER].DataFlow);
    EXPECT_EQ(static_cast<ULONG>(KSPIN_DATAFLOW_OUT), info[KZ_STREAM_AUDIO_CAPTURE].DataFlow);

    // Three categories in the order audio, render, capture, and eight nodes of which only the
    // first two, render volume and render mute, carry names.
    const KSTOPOLOGY* t = d->StreamHeader.Topology;
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(3u, t->CategoriesCount);
    EXPECT_EQ(KSCATEGORY_AUDIO, t->Categories[0]);
    EXPECT_EQ(KSCATEGORY_RENDER, t->Categories[1]);
    EXPECT_EQ(KSCATEGORY_CAPTURE, t->Categories[2]);
    // The node numbers used in the connections below are positions in this list: 0 render volume,
    // 1 render mute, 2 DAC, 3 ADC, 4 capture mute, 5 capture volume, 6 AGC, 7 the MIDI path.
    const GUID nodes[] = {KSNODETYPE_VOLUME, KSNODETYPE_MUTE,      KSNODETYPE_DAC,
                          KSNODETYPE_ADC,    KSNODETYPE_MUTE,      KSNODETYPE_VOLUME,
                          KSNODETYPE_AGC,    KZ_NODETYPE_MIDI_PATH};
    ASSERT_EQ(8u, t->TopologyNodesCount);
    for (ULONG i = 0; i < 8; ++i) {
        EXPECT_EQ(nodes[i], t->TopologyNodes[i]) << "node " << i;
        EXPECT_EQ(
            i == 0 ? KZ_NODENAME_RENDER_VOLUME : (i == 1 ? KZ_NODENAME_RENDER_MUTE : GUID_NULL),
            t->TopologyNodesNames[i]);
    }
    // The render path: filter pin 5 -> volume -> mute -> DAC -> filter pin 4.
    const KSTOPOLOGY_CONNECTION render[] = {
        {KSFILTER_NODE, 5, 0, 1}, {0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, KSFILTER_NODE, 4}};
    // The capture path: filter pin 6 -> ADC -> AGC -> mute -> volume -> filter pin 7.
    const KSTOPOLOGY_CONNECTION capture[] = {{KSFILTER_NODE, 6, 3, 1},
                                             {3, 0, 6, 1},
                                             {6, 0, 4, 1},
                                             {4, 0, 5, 1},
                                             {5, 0, KSFILTER_NODE, 7}};
    // Matches a connection only when all four fields agree, searching the whole connection list.
    auto has = [t](const KSTOPOLOGY_CONNECTION& c) {
        for (ULONG i = 0; i < t->TopologyConnectionsCount; ++i) {
            const KSTOPOLOGY_CONNECTION& x = t->TopologyConnections[i];
            if (x.FromNode == c.FromNode && x.FromNodePin == c.FromNodePin &&
                x.ToNode == c.ToNode && x.ToNodePin == c.ToNodePin) {
                return true;
            }
        }
        return false;
    };
    for (const auto& c : render) {
        EXPECT_TRUE(has(c)) << c.FromNode << "." << c.FromNodePin << " -> " << c.ToNode;
    }
    for (const auto& c : capture) {
        EXPECT_TRUE(has(c)) << c.FromNode << "." << c.FromNodePin << " -> " << c.ToNode;
    }
    // Nine connections are checked one by one above; the other three of the twelve are only
    // counted.
    EXPECT_EQ(12u, t->TopologyConnectionsCount);
}

// One render opens; a second render and a bridge-in, which allows no instances, are refused for
// resources, while stream index 8 lies past the eight streams and is an invalid parameter.
TEST_F(AdapterTest, OpensFollowTheInstanceLimitsAndTheGlobalInstanceCount) {
    const auto format = PcmOpenFormat(44100, 16);
    KzKsStream* render = nullptr;
    KzKsStream* capture = nullptr;
    KzKsStream* refused = nullptr;
    ASSERT_EQ(STATUS_SUCCESS,
              KzKsOpenStream(Fdo(), KZ_STREAM_AUDIO_RENDER, &format.DataFormat, &render));
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES,
              KzKsOpenStream(Fdo(), KZ_STREAM_AUDIO_RENDER, &format.DataFormat, &refused));
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES,
              KzKsOpenStream(Fdo(), KZ_STREAM_AUDIO_BRIDGE_IN, &format.DataFormat, &refused));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, KzKsOpenStream(Fdo(), 8, &format.DataFormat, &refused));

    // The global instance query reports one possible instance, and its current count follows the
    // capture stream alone: 0 with render open, 1 once capture is open too.
    KSP_PIN pin{};
    pin.Property.Set = KSPROPSETID_Pin;
    pin.Property.Id = KSPROPERTY_PIN_GLOBALCINSTANCES;
    pin.Property.Flags = KSPROPERTY_TYPE_GET;
    KSPIN_CINSTANCES instances{};
    ULONG returned = 0;
    ASSERT_EQ(STATUS_SUCCESS, KzKsFilterProperty(Fdo(), &pin, sizeof(pin), &instances,
                                                 sizeof(instances), &returned));
    EXPECT_EQ(sizeof(instances), returned);
    EXPECT_EQ(1u, instances.PossibleCount);
    EXPECT_EQ(0u, instances.CurrentCount);  // only render is open

    ASSERT_EQ(STATUS_SUCCESS,
              KzKsOpenStream(Fdo(), KZ_STREAM_AUDIO_CAPTURE, &format.DataFormat, &capture));
    ASSERT_EQ(STATUS_SUCCESS, KzKsFilterProperty(Fdo(), &pin, sizeof(pin), &instances,
                                                 sizeof(instances), &returned));
    EXPECT_EQ(1u, instances.CurrentCount);
    EXPECT_EQ(STATUS_SUCCESS, KzKsCloseStream(capture));
    EXPECT_EQ(STATUS_SUCCESS, KzKsCloseStream(render));
    EXPECT_FALSE(Adapter()->AudioRenderPin()->IsOpen());

    // A short pin property is refused before its instance index is read.
    EXPECT_EQ(STATUS_INVALID_PARAMETER,
              KzKsFilterProperty(Fdo(), &pin, sizeof(KSPROPERTY), &instances, sizeof(instances),
                                 &returned));
}

TEST_F(AdapterTest, DataIntersectionAsksThePinAndMarksTheNextGlobalInstanceQuery) {
    // A capture range of up to two channels, 16 to 24 bits and 44.1 to 48 kHz; the intersection's
    // own result and format are not checked, only its effect on the next query.
    KSDATARANGE_AUDIO range{};
    range.DataRange.FormatSize = sizeof(range);
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    range.MaximumChannels = 2;
    range.MinimumBitsPerSample = 16;
    range.MaximumBitsPerSample = 24;
    range.MinimumSampleFrequency = 44100;
    range.MaximumSampleFrequency = 48000;
    std::uint8_t format[104];
    ULONG returned = 0;
    KzKsDataIntersection(Fdo(), KZ_STREAM_AUDIO_CAPTURE, &range, sizeof(range), format,
                         sizeof(format), &returned);

    // After an intersection (Windows 6 or later) with no audio pin running, the
    // next global-instance query answers two possible instances once.
    KSP_PIN pin{};
    pin.Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_GLOBALCINSTANCES, KSPROPERTY_TYPE_GET};
    KSPIN_CINSTANCES instances{};
    ASSERT_EQ(STATUS_SUCCESS, KzKsFilterProperty(Fdo(), &pin, sizeof(pin), &instances,
                                                 sizeof(instances), &returned));
    // The marked query reports one instance more than the capture pin has open; the next query is
    // back to one possible and none current, so the mark served a single query.
    EXPECT_EQ(2u, instances.PossibleCount);
    EXPECT_EQ(static_cast<ULONG>(Adapter()->AudioCapturePin()->OpenCount() + 1),
              instances.CurrentCount);
    ASSERT_EQ(STATUS_SUCCESS, KzKsFilterProperty(Fdo(), &pin, sizeof(pin), &instances,
                                                 sizeof(instances), &returned));
    EXPECT_EQ(1u, instances.PossibleCount);
    EXPECT_EQ(0u, instances.CurrentCount);

    // A query while an audio pin runs answers one instance and still consumes the mark.
    KzKsDataIntersection(Fdo(), KZ_STREAM_AUDIO_CAPTURE, &range, sizeof(range), format,
                         sizeof(format), &returned);
    // The running flag is set by hand for the one query that must see a running audio pin, then
    // cleared so the last query shows the mark was already spent by it.
    g_KzStreaming.audioRenderRunning = true;
    ASSERT_EQ(STATUS_SUCCESS, KzKsFilterProperty(Fdo(), &pin, sizeof(pin), &instances,
                                                 sizeof(instances), &returned));
    EXPECT_EQ(1u, instances.PossibleCount);
    g_KzStreaming.audioRenderRunning = false;
    ASSERT_EQ(STATUS_SUCCESS, KzKsFilterProperty(Fdo(), &pin, sizeof(pin), &instances,
                                                 sizeof(instances), &returned));
    EXPECT_EQ(1u, instances.PossibleCount);
}

TEST_F(AdapterTest, TunnelCommandsAnswerBothWordSizes) {
    // The same command checks run once for each caller word size; the statistics baseline is taken
    // afresh in each pass.
    for (KzProcess* process : {app32_, app64_}) {
        SCOPED_TRACE(process->WordSize());
        TunnelBuffers version(KSPROPERTY_KZDRVIO_COMMAND);
        ULONG returned = 0;
        // The version reply fills the default reply buffer, reports 512 bytes of room and 8 used,
        // writes 8 back into the request's reply length and puts the driver version in the word at
        // offset 4.
        ASSERT_EQ(STATUS_SUCCESS,
                  Command(version, {KZ_CMD_VERSION, 0, 0, 0, 0, 0, 0, 0}, process, &returned));
        EXPECT_EQ(KZ_DRVIO_REPLY_BYTES, returned);
        EXPECT_EQ(512u, version.Reply().capacity);
        EXPECT_EQ(8u, version.Reply().length);
        EXPECT_EQ(8u, version.Request().replyLength);
        EXPECT_EQ(KZ_DRIVER_VERSION, version.ReplyWord(4));

        // A larger reply buffer reports the room behind the 524-byte head.
        TunnelBuffers nop(KSPROPERTY_KZDRVIO_COMMAND, 2048);
        ASSERT_EQ(STATUS_SUCCESS, Command(nop, {KZ_CMD_NOP}, process, &returned));
        EXPECT_EQ(2048u, returned);
        EXPECT_EQ(2048u - 524u, nop.Reply().capacity);

        TunnelBuffers stats(KSPROPERTY_KZDRVIO_COMMAND);
        std::vector<std::uint8_t> statsRequest(300, 0);
        statsRequest[0] = KZ_CMD_STATISTICS;
        // The bad-request counter is read before an unknown command raises it by one, so the
        // statistics reply that follows must carry the new value in the word at 4 times the
        // counter's index.
        const std::uint32_t before = KzStatisticsRead(KzStatBadRequest);
        TunnelBuffers unknown(KSPROPERTY_KZDRVIO_COMMAND);
        EXPECT_EQ(STATUS_INVALID_PARAMETER, Command(unknown, {0x77}, process));
        EXPECT_EQ(before + 1, KzStatisticsRead(KzStatBadRequest));
        ASSERT_EQ(STATUS_SUCCESS, Command(stats, statsRequest, process));
        // The statistics reply is as long as the 300-byte request payload.
        EXPECT_EQ(300u, stats.Reply().length);
        EXPECT_EQ(before + 1, stats.ReplyWord(4 * KzStatBadRequest));

        // "Mmm dd yyyy at hh:mm:ss\n\0"; with 12 bytes of room the first 8 only.
        TunnelBuffers date(KSPROPERTY_KZDRVIO_COMMAND);
        std::vector<std::uint8_t> dateRequest(32, 0);
        dateRequest[0] = KZ_CMD_BUILD_DATE;
        ASSERT_EQ(STATUS_SUCCESS, Command(date, dateRequest, process));
        ASSERT_EQ(25u, date.Reply().length);
        // The checked offsets are the date string's fixed parts: " at " at 11, the newline at 23
        // and the closing NUL at 24.
        EXPECT_EQ(0, std::memcmp(date.reply.data() + 11, " at ", 4));
        EXPECT_EQ('\n', date.reply[23]);
        EXPECT_EQ(0, date.reply[24]);
        TunnelBuffers shortDate(KSPROPERTY_KZDRVIO_COMMAND);
        dateRequest.resize(12);
        ASSERT_EQ(STATUS_SUCCESS, Command(shortDate, dateRequest, process));
        EXPECT_EQ(8u, shortDate.Reply().length);
        EXPECT_EQ(0, std::memcmp(shortDate.reply.data(), date.reply.data(), 8));
    }
}

// Each config request is 8 bytes: the command, the sub-command, byte 3 and a u32 value at offset
// 4. A get's answer is written back over that value in the request, and a refused set leaves the
// value as sent.
TEST_F(AdapterTest, TunnelConfigSubCommands) {
    struct Case {
        const char* what;
        std::uint8_t sub;
        std::uint32_t value;
        NTSTATUS status;
        std::uint32_t replyLength;
        std::uint32_t answer;  // the u32 at +4 of a get
    };
    const Case cases[] = {
        {"engine active 30", KZ_SUB_SET_ENGINE_ACTIVE, 30, STATUS_SUCCESS, 0, 30},
        {"engine active 31 refused", KZ_SUB_SET_ENGINE_ACTIVE, 31, STATUS_UNSUCCESSFUL, 0, 31},
        {"output mute 2 refused", KZ_SUB_SET_OUTPUT_MUTE, 2, STATUS_UNSUCCESSFUL, 0, 2},
        {"default rate", KZ_SUB_GET_DEFAULT_SAMPLE_RATE, 0, STATUS_SUCCESS, 8, 44100},
        {"default word size", KZ_SUB_GET_DEFAULT_WORD_SIZE, 0, STATUS_SUCCESS, 8, 16},
        {"selected input", KZ_SUB_GET_SELECTED_INPUT, 0, STATUS_SUCCESS, 8, 9},
        {"ppu", KZ_SUB_GET_PPU, 0, STATUS_SUCCESS, 8, 2},
        {"unknown sub", 0x7E, 5, STATUS_NOT_IMPLEMENTED, 0x33, 5},  // reply length as sent
    };
    for (const Case& c : cases) {
        TunnelBuffers b(KSPROPERTY_KZDRVIO_COMMAND);
        std::vector<std::uint8_t> request(8, 0);
        request[0] = KZ_CMD_CONFIG;
        request[1] = c.sub;
        // Byte 3 is what the unknown sub-command's case expects back as its reply length; the
        // known ones write their own reply length, 0 for sets and 8 for gets.
        request[3] = 0x33;
        std::memcpy(request.data() + 4, &c.value, 4);
        EXPECT_EQ(c.status, Command(b, request, app64_)) << c.what;
        EXPECT_EQ(c.replyLength, b.Request().replyLength) << c.what;
        std::uint32_t answer;
        std::memcpy(&answer, b.Request().payload + 4, 4);
        EXPECT_EQ(c.answer, answer) << c.what;
    }
}

// Each case breaks one size, or the id, of an otherwise ordinary request, except the last, whose
// empty payload is still accepted.
TEST_F(AdapterTest, TunnelRefusesSizesItCannotServe) {
    struct Case {
        const char* what;
        ULONG id;
        ULONG replyBytes;
        std::uint32_t payloadLength;
        ULONG largePayload;
        NTSTATUS expected;
    };
    // 513 is one byte over the 512 that fit inline, 16 reply bytes are too few for a command, 523
    // is one byte under the 524-byte reply of the valid cases, and a 600-byte payload needs more
    // than the 100 bytes behind the request head.
    const Case cases[] = {
        {"payload of 513", KSPROPERTY_KZDRVIO_COMMAND, 524, 513, 0, STATUS_INVALID_PARAMETER},
        {"reply of 16 bytes", KSPROPERTY_KZDRVIO_COMMAND, 16, 8, 0, STATUS_INVALID_PARAMETER},
        {"reply of 523 bytes", KSPROPERTY_KZDRVIO_ENGINE_MESSAGE, 523, 16, 0,
         STATUS_INVALID_PARAMETER},
        {"large payload not there", KSPROPERTY_KZDRVIO_ENGINE_MESSAGE, 524, 600, 100,
         STATUS_INVALID_PARAMETER},
        {"unknown id", 2, 524, 8, 0, STATUS_INVALID_PARAMETER},
        {"empty command", KSPROPERTY_KZDRVIO_COMMAND, 524, 0, 0, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        TunnelBuffers b(c.id, c.replyBytes, c.largePayload);
        b.Request().payload[0] = KZ_CMD_NOP;
        b.Request().payloadLength = c.payloadLength;
        EXPECT_EQ(c.expected, Tunnel(b, app64_)) << c.what;
    }
    // The short reply was not written past its 16 bytes (nothing changed).
    TunnelBuffers shortReply(KSPROPERTY_KZDRVIO_COMMAND, 16);
    std::memset(shortReply.reply.data(), 0xEE, 16);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Command(shortReply, {KZ_CMD_NOP}, app64_));
    EXPECT_EQ(std::vector<std::uint8_t>(16, 0xEE), shortReply.reply);
}

TEST_F(AdapterTest, TunnelEngineMessagesAnswerWithTheEngineResult) {
    // Per caller, a single message and a 600-byte list; the list goes into the large payload
    // because it exceeds the 512 bytes inline. All request payload bytes start as zero.
    for (KzProcess* process : {app32_, app64_}) {
        SCOPED_TRACE(process->WordSize());
        // A single message (16 bytes, or 8 packed bytes from a 32-bit caller)
        // and a list in the large payload.
        for (std::uint32_t length : {process->WordSize() == 32 ? 8u : 16u, 600u}) {
            TunnelBuffers b(KSPROPERTY_KZDRVIO_ENGINE_MESSAGE, KZ_DRVIO_REPLY_BYTES,
                            length > 512 ? length : 0);
            b.Request().payloadLength = length;
            ULONG returned = 0;
            ASSERT_EQ(STATUS_SUCCESS, Tunnel(b, process, &returned)) << length;
            // The reply is always the full default buffer with a 4-byte result, whatever the
            // request's length.
            EXPECT_EQ(KZ_DRVIO_REPLY_BYTES, returned);
            EXPECT_EQ(4u, b.Reply().length);
            EXPECT_EQ(4u, b.Request().replyLength);
            std::uint32_t written;
            std::memcpy(
                &written,
                length > 512 ? b.request.data() + KZ_DRVIO_REQUEST_BYTES : b.Request().payload, 4);
            EXPECT_EQ(written, b.ReplyWord(0));  // the result, over the first payload word
        }
    }
}

// Engine messages in each caller's own form reach the tone engine: a variant selected by a list
// is the one a single message then reads back, and every request is counted once.
TEST_F(AdapterTest, EngineMessagesOfBothWordSizesReachTheEngine) {
    // Message words for selecting a variant and reading its status, built with KzMakeMessageWord;
    // the select message's value is the variant.
    const std::uint32_t select = KzMakeMessageWord(0, KZ_ENGINE_MSG_SELECT_VARIANT, 0);
    const std::uint32_t status = KzMakeMessageWord(0, KZ_ENGINE_MSG_GET_VARIANT_STATUS, 0);
    for (KzProcess* process : {app32_, app64_}) {
        SCOPED_TRACE(process->WordSize());
        const bool packed = process->WordSize() == 32;
        // Sends raw u32 words in the inline payload and returns the 4-byte result word of the
        // reply.
        auto send = [&](const std::vector<std::uint32_t>& words) {
            TunnelBuffers b(KSPROPERTY_KZDRVIO_ENGINE_MESSAGE);
            std::memcpy(b.Request().payload, words.data(), 4 * words.size());
            b.Request().payloadLength = static_cast<std::uint32_t>(4 * words.size());
            EXPECT_EQ(STATUS_SUCCESS, Tunnel(b, process));
            EXPECT_EQ(4u, b.Reply().length);
            return b.ReplyWord(0);
        };
        // A 32-bit caller sends the message word and its value packed; a 64-bit caller's form
        // gives each its own 8 bytes, low half first.
        auto single = [&](std::uint32_t word, std::uint32_t value) {
            return packed ? send({word, value}) : send({word, 0, value, 0});
        };
        // A list of one message: select variant 11, then variant 5 again.
        for (std::uint32_t variant : {11u, 5u}) {
            // The list form is a head word, a count of 1, then the select message and the variant,
            // each widened the same way for 64-bit callers; the request raises the message counter
            // by exactly one and answers 0.
            const std::uint32_t counted = KzStatisticsRead(KzStatEngineMessages);
            const std::uint32_t answer = packed
                                             ? send({0x00010000, 1, select, variant})
                                             : send({0x00010000, 0, 1, 0, select, 0, variant, 0});
            EXPECT_EQ(0u, answer);
            EXPECT_EQ(counted + 1, KzStatisticsRead(KzStatEngineMessages));
            // The status answer: bit 31, the variant type in the low 24 bits.
            EXPECT_EQ(0x80000000u | variant, single(status, 0) & 0x80FFFFFFu);
        }
        // A single message the engine refuses is counted as failed; a data answer (bit 31) not.
        const std::uint32_t failed = KzStatisticsRead(KzStatEngineMessageFailed);
        EXPECT_NE(0u, single(select, 0xFFFF));
        EXPECT_EQ(failed + 1, KzStatisticsRead(KzStatEngineMessageFailed));
        single(status, 0);
        EXPECT_EQ(failed + 1, KzStatisticsRead(KzStatEngineMessageFailed));
    }
}

TEST_F(AdapterTest, AudioPropertiesCheckNodesChannelsAndSizes) {
    // The latency GET fills a 16-byte KSTIME with numerator and denominator 1; an 8-byte buffer is
    // too small for it.
    KSPROPERTY latency{KSPROPSETID_Audio, KSPROPERTY_AUDIO_LATENCY, KSPROPERTY_TYPE_GET};
    KSTIME time{};
    ULONG returned = 0;
    ASSERT_EQ(STATUS_SUCCESS,
              KzKsFilterProperty(Fdo(), &latency, sizeof(latency), &time, sizeof(time), &returned));
    EXPECT_EQ(16u, returned);
    EXPECT_EQ(4643991, time.Time);
    EXPECT_EQ(1u, time.Numerator);
    EXPECT_EQ(1u, time.Denominator);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL,
              KzKsFilterProperty(Fdo(), &latency, sizeof(latency), &time, 8, &returned));
    KSPROPERTY cpu{KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_TYPE_GET};
    ULONG resources = 0;
    ASSERT_EQ(STATUS_SUCCESS, KzKsFilterProperty(Fdo(), &cpu, sizeof(cpu), &resources,
                                                 sizeof(resources), &returned));
    EXPECT_EQ(0x7FFFFFFFu, resources);

    // Render volume on both channels, read back per channel; -70 dB is held to -64 dB.
    ASSERT_EQ(STATUS_SUCCESS, SetNode(KSPROPERTY_AUDIO_VOLUMELEVEL, 0, -1, -6 * 0x10000));
    LONG value = 0;
    ASSERT_EQ(STATUS_SUCCESS, GetNode(KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 1, &value));
    EXPECT_EQ(-6 * 0x10000, value);
    ASSERT_EQ(STATUS_SUCCESS, SetNode(KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 0, -70 * 0x10000));
    ASSERT_EQ(STATUS_SUCCESS, GetNode(KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 0, &value));
    EXPECT_EQ(-64 * 0x10000, value);
    // Capture volume is stored; mute and AGC keep what was set, render mute too.
    ASSERT_EQ(STATUS_SUCCESS, SetNode(KSPROPERTY_AUDIO_VOLUMELEVEL, 5, 1, -3 * 0x10000));
    ASSERT_EQ(STATUS_SUCCESS, GetNode(KSPROPERTY_AUDIO_VOLUMELEVEL, 5, 1, &value));
    EXPECT_EQ(-3 * 0x10000, value);
    ASSERT_EQ(STATUS_SUCCESS, SetNode(KSPROPERTY_AUDIO_MUTE, 1, -1, 1));
    ASSERT_EQ(STATUS_SUCCESS, GetNode(KSPROPERTY_AUDIO_MUTE, 1, 0, &value));
    EXPECT_EQ(1, value);
    ASSERT_EQ(STATUS_SUCCESS, SetNode(KSPROPERTY_AUDIO_AGC, 6, 0, 1));
    ASSERT_EQ(STATUS_SUCCESS, GetNode(KSPROPERTY_AUDIO_AGC, 6, 0, &value));
    EXPECT_EQ(1, value);
    // The AGC boost reaches the streaming engine's bank A, so a restart keeps it.
    // The device's engine is the isochronous one (the only engine with a host).
    ASSERT_NE(nullptr, Device()->StreamEngine()->Host());
    auto* stream = static_cast<KzUsbStreamEngine*>(Device()->StreamEngine());
    // The AGC set on node 6 switched on the boost for both channels of input bank 0 and left bank
    // 1 off.
    EXPECT_TRUE(stream->Banks().InputBoost(0, 0));
    EXPECT_TRUE(stream->Banks().InputBoost(0, 1));
    EXPECT_FALSE(stream->Banks().InputBoost(1, 0));
    // Volume state bits: output gains set and different (0x02 | 0x04), capture
    // volume set and different (0x10 | 0x20), render muted (0x01).
    EXPECT_EQ(0x02u | 0x04u | 0x10u | 0x20u | 0x01u, KzStatisticsRead(KzStatVolumeBits));

    struct Case {
        const char* what;
        bool set;
        ULONG id;
        ULONG node;
        LONG channel;
        ULONG propertyBytes;
        NTSTATUS expected;
    };
    // Each case is one bad or unsupported request: channel 2 lies past the two channels, a GET for
    // channel -1 is refused, node 3 (the ADC) has no volume to read, 32 property bytes are too
    // short, nodes 25, 4000 and 0xFFFF are refused, and a volume set on node 3 passes for every
    // channel but not for one.
    const Case cases[] = {
        {"volume channel 2", false, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 2, 40,
         STATUS_INVALID_PARAMETER},
        {"get channel -1", false, KSPROPERTY_AUDIO_MUTE, 1, -1, 40, STATUS_INVALID_PARAMETER},
        {"volume node 3", false, KSPROPERTY_AUDIO_VOLUMELEVEL, 3, 0, 40, STATUS_NOT_IMPLEMENTED},
        {"short property", false, KSPROPERTY_AUDIO_MUTE, 1, 0, 32, STATUS_INVALID_PARAMETER},
        {"mute node 25", false, KSPROPERTY_AUDIO_MUTE, 25, 0, 40, STATUS_INVALID_PARAMETER},
        {"AGC node 4000", false, KSPROPERTY_AUDIO_AGC, 4000, 1, 40, STATUS_INVALID_PARAMETER},
        {"set mute node 25", true, KSPROPERTY_AUDIO_MUTE, 25, 0, 40, STATUS_INVALID_PARAMETER},
        {"set volume node 0xFFFF", true, KSPROPERTY_AUDIO_VOLUMELEVEL, 0xFFFF, 0, 40,
         STATUS_INVALID_PARAMETER},
        {"set volume node 3, all", true, KSPROPERTY_AUDIO_VOLUMELEVEL, 3, -1, 40, STATUS_SUCCESS},
        {"set volume node 3, one", true, KSPROPERTY_AUDIO_VOLUMELEVEL, 3, 1, 40,
         STATUS_NOT_IMPLEMENTED},
        {"set channel 5", true, KSPROPERTY_AUDIO_AGC, 6, 5, 40, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        auto r = NodeRequest(c.id, c.node, c.channel, c.set);
        LONG v = 0;
        EXPECT_EQ(c.expected,
                  KzKsFilterProperty(Fdo(), &r, c.propertyBytes, &v, sizeof(v), nullptr))
            << c.what;
    }
    // A value buffer shorter than the value is refused.
    auto r = NodeRequest(KSPROPERTY_AUDIO_MUTE, 1, 0, false);
    std::uint16_t small = 0;
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL,
              KzKsFilterProperty(Fdo(), &r, sizeof(r), &small, sizeof(small), nullptr));
}

TEST_F(AdapterTest, SetsWithoutAnObjectAnswerAsUnknownSets) {
    // A GUID that no table set carries, sent with large request and reply buffers from both
    // callers, is answered as an invalid parameter.
    const GUID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    for (const GUID* set : {&unknown}) {
        for (KzProcess* process : {app32_, app64_}) {
            KzProcessScope scope(process);
            std::vector<std::uint8_t> request(544, 0);
            auto* p = reinterpret_cast<KSPROPERTY*>(request.data());
            p->Set = *set;
            p->Flags = KSPROPERTY_TYPE_GET;
            std::vector<std::uint8_t> reply(4136, 0);
            EXPECT_EQ(STATUS_INVALID_PARAMETER,
                      KzKsFilterProperty(Fdo(), request.data(), 544, reply.data(), 4136, nullptr));
        }
    }
    // Only KSPROPSETID_Audio can be set.
    KSPROPERTY pin{KSPROPSETID_Pin, KSPROPERTY_PIN_GLOBALCINSTANCES, KSPROPERTY_TYPE_SET};
    KSPIN_CINSTANCES value{};
    EXPECT_EQ(STATUS_INVALID_PARAMETER,
              KzKsFilterProperty(Fdo(), &pin, sizeof(pin), &value, sizeof(value), nullptr));
}

// The session set reaches the driver-wide session server; the device's removal shuts it.
TEST_F(AdapterTest, TheSessionSetReachesTheSessionServer) {
    // Each caller creates its own session, which must get a nonzero id, reads the version through
    // it and destroys it with status 0.
    for (KzProcess* process : {app32_, app64_}) {
        KzSPClient client(process, nullptr, Fdo());
        const std::uint32_t id = client.Create();
        ASSERT_NE(id, 0u);
        EXPECT_EQ(client.Command(id, KZ_SPCMD_VERSION).Value(), 0x0270006Bu);
        EXPECT_EQ(client.Op(KZ_SPSESSION_DESTROY, id).Status(), 0);
    }
}

// The plain channel is the channel base itself: an open maps the buffer, fails in the base's
// Open slot, and unmaps again; the query answers the probe pattern.
TEST_F(AdapterTest, ThePlainSetReachesTheChannelBase) {
    for (KzProcess* process : {app32_, app64_}) {
        KzProcessScope scope(process);
        const bool is32 = process == app32_;
        // The plain-set request differs by caller: the 32-bit layout has the buffer size at offset
        // 36, the 64-bit one at 48; the same 56-byte request then serves the query with only its
        // id changed.
        std::vector<std::uint8_t> request(56, 0);
        auto* p = reinterpret_cast<KSPROPERTY*>(request.data());
        p->Set = KSPROPSETID_KzPlain;
        p->Id = KSPROPERTY_KZMSG_OPEN;
        p->Flags = KSPROPERTY_TYPE_GET;
        const std::uint32_t size = 64;
        std::memcpy(request.data() + (is32 ? 36 : 48), &size, sizeof(size));
        std::vector<std::uint8_t> reply(4136, 0);
        EXPECT_EQ(STATUS_UNSUCCESSFUL,
                  KzKsFilterProperty(Fdo(), request.data(), 56, reply.data(), 4136, nullptr));
        // The open's own status sits at offset 32 of the reply; no mapped view is left afterwards,
        // so the failed open undid its mapping.
        std::int32_t status = 0;
        std::memcpy(&status, reply.data() + 32, sizeof(status));
        EXPECT_EQ(status, KZ_KMSG_STATUS_FAILED);
        EXPECT_EQ(KzMmLiveViewCount(), 0u);
        p->Id = KSPROPERTY_KZMSG_QUERY;
        EXPECT_EQ(STATUS_SUCCESS,
                  KzKsFilterProperty(Fdo(), request.data(), 56, reply.data(), 4136, nullptr));
        std::uint32_t pattern = 0;
        std::memcpy(&pattern, reply.data(), sizeof(pattern));
        EXPECT_EQ(pattern, KZ_PROBE_PATTERN);
    }
}

// Streaming starts through the tunnel's start command; D3 stops it, D1 and D2 are not implemented,
// and D0 brings it back running with no further start command. The stop command then ends it.
TEST_F(AdapterTest, PowerDownStopsAndPowerUpResumesTheStream) {
    TunnelBuffers start(KSPROPERTY_KZDRVIO_COMMAND);
    ASSERT_EQ(STATUS_SUCCESS, Command(start, {KZ_CMD_START_STREAM}, app64_));
    ASSERT_TRUE(Device()->StreamEngine()->IsStreaming());

    EXPECT_EQ(STATUS_SUCCESS, KzKsChangePowerState(Fdo(), PowerDeviceD3));
    EXPECT_EQ(PowerDeviceD3, Adapter()->PowerState());
    EXPECT_FALSE(Device()->StreamEngine()->IsStreaming());
    EXPECT_EQ(STATUS_NOT_IMPLEMENTED, KzKsChangePowerState(Fdo(), PowerDeviceD1));
    EXPECT_EQ(STATUS_NOT_IMPLEMENTED, KzKsChangePowerState(Fdo(), PowerDeviceD2));
    EXPECT_EQ(STATUS_SUCCESS, KzKsChangePowerState(Fdo(), PowerDeviceD0));
    EXPECT_EQ(PowerDeviceD0, Adapter()->PowerState());
    EXPECT_TRUE(Device()->StreamEngine()->IsStreaming());

    TunnelBuffers stop(KSPROPERTY_KZDRVIO_COMMAND);
    ASSERT_EQ(STATUS_SUCCESS, Command(stop, {KZ_CMD_STOP_STREAM}, app64_));
    EXPECT_FALSE(Device()->StreamEngine()->IsStreaming());
}

// Both handlers get the same in-flight packet; between them the ready-for-next count rises by
// exactly one.
TEST_F(AdapterTest, CancelOrTimeOutOfADeviceRequestLeavesItWithItsOperation) {
    // A device SRB is completed by the operation serving it; a cancel or a
    // time-out arriving meanwhile must not complete it a second time. (The
    // stand-in bug-checks any completion of an SRB it did not send.)
    HW_STREAM_REQUEST_BLOCK inFlight{};
    inFlight.SizeOfThisPacket = sizeof(inFlight);
    inFlight.Command = SRB_CHANGE_POWER_STATE;
    inFlight.HwDeviceExtension = Adapter();
    const ULONG readyBefore = KzStreamClassReadyForNextCount(Fdo());
    KzDriver::HwCancelPacket(&inFlight);
    KzDriver::HwRequestTimeoutHandler(&inFlight);
    EXPECT_EQ(readyBefore + 1, KzStreamClassReadyForNextCount(Fdo()));
}

// With a render stream still open, surprise removal stops the adapter and marks the device gone;
// the stream can still be closed normally afterwards.
TEST_F(AdapterTest, SurpriseRemovalStopsEverythingOnce) {
    const auto format = PcmOpenFormat(44100, 16);
    KzKsStream* render = nullptr;
    ASSERT_EQ(STATUS_SUCCESS,
              KzKsOpenStream(Fdo(), KZ_STREAM_AUDIO_RENDER, &format.DataFormat, &render));
    ASSERT_EQ(STATUS_SUCCESS, Machine().SurpriseRemoveDevice(Node()));
    EXPECT_TRUE(Adapter()->IsStopped());
    EXPECT_TRUE(Device()->IsDeviceGone());

    // The gone device answers the tunnel's commands with failure, not a crash.
    TunnelBuffers version(KSPROPERTY_KZDRVIO_COMMAND);
    // Every entry tried after removal fails with STATUS_UNSUCCESSFUL, a power-up to D0 included,
    // and the command writes no reply length.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Command(version, {KZ_CMD_VERSION}, app64_));
    EXPECT_EQ(0u, version.Request().replyLength);
    TunnelBuffers message(KSPROPERTY_KZDRVIO_ENGINE_MESSAGE);
    message.Request().payloadLength = 16;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Tunnel(message, app64_));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, KzKsChangePowerState(Fdo(), PowerDeviceD0));
    EXPECT_EQ(STATUS_SUCCESS, KzKsCloseStream(render));
}

TEST_F(AdapterTest, AGoneDeviceRefusesEngineMessagesOfBothWordSizesWithNoReply) {
    ASSERT_EQ(STATUS_SUCCESS, Machine().SurpriseRemoveDevice(Node()));
    for (KzProcess* process : {app32_, app64_}) {
        SCOPED_TRACE(process->WordSize());
        TunnelBuffers message(KSPROPERTY_KZDRVIO_ENGINE_MESSAGE);
        message.Request().payloadLength = process->WordSize() == 32 ? 8 : 16;
        // The reply length is preset to 99 so the test sees the driver clear it; neither the
        // request nor the reply head reports any reply.
        message.Request().replyLength = 99;
        EXPECT_EQ(STATUS_UNSUCCESSFUL, Tunnel(message, process));
        EXPECT_EQ(0u, message.Request().replyLength);
        EXPECT_EQ(0u, message.Reply().length);
    }
}

TEST_F(AdapterTest, SurpriseRemovalMidStreamCompletesEveryRequest) {
    const auto format = PcmOpenFormat(44100, 16);
    KzKsStream* render = nullptr;
    KzKsStream* capture = nullptr;
    ASSERT_EQ(STATUS_SUCCESS,
              KzKsOpenStream(Fdo(), KZ_STREAM_AUDIO_RENDER, &format.DataFormat, &render));
    ASSERT_EQ(STATUS_SUCCESS,
              KzKsOpenStream(Fdo(), KZ_STREAM_AUDIO_CAPTURE, &format.DataFormat, &capture));
    // Both streams go through acquire, pause and run in that order before any data request is
    // sent.
    for (KzKsStream* s : {render, capture}) {
        for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(s, state));
        }
    }
    constexpr int kRequests = 3;
    std::vector<std::vector<std::uint8_t>> buffers(2 * kRequests,
                                                   std::vector<std::uint8_t>(4096, 0x11));
    std::vector<KSSTREAM_HEADER> headers(2 * kRequests);
    std::vector<KzKsDataRequest*> requests;
    // Three requests go to each stream: render headers carry 4096 bytes of data, capture headers
    // none.
    for (int i = 0; i < 2 * kRequests; ++i) {
        headers[i].Size = sizeof(KSSTREAM_HEADER);
        headers[i].Data = buffers[i].data();
        headers[i].FrameExtent = 4096;
        headers[i].DataUsed = i < kRequests ? 4096 : 0;
        requests.push_back(
            KzKsSubmitData(i < kRequests ? render : capture, i < kRequests, &headers[i]));
        ASSERT_NE(nullptr, requests.back());
    }
    ASSERT_EQ(STATUS_SUCCESS, Machine().SurpriseRemoveDevice(Node()));
    for (KzKsDataRequest* request : requests) {
        // After removal every request must complete without the wait timing out and then be
        // releasable, before the streams close.
        EXPECT_NE(STATUS_TIMEOUT, KzKsWaitData(request, 10000));
        EXPECT_TRUE(KzKsReleaseData(request));
    }
    EXPECT_EQ(STATUS_SUCCESS, KzKsCloseStream(capture));
    EXPECT_EQ(STATUS_SUCCESS, KzKsCloseStream(render));
}

}  // namespace

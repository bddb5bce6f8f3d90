// MIDI as the runner shows it: a byte stream split into messages as a
// receiver reads it, each message's meaning (the values MIDI defines: a pitch
// wheel's 14 bits with 8192 at the centre, note numbers with middle C at 60),
// and the MIDI OUT pipe of a model with device messages taken apart into its
// MIDI and its device messages (framed here by the simulated device's own
// framing, not the runner's).
#include <gtest/gtest.h>

#include <cstring>

#include "shared/kz_device_message.h"
#include "sim/usb/sim_usb_device_messages.h"
#include "tools/kzrun/midi_bytes.h"
#include "tools/kzrun/midi_out_pipe.h"

namespace {

TEST(MidiBytes, AStreamSplitsAsAReceiverReadsIt) {
    struct Case {
        const char* name;
        KzMidiBytes stream;
        std::vector<KzMidiBytes> messages;
    };
    const Case cases[] = {
        {"RunningStatusGivesEachMessageItsStatus",
         {0x90, 0x3C, 0x40, 0x3E, 0x40, 0xC1, 0x05, 0x06},
         {{0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x40}, {0xC1, 0x05}, {0xC1, 0x06}}},
        {"RealTimeInsideAMessageStandsApart",
         {0x90, 0x3C, 0xF8, 0x40, 0xFE},
         {{0xF8}, {0x90, 0x3C, 0x40}, {0xFE}}},
        {"SystemExclusiveRunsToItsEnd",
         {0xF0, 0x01, 0x02, 0xF7, 0xF0, 0x03, 0x90, 0x3C, 0x40},
         {{0xF0, 0x01, 0x02, 0xF7}, {0xF0, 0x03}, {0x90, 0x3C, 0x40}}},
        {"SystemCommonClearsRunningStatus",
         {0x90, 0x3C, 0x40, 0xF1, 0x21, 0xF7, 0x3C, 0x40},
         {{0x90, 0x3C, 0x40}, {0xF1, 0x21}, {0xF7}, {0x3C, 0x40}}},
        {"ACutMessageStaysAsItCame", {0xE0, 0x00, 0x90}, {{0xE0, 0x00}, {0x90}}},
        {"DataWithoutStatus", {0x01, 0x02}, {{0x01, 0x02}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.messages, KzSplitMidiMessages(c.stream)) << c.name;
    }
}

TEST(MidiBytes, EachMessageSaysWhatItMeans) {
    const std::pair<KzMidiBytes, const char*> cases[] = {
        {{0x90, 0x3C, 0x40}, "90 3C 40  Note On, channel 1, note C4 (60), velocity 64"},
        {{0x95, 0x45, 0x00}, "95 45 00  Note On, channel 6, note A4 (69), velocity 0 (a note off)"},
        {{0x8F, 0x00, 0x7F}, "8F 00 7F  Note Off, channel 16, note C-1 (0), velocity 127"},
        {{0xE0, 0x00, 0x40}, "E0 00 40  Pitch Wheel, channel 1, value 8192 (+0 from the centre)"},
        {{0xE0, 0x00, 0x50},
         "E0 00 50  Pitch Wheel, channel 1, value 10240 (+2048 from the centre)"},
        {{0xE1, 0x7F, 0x7F},
         "E1 7F 7F  Pitch Wheel, channel 2, value 16383 (+8191 from the centre)"},
        {{0xE0, 0x00, 0x00}, "E0 00 00  Pitch Wheel, channel 1, value 0 (-8192 from the centre)"},
        {{0xC3, 0x05}, "C3 05  Program Change, channel 4, program 5"},
        {{0xB0, 0x07, 0x64},
         "B0 07 64  Control Change, channel 1, controller 7 (volume), value 100"},
        {{0xB2, 0x15, 0x01}, "B2 15 01  Control Change, channel 3, controller 21, value 1"},
        {{0xD0, 0x20}, "D0 20  Channel Pressure, channel 1, pressure 32"},
        {{0xA0, 0x3C, 0x10}, "A0 3C 10  Key Pressure, channel 1, note C4 (60), pressure 16"},
        {{0xF8}, "F8  Timing Clock (real-time)"},
        {{0xFE}, "FE  Active Sensing (real-time)"},
        {{0xF2, 0x10, 0x01}, "F2 10 01  Song Position, 144 sixteenth notes"},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, "F0 7E 7F 06 01 F7  Identity Request, device 127"},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x4B, 0x5A, 0x08, 0x00, 0x0E, 0x00, 0x01, 0x02, 0x03,
          0x04, 0xF7},
         "F0 7E 7F 06 02 00 4B 5A 08 00 0E 00 01 02 03 04 F7  Identity Reply, device 127, "
         "manufacturer 00 4B 5A, family 8, model 14, version 1.2.3.4"},
        {{0xF0, 0x7F, 0x7F, 0x06, 0x06, 0xF7},
         "F0 7F 7F 06 06 F7  MIDI Machine Control, device 127, record strobe"},
        {{0xF0, 0x43, 0x10, 0xF7}, "F0 43 10 F7  System Exclusive, 4 bytes"},
        {{0xF0, 0x43}, "F0 43  System Exclusive, 2 bytes, not terminated by F7"},
        {{0x90, 0x3C}, "90 3C  Note On, channel 1, cut short (2 of 3 bytes)"},
        {{0x3C, 0x40}, "3C 40  data bytes without a status byte"},
    };
    for (const auto& [message, text] : cases) {
        EXPECT_EQ(text, KzDescribeMidiMessage(message));
    }
}

TEST(MidiBytes, ADriverMayMoveAChannelMessageToAnotherChannel) {
    EXPECT_TRUE(KzSameMidiMessage({0xC1, 0x05}, {0xC0, 0x05}));
    EXPECT_FALSE(KzSameMidiMessage({0xC1, 0x05}, {0xC1, 0x06}));
    EXPECT_FALSE(KzSameMidiMessage({0xC1, 0x05}, {0xD1, 0x05}));
    EXPECT_FALSE(KzSameMidiMessage({0xF1, 0x05}, {0xF3, 0x05}));  // system messages stay as sent
}

// A device message of `words` 32-bit words after its header, as the driver builds one.
std::vector<std::uint8_t> DeviceMessage(std::uint32_t command, std::uint16_t bodyWords) {
    std::vector<std::uint32_t> words{
        KzDevMsgHeader(bodyWords, KZ_DEVMSG_KIND_COMMAND, KZ_DEVMSG_CLASS_COMMAND),
        KzDevMsgWord1(KZ_DEVMSG_MODE_SETTING), command};
    words.resize(1u + bodyWords, 0);
    std::vector<std::uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// The driver's device writer sends a message's frames in URBs of up to 64 bytes.
std::vector<std::vector<std::uint8_t>> Urbs(const std::vector<std::uint8_t>& message) {
    const std::vector<std::uint8_t> framed = KzSimFrameDeviceMessage(message);
    std::vector<std::vector<std::uint8_t>> urbs;
    for (std::size_t at = 0; at < framed.size(); at += 64) {
        urbs.emplace_back(
            framed.begin() + static_cast<std::ptrdiff_t>(at),
            framed.begin() + static_cast<std::ptrdiff_t>(std::min(at + 64, framed.size())));
    }
    return urbs;
}

TEST(MidiOutPipe, DeviceMessagesAndMidiOnOnePipeComeApart) {
    const auto rate = DeviceMessage(KZ_DEVMSG_SET_SAMPLE_RATE, 3);     // one frame, one URB
    const auto meter = DeviceMessage(KZ_DEVMSG_GET_METER_LOW + 2, 2);  // one frame, one URB
    const auto gains = DeviceMessage(KZ_DEVMSG_SET_MONITOR_GAIN, 90);  // 364 bytes: two frames
    std::vector<std::vector<std::uint8_t>> transfers;
    auto add = [&](const std::vector<std::vector<std::uint8_t>>& urbs) {
        transfers.insert(transfers.end(), urbs.begin(), urbs.end());
    };
    add(Urbs(rate));
    add({{0x90, 0x3C, 0x40}});
    add(Urbs(gains));  // the second frame begins an URB of its own (256 = 4 x 64)
    // A system exclusive message whose first bytes look like a frame header: its count does
    // not fit the frame's length, so it is MIDI.
    add({{0xF0, 0x00, 0x01, 0x00, 0x05, 0x06, 0xF7}});
    add(Urbs(meter));
    add({{0x80, 0x3C, 0x00}});
    ASSERT_GT(Urbs(gains).size(), 4u);

    const KzMidiOutTraffic traffic = KzSplitMidiOutPipe(transfers, true);
    EXPECT_EQ(
        std::vector<KzMidiBytes>(
            {{0x90, 0x3C, 0x40}, {0xF0, 0x00, 0x01, 0x00, 0x05, 0x06, 0xF7}, {0x80, 0x3C, 0x00}}),
        traffic.midi);
    EXPECT_EQ((std::vector<std::vector<std::uint8_t>>{rate, gains, meter}), traffic.deviceMessages);
    EXPECT_EQ("sample rate, monitor gain, meter query",
              KzCountDeviceMessages(traffic.deviceMessages));

    // On a pipe that carries only MIDI, every transfer is MIDI.
    const KzMidiOutTraffic plain = KzSplitMidiOutPipe({{0x90, 0x3C, 0x40}, Urbs(meter)[0]}, false);
    EXPECT_TRUE(plain.deviceMessages.empty());
    EXPECT_EQ(0x90, plain.midi.front()[0]);
}

}  // namespace

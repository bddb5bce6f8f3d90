// The command clients' requests and how they read replies, against a scripted
// driver: the bytes each operation sends, the values it takes from a reply,
// and the replies it refuses (a length or a count that reaches past what came
// back or past the caller's buffer, a read that failed). Then the command
// control's services over such a client: their argument checks, the gain
// units, the version word, the firmware reads and the acquire and release
// steps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "devmgr/services/kz_command_control.h"
#include "devmgr/tests/support/program_fixture.h"
#include "devmgr/tests/support/scripted_commands.h"
#include "devmgr/tests/support/trace_lines.h"
#include "devmgr/transport/kz_drvio_reply.h"
#include "shared/kz_drvio_tunnel.h"
#include "shared/kz_engine_message.h"
#include "shared/kz_user_results.h"

namespace {

// Reads 4 bytes in host byte order, the layout the requests use for their 32-bit values. The
// caller keeps at + 4 within the vector.
std::int32_t I32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::int32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// A memory read's reply: the request's head with byte 4 = `count`, `data` from +8, the reply
// length as given.
ScriptedReply MemoryReply(std::uint8_t count, std::uint32_t length) {
    // The vector holds 32 bytes: the 8-byte head and 24 data bytes 0xA0 to 0xB7. `length` is what
    // the exchange reports as returned, which may be shorter than the vector.
    ScriptedReply reply{true, std::vector<std::uint8_t>(32, 0), length};
    reply.bytes[0] = KZ_CMD_VENDOR;
    reply.bytes[1] = KZ_VENDOR_READ_MEMORY;
    reply.bytes[4] = count;
    for (std::uint8_t i = 0; i < 24; ++i) {
        reply.bytes[8 + i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    return reply;
}

// A tunnel reply is read only once its head came back whole, and only as far as its length
// field reaches inside what came back: up to 512 bytes at the start, a longer one behind the head.
TEST(TunnelReply, IsReadOnlyWithinWhatCameBack) {
    struct Case {
        const char* name;
        std::uint32_t buffer;
        std::uint32_t returned;
        std::uint32_t length;  // the reply's length field
        bool taken;
        std::uint32_t at;  // where the data starts
    };
    // `buffer` is the reply buffer's size and `returned` is what the driver reported. In a
    // 524-byte buffer a length of up to 512 is read from the start. LengthNearWrap expects refusal
    // even though 524 + 0xFFFFFFF0 in 32 bits would wrap to 508.
    const Case cases[] = {
        {"Empty", 524, 524, 0, true, 0},
        {"Small", 524, 524, 8, true, 0},
        {"WholeArea", 524, 524, 512, true, 0},
        {"HeadShort", 524, 523, 8, false, 0},
        {"NothingBack", 524, 0, 8, false, 0},
        {"MoreThanTheBuffer", 524, 600, 8, false, 0},
        {"LongInASmallBuffer", 524, 524, 513, false, 0},
        {"Long", 524 + 600, 524 + 600, 600, true, 524},
        {"LongPastWhatCame", 524 + 600, 524 + 599, 600, false, 0},
        {"LengthNearWrap", 524 + 600, 524 + 600, 0xFFFFFFF0u, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> reply(c.buffer, 0);
        // Only the length field is set; every other byte stays zero.
        std::memcpy(reply.data() + offsetof(KzDrvIoReply, length), &c.length, 4);
        KzDrvIoReplyView view;
        // The buffer size and the returned count go in separately, so a count larger than the
        // buffer (600 in 524) can be refused.
        EXPECT_EQ(KzDrvIoCheckReply(reply.data(), c.buffer, c.returned, &view), c.taken);
        if (c.taken) {
            EXPECT_EQ(view.data, reply.data() + c.at);
            EXPECT_EQ(view.length, c.length);
        }
    }
}

using CommandClient = ProgramTest;

TEST_F(CommandClient, MemoryReadsTakeOnlyWhatTheReplyHoldsAndTheBufferHasRoomFor) {
    struct Case {
        const char* name;
        std::uint32_t asked;
        ScriptedReply reply;
        std::uint32_t result;
        std::uint32_t length;  // after the call
    };
    // The count at byte 4 must not exceed what was asked, nor reach past the reply. A reply length
    // of 10 leaves 2 data bytes behind the 8-byte head, so a count of 4 fails, and a length of 8
    // leaves none. FewerThanAsked takes the 2 that came and reports 2.
    const Case cases[] = {
        {"AsAsked", 4, MemoryReply(4, 32), KZ_CLIENT_OK, 4},
        {"ACountOfNine", 4, MemoryReply(9, 32), KZ_CLIENT_FAILED, 4},
        {"MoreThanAsked", 4, MemoryReply(8, 32), KZ_CLIENT_FAILED, 4},
        {"CountPastTheReply", 4, MemoryReply(4, 10), KZ_CLIENT_FAILED, 4},
        {"NoDataBack", 4, MemoryReply(4, 8), KZ_CLIENT_FAILED, 4},
        {"FewerThanAsked", 6, MemoryReply(2, 32), KZ_CLIENT_OK, 2},
        {"ExchangeFailed", 4, ScriptedReply{false, {}, 0}, KZ_CLIENT_FAILED, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client per case, so `sent` holds only this case's request.
        ScriptedCommands client;
        client.Reply(c.reply);
        std::uint8_t buffer[16];
        std::memset(buffer, 0xEE, sizeof buffer);
        // `length` is in and out: the count asked on entry, the count taken on success, and
        // unchanged on failure.
        std::uint32_t length = c.asked;
        EXPECT_EQ(client.ReadMemory(0x80D0, buffer, &length), c.result);
        EXPECT_EQ(length, c.length);
        ASSERT_EQ(client.sent.size(), 1u);
        // The request is 32 bytes: command, subcommand, the address high byte first (0x80D0 as
        // 0x80, 0xD0), the count, then zeros.
        EXPECT_EQ(client.sent[0], (std::vector<std::uint8_t>{KZ_CMD_VENDOR,
                                                             KZ_VENDOR_READ_MEMORY,
                                                             0x80,
                                                             0xD0,
                                                             std::uint8_t(c.asked),
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0,
                                                             0}));
        // Nothing lands past what was taken.
        const std::uint32_t taken = c.result == KZ_CLIENT_OK ? c.length : 0;
        for (std::uint32_t i = 0; i < sizeof buffer; ++i) {
            // Taken bytes carry the reply's 0xA0 + i. After a failed read all 16 bytes keep the
            // 0xEE fill.
            EXPECT_EQ(buffer[i], i < taken ? 0xA0 + i : 0xEE) << i;
        }
    }
    ScriptedCommands client;
    std::uint8_t buffer[16] = {};
    // A count of 9 and a null buffer are both refused before any request goes out; 9 is also the
    // count ACountOfNine shows being refused in a reply.
    std::uint32_t length = 9;
    EXPECT_EQ(client.ReadMemory(0, buffer, &length), KZ_CLIENT_BAD_MEMORY_ARGS);
    EXPECT_EQ(client.ReadMemory(0, nullptr, &length), KZ_CLIENT_BAD_MEMORY_ARGS);
    EXPECT_TRUE(client.sent.empty());
}

TEST_F(CommandClient, AMemoryWriteCarriesItsDataAndTakesTheEchoedLength) {
    ScriptedCommands client;
    // An 8-byte echo whose byte 4 carries the count the device reports having written.
    ScriptedReply echo{true, std::vector<std::uint8_t>(8, 0), 8};
    echo.bytes[4] = 3;
    client.Reply(echo);
    const std::uint8_t data[3] = {7, 8, 9};
    std::uint32_t length = 3;
    EXPECT_EQ(client.WriteMemory(0x1234, data, &length), KZ_CLIENT_OK);
    EXPECT_EQ(length, 3u);
    ASSERT_EQ(client.sent.size(), 1u);
    const std::vector<std::uint8_t>& sent = client.sent[0];
    EXPECT_EQ(sent.size(), 32u);
    // The head is laid out as in the read (0x1234 as 0x12, 0x34, count 3), the data starts at byte
    // 8, and the request is padded to 32 bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.begin() + 11),
              (std::vector<std::uint8_t>{KZ_CMD_VENDOR, KZ_VENDOR_WRITE_MEMORY, 0x12, 0x34, 3, 0, 0,
                                         0, 7, 8, 9}));
    // A failed write is the write's failure; an echo beyond what was written is no echo.
    client.Fail();
    EXPECT_EQ(client.WriteMemory(0x1234, data, &length), KZ_CLIENT_FAILED);
    // An echoed 200 exceeds the 3 bytes written, so the write fails and `length` stays 3.
    echo.bytes[4] = 200;
    client.Reply(echo);
    EXPECT_EQ(client.WriteMemory(0x1234, data, &length), KZ_CLIENT_FAILED);
    EXPECT_EQ(length, 3u);
}

TEST_F(CommandClient, FormatsLatencyAndLoadFromTheirReads) {
    ScriptedCommands client;
    // Queued replies are consumed in order: the sample rate first, then the word size.
    client.ReplyValue(48000);
    client.ReplyValue(24);
    KzAudioFormat format{};
    EXPECT_EQ(client.GetAudioFormat(&format), KZ_CLIENT_OK);
    EXPECT_EQ(format.sampleRate, 48000.0f);
    // Bytes per frame come from channels times word size: 2 × 24 / 8 = 6 here, and 2 × 16 / 8 = 4
    // below.
    EXPECT_EQ(format.channels, 2u);
    EXPECT_EQ(format.bitsPerSample, 24u);
    EXPECT_EQ(format.bytesPerFrame, 6u);
    EXPECT_EQ(format.reserved1, 1u);
    EXPECT_EQ(format.reserved2, 1u);
    EXPECT_EQ(client.sent[0][1], KZ_SUB_GET_SAMPLE_RATE);
    EXPECT_EQ(client.sent[1][1], KZ_SUB_GET_WORD_SIZE);
    EXPECT_EQ(client.sent[0].size(), 32u);

    client.ReplyValue(44100);
    client.ReplyValue(16);
    EXPECT_EQ(client.GetDefaultAudioFormat(&format), KZ_CLIENT_OK);
    EXPECT_EQ(format.bytesPerFrame, 4u);
    // The record is written only when both reads came back.
    client.ReplyValue(96000);
    // The second read fails, so the record keeps 44100 from the previous call.
    client.Fail();
    EXPECT_EQ(client.GetAudioFormat(&format), KZ_CLIENT_FAILED);
    EXPECT_EQ(format.sampleRate, 44100.0f);
    // A reply that stops before the value is no value.
    client.Reply(ScriptedReply{true, std::vector<std::uint8_t>(8, 0x11), 4});
    EXPECT_EQ(client.GetAudioFormat(&format), KZ_CLIENT_FAILED);

    float latency = 0;
    client.ReplyValue(44100);
    client.ReplyValue(16);
    EXPECT_EQ(client.GetLatencyForPPU(2, &latency), KZ_CLIENT_OK);
    // The same PPU of 2 yields different latencies for the two formats, so the result depends on
    // both reads and not on the PPU alone.
    EXPECT_FLOAT_EQ(latency, 9.383f);
    client.ReplyValue(48000);
    client.ReplyValue(24);
    EXPECT_EQ(client.GetLatencyForPPU(2, &latency), KZ_CLIENT_OK);
    EXPECT_FLOAT_EQ(latency, 9.268f);

    // Averages 3 and 1: a quarter of the period.
    ScriptedReply timing{true, std::vector<std::uint8_t>(16, 0), 16};
    timing.bytes[4] = 3;
    timing.bytes[8] = 1;
    timing.bytes[12] = 10;
    client.Reply(timing);
    float load = 0;
    EXPECT_EQ(client.GetLoadPercent(&load), KZ_CLIENT_OK);
    EXPECT_FLOAT_EQ(load, 25.0f);
    // The load request is 64 bytes, where the single-value requests are 32.
    EXPECT_EQ(client.sent.back().size(), 64u);
    client.Fail();
    EXPECT_EQ(client.GetLoadPercent(&load), KZ_CLIENT_FAILED);
    // A failed load read sets the output to 0, unlike the format read, which leaves its record
    // untouched.
    EXPECT_EQ(load, 0.0f);
}

TEST_F(CommandClient, PacketsPerTransferStayInOneToTwenty) {
    ScriptedCommands client;
    // 0 and 21 are refused before sending. 20, the top of the range, goes out as a 32-bit value at
    // byte 4.
    EXPECT_EQ(client.SetPPU(0), KZ_CLIENT_BAD_ARGUMENT);
    EXPECT_EQ(client.SetPPU(21), KZ_CLIENT_BAD_ARGUMENT);
    EXPECT_TRUE(client.sent.empty());
    EXPECT_EQ(client.SetPPU(20), KZ_CLIENT_OK);  // sent; the driver clamps it
    ASSERT_EQ(client.sent.size(), 1u);
    EXPECT_EQ(I32At(client.sent[0], 4), 20);
    // A read answer outside 1 to 20 is a failure and zeroes the output, so the 5 becomes 0.
    for (std::uint32_t reply : {0u, 21u}) {
        std::uint32_t ppu = 5;
        client.ReplyValue(reply);
        EXPECT_EQ(client.GetPPU(&ppu), KZ_CLIENT_FAILED);
        EXPECT_EQ(ppu, 0u);
    }
}

TEST_F(CommandClient, OutputGainsGoInSixtyFiveThousandFiveHundredThirtySixthsOfADb) {
    ScriptedCommands client;
    EXPECT_EQ(client.SetOutputGain(-6.0f), KZ_CLIENT_OK);
    ASSERT_EQ(client.sent.size(), 2u);
    EXPECT_EQ(client.sent[0][1], KZ_SUB_SET_OUTPUT_GAIN_L);
    EXPECT_EQ(client.sent[1][1], KZ_SUB_SET_OUTPUT_GAIN_R);
    // -6 dB × 65536 = -393216. Each channel goes in its own request, left first.
    EXPECT_EQ(I32At(client.sent[0], 4), -393216);
    EXPECT_EQ(I32At(client.sent[1], 4), -393216);
    // The right channel follows only a left one that went.
    client.sent.clear();
    client.Fail();
    EXPECT_EQ(client.SetOutputGain(-1.0f), KZ_CLIENT_FAILED);
    // Only the left request was sent.
    EXPECT_EQ(client.sent.size(), 1u);
    // No integer for these: nothing is sent. A finite value beyond the range stands at its end.
    client.sent.clear();
    EXPECT_EQ(client.SetOutputGain(std::numeric_limits<float>::quiet_NaN()),
              KZ_CLIENT_BAD_ARGUMENT);
    EXPECT_EQ(client.SetOutputGain(-std::numeric_limits<float>::infinity()),
              KZ_CLIENT_BAD_ARGUMENT);
    EXPECT_TRUE(client.sent.empty());
    EXPECT_EQ(client.SetOutputGain(-1.0e30f), KZ_CLIENT_OK);
    // -1.0e30 × 65536 lies far below the 32-bit range, so it is sent clamped to -2147483648
    // instead of as an out-of-range conversion.
    EXPECT_EQ(I32At(client.sent[0], 4), std::numeric_limits<std::int32_t>::min());

    // A read that failed answers a failure, not 0 dB.
    float dB = 5.0f;
    client.Fail();
    EXPECT_EQ(client.GetOutputGain(0, &dB), KZ_CLIENT_FAILED);
    // The failed read leaves the caller's 5.0 in place.
    EXPECT_EQ(dB, 5.0f);
    // -393216 / 65536 = -6.0 exactly. Channel 1 reads the right gain.
    client.ReplyValue(static_cast<std::uint32_t>(-393216));
    EXPECT_EQ(client.GetOutputGain(1, &dB), KZ_CLIENT_OK);
    EXPECT_EQ(dB, -6.0f);
    EXPECT_EQ(client.sent.back()[1], KZ_SUB_GET_OUTPUT_GAIN_R);
}

TEST_F(CommandClient, LevelsStatisticsAndTextsAreBoundedByTheirReplies) {
    ScriptedCommands client;
    std::uint32_t left = 1, right = 1, bits = 1;
    client.Reply(ScriptedReply{true, {}, 0});  // the driver had nothing: silence
    EXPECT_EQ(client.GetLevelsA(&left, &right, &bits), KZ_CLIENT_OK);
    EXPECT_EQ(left + right + bits, 0u);
    // Of the 20 bytes, only 12 count as returned, and the level read fails on that.
    client.Reply(ScriptedReply{true, std::vector<std::uint8_t>(20, 0x22), 12});
    EXPECT_EQ(client.GetLevelsB(&left, &right, nullptr), KZ_CLIENT_FAILED);
    EXPECT_EQ(client.GetLevelsA(nullptr, &right, nullptr), KZ_CLIENT_FAILED);

    std::uint8_t block[KZ_STATISTICS_REPLY_BYTES];
    // 301 returned bytes are refused and exactly 300 accepted, though both the reply vector and
    // the request are 304 bytes.
    client.Reply(ScriptedReply{true, std::vector<std::uint8_t>(304, 1), 301});
    EXPECT_EQ(client.GetStatistics(block), KZ_CLIENT_FAILED);
    client.Reply(ScriptedReply{true, std::vector<std::uint8_t>(304, 1), 300});
    EXPECT_EQ(client.GetStatistics(block), KZ_CLIENT_OK);
    EXPECT_EQ(client.sent.back().size(), 304u);

    // A text without its end still ends in the buffer.
    char text[KZ_BUILD_TEXT_BYTES];
    // 64 'x' bytes with no terminator: the text keeps 63 characters, and the terminator takes the
    // buffer's last byte.
    client.Reply(ScriptedReply{true, std::vector<std::uint8_t>(64, 'x'), 64});
    EXPECT_EQ(client.GetBuildText(text), KZ_CLIENT_OK);
    EXPECT_EQ(std::string(text), std::string(63, 'x'));

    // The proxy's version block: its build text and zeros behind it.
    ScriptedReply version{true, std::vector<std::uint8_t>(68, 0x55), 29};
    // The first four bytes are the version word. The 29 bytes copied cover those four, the 24 text
    // bytes through the newline, and the literal's terminator; the 0x55 filler behind them must
    // not reach the block.
    std::memcpy(version.bytes.data(), "\x68\x01\x01\x04Sep  7 2010 at 15:44:08\n", 29);
    client.Reply(version);
    std::uint8_t versionBlock[KZ_VERSION_BLOCK_BYTES];
    EXPECT_EQ(client.GetVersionBlock(versionBlock), KZ_CLIENT_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(versionBlock)), "Sep  7 2010 at 15:44:08\n");
    EXPECT_EQ(versionBlock[63], 0);
    client.Reply(version);
    std::uint32_t proxyVersion = 0;
    EXPECT_EQ(client.GetProxyVersion(&proxyVersion), KZ_CLIENT_OK);
    // The version word is read from bytes 0 to 3 low byte first: 0x68, 0x01, 0x01, 0x04 make
    // 0x04010168.
    EXPECT_EQ(proxyVersion, 0x04010168u);
}

TEST_F(CommandClient, EngineMessagesTravelInTheTransportsForm) {
    // The narrow form packs the two 32-bit words into 8 bytes. The wide form gives each word 8
    // bytes with zeros in the upper half, 16 bytes in all.
    for (bool wide : {false, true}) {
        ScriptedCommands client(wide);
        client.Reply(ScriptedReply{true, {2, 0, 0, 0}, 4});
        // The call answers the reply's first word, 2.
        EXPECT_EQ(client.EngineWrite(0x00010000, 0x7FC00000), 2u);
        const std::vector<std::uint8_t> packed = {0, 0, 1, 0, 0, 0, 0xC0, 0x7F};
        const std::vector<std::uint8_t> sixteen = {0, 0, 1,    0,    0, 0, 0, 0,
                                                   0, 0, 0xC0, 0x7F, 0, 0, 0, 0};
        EXPECT_EQ(client.sent.back(), wide ? sixteen : packed);
        client.Reply(ScriptedReply{true, {0, 0, 0, 0}, 4});
        EXPECT_EQ(client.SetEngineRunning(1), 0u);
        EXPECT_EQ(I32At(client.sent.back(), 0),
                  static_cast<std::int32_t>(KZ_ENGINE_RUN_VARIANT_WORD));
        // The second word sits at byte 4 in the narrow form and at byte 8 in the wide one. With
        // argument 1 it is expected to carry 0.
        EXPECT_EQ(I32At(client.sent.back(), wide ? 8 : 4), 0);
        client.Fail();
        // A failed exchange answers KZ_CLIENT_NOT_DELIVERED instead of a reply word.
        EXPECT_EQ(client.EngineWrite(0, 0), KZ_CLIENT_NOT_DELIVERED);
    }
    ScriptedCommands client;
    std::uint8_t buffer[16];
    // A capture one byte longer than KZ_CAPTURE_BYTES and a null block are both refused before
    // sending.
    EXPECT_EQ(client.CaptureEngineInput(buffer, KZ_CAPTURE_BYTES + 1), KZ_CLIENT_BAD_ARGUMENT);
    EXPECT_EQ(client.EngineWriteBlock(nullptr, 8), KZ_CLIENT_BAD_ARGUMENT);
    EXPECT_TRUE(client.sent.empty());
}

// The command control over a scripted client, with an open that can be made to fail.
class ScriptedControl : public KzCommandControl {
  public:
    ScriptedControl() : KzCommandControl(client_, &client_) { OfferCommandServices(); }
    // Ids above KZ_SERVICE_KEV are reported absent.
    bool HasService(std::uint32_t id) override { return id <= KZ_SERVICE_KEV; }
    ScriptedCommands& Client() { return client_; }
    bool openFails = false;
    int opens = 0;
    int closes = 0;

  protected:
    // Counts every open. openFails makes the open fail.
    bool OpenClient() override {
        ++opens;
        return !openFails;
    }
    void CloseClient() override { ++closes; }

  private:
    ScriptedCommands client_;
};

using CommandControl = ProgramTest;

TEST_F(CommandControl, GainPairsAreCheckedThenSentAsBothChannels) {
    ScriptedControl control;
    ScriptedCommands& client = control.Client();
    // The argument check comes first: a NaN or infinite gain is refused whatever the flag. Valid
    // gains with flag 0 answer KZ_E_NOTIMPL.
    EXPECT_EQ(control.SetGainPair(-6.0f, 0.5f, 0), KZ_E_NOTIMPL);
    EXPECT_EQ(control.SetGainPair(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0),
              KZ_E_INVALIDARG);
    EXPECT_EQ(control.SetGainPairAB(0.0f, -std::numeric_limits<float>::infinity(), 1),
              KZ_E_INVALIDARG);
    EXPECT_TRUE(client.sent.empty());

    EXPECT_EQ(control.SetGainPair(-6.0f, 0.0f, 1), 0u);
    ASSERT_EQ(client.sent.size(), 2u);
    EXPECT_EQ(client.sent[0][1], KZ_SUB_SET_BANK_D_GAIN_L);
    // The control's unit is 65535 per dB, not the client's 65536: -6 dB goes out as -393210.
    EXPECT_EQ(I32At(client.sent[0], 4), -6 * 65535);
    EXPECT_EQ(client.sent[1][1], KZ_SUB_SET_BANK_D_GAIN_R);
    EXPECT_EQ(I32At(client.sent[1], 4), 0);
    // The second channel goes even when the first failed; the pair answers the failure.
    client.sent.clear();
    client.Fail();
    EXPECT_EQ(control.SetGainPairAB(-1.0f, -2.0f, 0), KZ_E_DEVICE_COMMAND);
    ASSERT_EQ(client.sent.size(), 2u);
    EXPECT_EQ(client.sent[1][1], KZ_SUB_SET_CAPTURE_GAIN_R);
    // -2 dB × 65535 = -131070 on the right capture channel, sent after the left one failed.
    EXPECT_EQ(I32At(client.sent[1], 4), -131070);
}

TEST_F(CommandControl, TheEngineVersionWordBecomesAPackedVersion) {
    ScriptedControl control;
    control.Client().ReplyValue(0x01020304);
    // The second word is expected back as its own packed value. A failed read gives 0.
    EXPECT_EQ(control.GetVersion().Value(), KzVersion::FromParts(1, 2, 3, 4, 0).Value());
    control.Client().ReplyValue(0x04010168);
    EXPECT_EQ(control.GetVersion().Value(), 0x04010168u);
    control.Client().Fail();
    EXPECT_EQ(control.GetVersion().Value(), 0u);
}

TEST_F(CommandControl, AShortFirmwareReplyIsAReadFailureAndTraced) {
    ScriptedControl control;
    TraceLines trace;
    // Three bytes are present but only 2 count as returned, so the status at byte 2 is missing.
    // The version read fails, zeroes its output and traces one line.
    control.Client().Reply(ScriptedReply{true, {0x17, 0x02, 0x5A}, 2});
    std::uint16_t version = 9;
    EXPECT_EQ(control.GetFirmwareVersion(&version), KZ_E_MEMORY_READ);
    EXPECT_EQ(version, 0);
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_EQ(trace.lines[0], "Error reading Brenlow firmware version.\n");
    // The request: three bytes {KZ_CMD_VENDOR, KZ_VENDOR_READ_STATUS, 0}.
    EXPECT_EQ(control.Client().sent[0],
              (std::vector<std::uint8_t>{KZ_CMD_VENDOR, KZ_VENDOR_READ_STATUS, 0}));
    // With 3 returned, the status is byte 2, 0x5A.
    control.Client().Reply(ScriptedReply{true, {0x17, 0x02, 0x5A}, 3});
    std::uint8_t status = 0;
    EXPECT_EQ(control.GetFirmwareStatus(&status), 0u);
    EXPECT_EQ(status, 0x5A);
    std::uint8_t buffer[16];
    std::uint32_t length = 9;
    // A count of 9 is refused before sending, so only the two firmware requests are in `sent`.
    EXPECT_EQ(control.ReadMemory(0, buffer, &length), KZ_E_INVALIDARG);
    EXPECT_EQ(control.Client().sent.size(), 2u);
}

TEST_F(CommandControl, TheClientOpensForTheFirstUserAndClosesAfterTheLast) {
    ScriptedControl control;
    std::uint32_t result = 1;
    // Three acquires over two services open the client once. OpenCount counts the acquires, 3.
    EXPECT_NE(control.AcquireService(KZ_SERVICE_BW_AUDIO, &result), nullptr);
    EXPECT_NE(control.AcquireService(KZ_SERVICE_BW_AUDIO, &result), nullptr);
    EXPECT_NE(control.AcquireService(KZ_SERVICE_KEV, &result), nullptr);
    EXPECT_EQ(control.opens, 1);
    EXPECT_EQ(control.OpenCount(), 3);
    // The readiness probe: a no-op request after the open.
    EXPECT_EQ(control.Client().sent.at(0).at(0), KZ_CMD_NOP);
    // Releasing what is not held changes nothing.
    EXPECT_EQ(control.ReleaseService(KZ_SERVICE_SP), 0u);
    EXPECT_EQ(control.ReleaseService(KZ_SERVICE_COUNT + 3), 0u);
    EXPECT_EQ(control.UseCount(KZ_SERVICE_SP), 0);
    EXPECT_EQ(control.OpenCount(), 3);
    EXPECT_EQ(control.ReleaseService(KZ_SERVICE_BW_AUDIO), 0u);
    EXPECT_EQ(control.ReleaseService(KZ_SERVICE_KEV), 0u);
    // One BW_AUDIO use is still held, so nothing closes yet. The next release closes the client,
    // and a further one finds nothing held and does not close again.
    EXPECT_EQ(control.closes, 0);
    EXPECT_EQ(control.ReleaseService(KZ_SERVICE_BW_AUDIO), 0u);
    EXPECT_EQ(control.closes, 1);
    EXPECT_EQ(control.ReleaseService(KZ_SERVICE_BW_AUDIO), 0u);
    EXPECT_EQ(control.closes, 1);
    EXPECT_EQ(control.OpenCount(), 0);

    control.openFails = true;
    TraceLines trace;
    // All services are released, so this acquire is a first user and tries the open. The failed
    // open leaves no use counted.
    EXPECT_EQ(control.AcquireService(KZ_SERVICE_SP, &result), nullptr);
    EXPECT_EQ(result, KZ_E_OPEN_ON_ACQUIRE);
    EXPECT_EQ(control.UseCount(KZ_SERVICE_SP), 0);
    EXPECT_EQ(control.OpenCount(), 0);
    EXPECT_EQ(trace.lines,
              std::vector<std::string>{"KzBwControl open failed when acquiring service.\n"});
    // KZ_SERVICE_COUNT lies past every service id and is answered as no service.
    EXPECT_EQ(control.AcquireService(KZ_SERVICE_COUNT, &result), nullptr);
    EXPECT_EQ(result, KZ_E_NO_SERVICE);
}

}  // namespace

// Engine sessions from 32- and 64-bit programs: a test tone through variant 5 comes out of the
// mapped buffers bit for bit as the driver's own engine makes it; sessions are their creator's
// alone and go with it; processing, messages and destruction from several threads; every
// count, format and length checked; replies that claim only what they wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/driver/sessions/kz_sp_session_server.h"
#include "kernel/driver/tests/support/pool_clean_fixture.h"
#include "kernel/driver/tests/support/sp_session_client.h"
#include "kernel/engine/tone_engine.h"
#include "platform/io/mdl.h"
#include "platform/kernel/machine_thread.h"
#include "platform/kit/kernel_event.h"

namespace {

// Frames per block in the tests that attach with it: 512 frames of 8-byte input come to 4096 bytes
// per processing call.
constexpr std::uint32_t kFrames = 512;
// Input: 24-bit stereo PCM in 8-byte frames; output: float stereo.
constexpr KzSPSessionFormat kIn{48000.0f, 2, 24, 8, KZ_LAYOUT_ALL, KZ_SAMPLE_PCM, 0};
// The output frame is two 4-byte floats, so its 8 bytes per frame match the input's, although the
// input carries 24-bit samples in 4-byte slots.
constexpr KzSPSessionFormat kOut{48000.0f, 2, 32, 8, KZ_LAYOUT_ALL, KZ_SAMPLE_FLOAT, 0};

// Copies the bytes unchanged, sizeof(KzEngineFormat) of them, so it needs KzSPSessionFormat to
// begin with the same fields in the same order and sizes as KzEngineFormat.
KzEngineFormat Engine(const KzSPSessionFormat& f) {
    KzEngineFormat e;
    std::memcpy(&e, &f, sizeof(e));
    return e;
}

// A 440 Hz tone at -6 dBFS on the left channel, a 1 kHz tone at -12 dBFS on the right, as 24-bit
// samples in the low three bytes of each 4-byte slot.
std::vector<std::uint8_t> TestTone(std::uint32_t frames) {
    // Zero-filled so that the fourth byte of each 4-byte slot stays 0; 512 frames take 4096 bytes.
    std::vector<std::uint8_t> bytes(frames * 8, 0);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = i / 48000.0;
        // The scale 0.5 × 8388607 = 4194303.5 is truncated toward zero by the cast; 0.5 is -6 dBFS
        // and the right channel's 0.25 is -12 dBFS.
        const auto left = static_cast<std::int32_t>(0.5 * 8388607.0 * std::sin(2 * M_PI * 440 * t));
        const auto right =
            static_cast<std::int32_t>(0.25 * 8388607.0 * std::sin(2 * M_PI * 1000 * t));
        // Copying the first three bytes of the int32 stores its low three bytes only on a
        // little-endian target; left goes to bytes 0..2 of the frame, right to bytes 4..6.
        std::memcpy(&bytes[i * 8], &left, 3);
        std::memcpy(&bytes[i * 8 + 4], &right, 3);
    }
    return bytes;
}

// Variant 5's commands that set its graph running with every block on (class 1, target 0).
const std::pair<std::uint32_t, std::uint32_t> kRunGraph[] = {
    {KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, 2, 0), 0},
    {KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, 3, 0), 1},
};

// Suffix gtest appends to each instantiated test's name, so a failure shows which word size it ran
// with.
std::string WordSizeName(const ::testing::TestParamInfo<unsigned>& info) {
    return info.param == 32 ? "Program32" : "Program64";
}

class SPSessionTest : public KzPoolCleanTest {
  protected:
    // The server goes first, so its sessions and their mapped views are gone before the checks
    // that no view is left alive or leaked; the leak list is cleared so the next test starts
    // empty, and the base teardown runs last.
    void TearDown() override {
        server_.reset();
        EXPECT_EQ(KzMmLiveViewCount(), 0u);
        EXPECT_EQ(KzMmViewLeakReport(), "");
        KzMmClearViewLeaks();
        KzPoolCleanTest::TearDown();
    }
    // Each test gets a fresh server, so session ids start again at 1.
    std::unique_ptr<KzSPSessionServer> server_{new (NonPagedPool) KzSPSessionServer()};
};

class SPSessionWordSizeTest : public SPSessionTest, public ::testing::WithParamInterface<unsigned> {
  protected:
    // client_ is declared after app_ and the base's server_, so both exist when it is constructed
    // with their addresses.
    KzProcess app_{u"session.exe", GetParam()};
    KzSPClient client_{&app_, server_.get()};
    bool Is32() const { return GetParam() == 32; }

    // The thirteen buffer addresses an attach answered.
    std::vector<std::uint8_t*> Buffers(const KzSPReply& attach) const {
        std::vector<std::uint8_t*> buffers;
        for (std::uint32_t j = 0; j < KZ_SPSESSION_BUFFERS; ++j) {
            // Word(j) is the j-th address in the reply's data area; its width follows the
            // program's word size, as the length check after the attach shows.
            buffers.push_back(reinterpret_cast<std::uint8_t*>(attach.Word(j)));
        }
        return buffers;
    }
};

// The session's taps against a tone engine configured as the session configures its own (variant
// 5 at the open format, then the attached formats and the variant option), fed the same input.
TEST_P(SPSessionWordSizeTest, TestToneThroughVariant5MatchesTheDriversEngineBitForBit) {
    const std::uint32_t id = client_.Create();
    ASSERT_EQ(id, 1u);
    const std::uint32_t option = 1;
    // The same option value reaches the reference engine through the message built below, so both
    // engines run with it.
    const KzSPReply attach = client_.Attach(id, kIn, kOut, kFrames, option);
    ASSERT_EQ(attach.Status(), 0);
    // Head plus thirteen addresses: 13 × 4 = 52 data bytes for a 32-bit program, 13 × 8 = 104 for
    // a 64-bit one.
    EXPECT_EQ(attach.replyBytes, attach.DataOffset() + KZ_SPSESSION_BUFFERS * (Is32() ? 4u : 8u));
    const std::vector<std::uint8_t*> buffers = Buffers(attach);
    for (std::uint8_t* b : buffers) {
        ASSERT_NE(b, nullptr);
        if (Is32()) {
            // A 32-bit program can only reach views mapped below 4 GiB.
            EXPECT_LT(reinterpret_cast<std::uint64_t>(b), 1ull << 32);
        }
    }

    KzToneEngine reference;
    const KzEngineFormat open{48000.0f, 2, 24, 8, KZ_LAYOUT_ALL, KZ_SAMPLE_PCM, 0};
    ASSERT_EQ(reference.Configure(5, &open, &open), 0u);
    const KzEngineFormat in = Engine(kIn);
    const KzEngineFormat out = Engine(kOut);
    ASSERT_EQ(reference.SetFormats(&in, &out), 0u);
    const KzEngineMessage optionMessage{0x10040000, 0, option, 0};
    reference.HandleMessage(&optionMessage);
    // Each command goes to the reference and to the session in the same order, and the session
    // must return the reference's answer to each.
    for (const auto& [word, value] : kRunGraph) {
        const KzEngineMessage m{word, 0, value, 0};
        const std::uint32_t answer = reference.HandleMessage(&m);
        const KzSPReply sent = client_.Message(id, word, value);
        EXPECT_EQ(sent.Status(), 0);
        EXPECT_EQ(sent.Value(), answer);
    }

    // Four blocks of 512 frames, 2048 frames or 16384 bytes in all; block 2 starts at byte 2 × 512
    // × 8 = 8192.
    const std::vector<std::uint8_t> tone = TestTone(4 * kFrames);
    // One 512-float buffer per tap, overwritten by the reference on every block.
    std::vector<std::vector<float>> expected(8, std::vector<float>(kFrames));
    bool heard = false;
    for (std::uint32_t block = 0; block < 4; ++block) {
        const std::uint8_t* input = tone.data() + block * kFrames * 8;
        std::memcpy(buffers[0], input, kFrames * 8);  // the program writes through its view
        ASSERT_EQ(client_.Process(id, kFrames).Status(), 0);

        KzEngineIo io;
        io.source = input;
        for (std::uint32_t t = 0; t < KzEngineIo::kTapCount; ++t) {
            io.Tap(t) = expected[t].data();
        }
        reference.Process(&io, kFrames);
        // Buffer 0 holds the input; the eight taps map to buffers 1–4 and 9–12, each 512 floats,
        // so 2048 bytes are compared per tap.
        const std::uint32_t tapBuffers[8] = {1, 2, 3, 4, 9, 10, 11, 12};
        for (std::uint32_t t = 0; t < 8; ++t) {
            SCOPED_TRACE(testing::Message() << "block " << block << " tap " << t);
            EXPECT_EQ(std::memcmp(buffers[tapBuffers[t]], expected[t].data(), kFrames * 4), 0);
            // Guards against a vacuous match in which both engines put out only silence.
            for (float v : expected[t]) {
                heard = heard || v != 0.0f;
            }
        }
    }
    EXPECT_TRUE(heard);
    EXPECT_EQ(client_.Op(KZ_SPSESSION_DESTROY, id).Status(), 0);
    // Destroying the session unmaps all the views it put into the program.
    EXPECT_EQ(KzMmViewsOfProcess(&app_), 0u);
}

// The edge cases of the requests, each a row: what the program sends and the status it gets.
struct EdgeRow {
    const char* name;
    std::int32_t status;
    // Performs the row's request on a session created just for it and returns the reply whose
    // status is checked.
    std::function<KzSPReply(KzSPClient&, std::uint32_t id)> send;
};

TEST_P(SPSessionWordSizeTest, RequestEdgeCases) {
    const KzSPSessionFormat mono{48000.0f, 1, 32, 4, KZ_LAYOUT_ALL, KZ_SAMPLE_FLOAT, 0};
    // The returned sender captures the formats and frame count by value, so each row keeps its own
    // copies after the helper returns.
    auto attachWith = [](KzSPSessionFormat in, KzSPSessionFormat out, std::uint32_t frames) {
        return [=](KzSPClient& c, std::uint32_t id) { return c.Attach(id, in, out, frames); };
    };
    // Returns a changed copy of a format; change receives it by reference, and the original passed
    // in is left as it was.
    auto with = [](KzSPSessionFormat f, auto change) {
        change(f);
        return f;
    };
    // For FrameBytesThatWouldOverflow, 0x80000000 × 0x2000 = 2^44 bytes, which does not fit in 32
    // bits; OutputFrameSmallerThanAFloat asks for two 16-bit samples in a 3-byte frame.
    const EdgeRow rows[] = {
        {"ReadyRightAfterCreation", 0,
         [](KzSPClient& c, std::uint32_t id) { return c.Op(KZ_SPSESSION_QUERY_READY, id); }},
        {"ProcessBeforeAttachDoesNothing", 0,
         [](KzSPClient& c, std::uint32_t id) { return c.Process(id, 64); }},
        {"VersionWord", 0,
         [](KzSPClient& c, std::uint32_t id) { return c.Command(id, KZ_SPCMD_VERSION); }},
        {"SubCommand4", 1, [](KzSPClient& c, std::uint32_t id) { return c.Command(id, 4); }},
        {"SubCommand6", 1, [](KzSPClient& c, std::uint32_t id) { return c.Command(id, 6); }},
        {"SubCommand9", 1, [](KzSPClient& c, std::uint32_t id) { return c.Command(id, 9); }},
        {"UnknownOp", 1, [](KzSPClient& c, std::uint32_t id) { return c.Op(7, id); }},
        {"UnknownSession", 1,
         [](KzSPClient& c, std::uint32_t id) { return c.Command(id + 1, KZ_SPCMD_VERSION); }},
        {"MeterIndex30", 1, [](KzSPClient& c, std::uint32_t id) { return c.ReadMeter(id, 30); }},
        {"OutputOfOneChannel", 1, attachWith(kIn, with(kOut, [](auto& f) { f.channels = 1; }), 64)},
        {"MonoFloatInput", 0, attachWith(mono, kOut, 64)},
        {"At96kHz", 0,
         attachWith(with(kIn, [](auto& f) { f.rate = 96000.0f; }),
                    with(kOut, [](auto& f) { f.rate = 96000.0f; }), 64)},
        {"ProcessAt88200Hz", 0,
         [=](KzSPClient& c, std::uint32_t id) {
             const KzSPReply attach =
                 attachWith(with(kIn, [](auto& f) { f.rate = 88200.0f; }),
                            with(kOut, [](auto& f) { f.rate = 88200.0f; }), 64)(c, id);
             // Processing is only tried once the attach succeeded; otherwise the attach's failing
             // reply is what the row checks.
             return attach.Status() != 0 ? attach : c.Process(id, 64);
         }},
        {"InputAndOutputRatesDiffer", 1,
         attachWith(with(kIn, [](auto& f) { f.rate = 96000.0f; }), kOut, 64)},
        {"RateBelowZero", 1,
         attachWith(with(kIn, [](auto& f) { f.rate = -48000.0f; }),
                    with(kOut, [](auto& f) { f.rate = -48000.0f; }), 64)},
        {"InputFrameSmallerThanItsSamples", 1,
         attachWith(with(kIn, [](auto& f) { f.bytesPerFrame = 5; }), kOut, 64)},
        {"OutputFrameSmallerThanAFloat", 1,
         attachWith(kIn,
                    with(kOut,
                         [](auto& f) {
                             f.sampleKind = KZ_SAMPLE_PCM;
                             f.bits = 16;
                             f.bytesPerFrame = 3;
                         }),
                    64)},
        {"FrameBytesThatWouldOverflow", 1,
         attachWith(with(kIn, [](auto& f) { f.bytesPerFrame = 0x80000000u; }), kOut, 0x2000)},
        {"NoFrames", 1, attachWith(kIn, kOut, 0)},
        {"MoreFramesThanTheLimit", 1, attachWith(kIn, kOut, KZ_SPSESSION_MAX_FRAMES + 1)},
        {"ProcessMoreThanAttached", 1,
         [](KzSPClient& c, std::uint32_t id) {
             // The attach's reply is ignored; 65 frames is one more than the 64 attached.
             c.Attach(id, kIn, kOut, 64);
             return c.Process(id, 65);
         }},
        {"ProcessAfterDetachDoesNothing", 0,
         [](KzSPClient& c, std::uint32_t id) {
             c.Attach(id, kIn, kOut, 64);
             // After the detach no buffers are left, so processing succeeds without doing
             // anything.
             c.Command(id, KZ_SPCMD_DETACH);
             return c.Process(id, 64);
         }},
        {"RequestOfTheOtherWordSize", 1,
         [](KzSPClient& c, std::uint32_t id) {
             KzSPCall call;
             call.op = KZ_SPSESSION_COMMAND;
             call.sessionId = id;
             call.subCommand = KZ_SPCMD_VERSION;
             // The call is encoded in the layout of the other word size, which the server refuses
             // for this program.
             return c.Service(call.Bytes(!c.Is32()));
         }},
    };
    for (const EdgeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets a new session and destroys it at the end, so one row's attach or detach
        // cannot affect the next.
        const std::uint32_t id = client_.Create();
        ASSERT_NE(id, 0u);
        const KzSPReply reply = row.send(client_, id);
        EXPECT_EQ(reply.Status(), row.status);
        // Only the head and what a request wrote into the data area are claimed.
        EXPECT_LE(reply.replyBytes, reply.DataOffset() + KZ_SPSESSION_BUFFERS * 8u);
        EXPECT_EQ(client_.Op(KZ_SPSESSION_DESTROY, id).Status(), 0);
    }
    EXPECT_EQ(KzMmViewsOfProcess(&app_), 0u);
}

TEST_P(SPSessionWordSizeTest, RepliesCarryWhatEachRequestAnswers) {
    const std::uint32_t first = client_.Create();
    const std::uint32_t second = client_.Create();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(client_.Op(KZ_SPSESSION_DESTROY, second).Status(), 0);
    EXPECT_EQ(client_.Op(KZ_SPSESSION_DESTROY, second).Status(), 1);
    // After ids 1 and 2, destroying 2 and creating again gives 3; a second destroy of 2 already
    // failed with status 1.
    EXPECT_EQ(client_.Create(), 3u);  // ids are not reused

    const KzSPReply version = client_.Command(first, KZ_SPCMD_VERSION);
    EXPECT_EQ(version.Value(), 0x0270006Bu);
    // The version comes back in the head's value word, with nothing claimed in the data area.
    EXPECT_EQ(version.replyBytes, version.DataOffset());

    const KzSPReply meter = client_.ReadMeter(first, 0);
    ASSERT_EQ(meter.Status(), 0);
    // Before any processing meter 0 reads a zero word followed by a level of -300 dB, 8 data bytes
    // in all.
    EXPECT_EQ(meter.Get<std::uint32_t>(meter.DataOffset()), 0u);
    EXPECT_EQ(meter.Get<float>(meter.DataOffset() + 4), -300.0f);
    EXPECT_EQ(meter.replyBytes, meter.DataOffset() + 8);

    // A request of the wrong length gets a failure status and claims only the head.
    std::vector<std::uint8_t> shortRequest(Is32() ? 83 : 84, 0);
    const KzSPReply wrong = client_.Service(shortRequest);
    EXPECT_EQ(wrong.Status(), 1);
    EXPECT_EQ(wrong.replyBytes, wrong.DataOffset());
    // The value keeps the pattern the reply started with, showing the server wrote nothing there.
    EXPECT_EQ(wrong.Value(), 0xEEEEEEEEu);

    // Lists: the answer of the last message; a count past the bytes sent answers 2; an unknown
    // session gets status 1 and an untouched value.
    const std::uint32_t version0 = KzMakeMessageWord(KZ_ENGINE_CLASS_ENGINE, 0, 0);
    // A count of 1 matches the single message sent; the count of 1000 below runs past the bytes
    // sent and answers 2.
    const KzSPReply list = client_.SendList(first, {{version0, 0}}, 1);
    EXPECT_EQ(list.Status(), 0);
    EXPECT_EQ(list.replyBytes, list.DataOffset());
    const KzSPReply overlong = client_.SendList(first, {{version0, 0}}, 1000);
    EXPECT_EQ(overlong.Status(), 0);
    EXPECT_EQ(overlong.Value(), 2u);
    const KzSPReply unknown = client_.SendList(99, {}, 0);
    EXPECT_EQ(unknown.Status(), 1);
    EXPECT_EQ(unknown.Value(), 0xEEEEEEEEu);

    // Id 0 with DESTROY_ALL ends every remaining session of this program, here ids 1 and 3.
    EXPECT_EQ(client_.Op(KZ_SPSESSION_DESTROY_ALL, 0).Status(), 0);
    EXPECT_EQ(server_->SessionCount(), 0u);
}

TEST_P(SPSessionWordSizeTest, MetersChangeOnlyAfterProcessing) {
    const std::uint32_t id = client_.Create();
    const KzSPReply attach = client_.Attach(id, kIn, kOut, kFrames);
    ASSERT_EQ(attach.Status(), 0);
    for (const auto& [word, value] : kRunGraph) {
        client_.Message(id, word, value);
    }
    const std::vector<std::uint8_t> tone = TestTone(kFrames);
    std::memcpy(Buffers(attach)[0], tone.data(), tone.size());
    ASSERT_EQ(client_.Process(id, kFrames).Status(), 0);
    // Some meter saw the tone.
    auto level = [&](std::uint32_t index) {
        const KzSPReply read = client_.ReadMeter(id, index);
        EXPECT_EQ(read.Status(), 0);
        return read.Get<float>(read.DataOffset() + 4);
    };
    // The meter count serves as "none found"; the loop stops at the first meter above the -300 dB
    // floor.
    std::uint32_t lit = KZ_SPSESSION_METERS;
    for (std::uint32_t i = 0; i < KZ_SPSESSION_METERS && lit == KZ_SPSESSION_METERS; ++i) {
        lit = level(i) > -300.0f ? i : lit;
    }
    ASSERT_LT(lit, KZ_SPSESSION_METERS);
    const float db = level(lit);
    // Silencing the input without processing must leave the reading unchanged, since meters
    // refresh only on processing.
    std::memset(Buffers(attach)[0], 0, tone.size());
    EXPECT_EQ(level(lit), db);  // no processing since: no refresh
    EXPECT_EQ(client_.Command(id, KZ_SPCMD_CLEAR_METERS).Status(), 0);
    EXPECT_EQ(level(lit), -300.0f);
}

TEST_P(SPSessionWordSizeTest, AFailedReattachLeavesTheSessionDetached) {
    const std::uint32_t id = client_.Create();
    ASSERT_EQ(client_.Attach(id, kIn, kOut, kFrames).Status(), 0);
    EXPECT_EQ(KzMmViewsOfProcess(&app_), KZ_SPSESSION_BUFFERS);
    KzSPSessionFormat bad = kOut;
    bad.layout = KZ_LAYOUT_LEFT_ONLY;  // the engine refuses this output
    EXPECT_EQ(client_.Attach(id, kIn, bad, kFrames).Status(), 1);
    // The refused attach still dropped the previous attach's thirteen views.
    EXPECT_EQ(KzMmViewsOfProcess(&app_), 0u);  // the old buffers are gone with the attach
    // FindSession is called in the owner's process context; the node it returns stays held until
    // Release.
    KzProcessScope scope(&app_);
    KzSPSessionNode* node = server_->FindSession(id);
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->session->attached());
    server_->Release(node);
    EXPECT_EQ(client_.Process(id, kFrames).Status(), 0);  // nothing to process into
}

TEST_P(SPSessionWordSizeTest, FloatInputThatIsNotFiniteEntersAsSilence) {
    const KzSPSessionFormat floatIn{48000.0f, 2, 32, 8, KZ_LAYOUT_ALL, KZ_SAMPLE_FLOAT, 0};
    const std::uint32_t id = client_.Create();
    const KzSPReply attach = client_.Attach(id, floatIn, kOut, 256);
    ASSERT_EQ(attach.Status(), 0);
    auto* input = reinterpret_cast<float*>(Buffers(attach)[0]);
    for (std::uint32_t i = 0; i < 512; ++i) {
        // 512 floats are 256 stereo frames; since 3 does not divide 2, i % 3 cycles NaN, infinity
        // and 1e30 through both channels.
        input[i] = i % 3 == 0 ? NAN : (i % 3 == 1 ? INFINITY : 1e30f);
    }
    ASSERT_EQ(client_.Process(id, 256).Status(), 0);
    for (std::uint32_t b : {1u, 2u, 3u, 4u, 9u, 10u, 11u, 12u}) {
        const auto* tap = reinterpret_cast<const float*>(Buffers(attach)[b]);
        for (std::uint32_t i = 0; i < 256; ++i) {
            ASSERT_TRUE(std::isfinite(tap[i])) << "buffer " << b << " frame " << i;
        }
    }
}

TEST_P(SPSessionWordSizeTest, SessionsAreBoundedInNumber) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < KZ_SPSESSION_MAX_PER_PROCESS; ++i) {
        ids.push_back(client_.Create());
        ASSERT_NE(ids.back(), 0u);
    }
    // Create answers 0 as its failure once the process holds the maximum; destroying one makes
    // room for another.
    EXPECT_EQ(client_.Create(), 0u);  // the process has its most
    EXPECT_EQ(server_->SessionCount(), KZ_SPSESSION_MAX_PER_PROCESS);
    EXPECT_EQ(client_.Op(KZ_SPSESSION_DESTROY, ids[0]).Status(), 0);
    EXPECT_NE(client_.Create(), 0u);
}

TEST_P(SPSessionWordSizeTest, CreationAndAttachWithoutMemoryLeaveNothingBehind) {
    // Each pass makes a different allocation fail, counting from the first; the attach is skipped
    // when creation failed, and either all thirteen views or none must remain.
    for (ULONG failing = 1; failing <= 40; ++failing) {
        SCOPED_TRACE(failing);
        KzPoolFailNthAllocation(failing);
        const std::uint32_t id = client_.Create();
        const std::int32_t attached = id != 0 ? client_.Attach(id, kIn, kOut, 64).Status() : 1;
        KzPoolFailNthAllocation(0);
        if (id != 0) {
            EXPECT_EQ(KzMmViewsOfProcess(&app_), attached == 0 ? KZ_SPSESSION_BUFFERS : 0u);
            EXPECT_EQ(client_.Op(KZ_SPSESSION_DESTROY, id).Status(), 0);
        }
        EXPECT_EQ(server_->SessionCount(), 0u);
    }
}

// Runs every TEST_P twice, once as a 32-bit and once as a 64-bit program.
INSTANTIATE_TEST_SUITE_P(WordSizes, SPSessionWordSizeTest, ::testing::Values(32u, 64u),
                         WordSizeName);

TEST_F(SPSessionTest, AnotherProcessCannotUseASessionAndItsOwnersExitEndsIt) {
    // Held by pointer so that its exit can be played out with reset below.
    auto owner = std::make_unique<KzProcess>(u"owner.exe", 64);
    KzProcess other(u"other.exe", 32);
    KzSPClient mine(owner.get(), server_.get());
    KzSPClient theirs(&other, server_.get());
    const std::uint32_t id = mine.Create();
    ASSERT_EQ(mine.Attach(id, kIn, kOut, kFrames).Status(), 0);

    // Every request naming another process's session fails with status 1, destroy included.
    EXPECT_EQ(theirs.Op(KZ_SPSESSION_QUERY_READY, id).Status(), 1);
    EXPECT_EQ(theirs.Attach(id, kIn, kOut, kFrames).Status(), 1);
    EXPECT_EQ(theirs.Process(id, kFrames).Status(), 1);
    EXPECT_EQ(theirs.Command(id, KZ_SPCMD_DETACH).Status(), 1);
    EXPECT_EQ(theirs.SendList(id, {}, 0).Status(), 1);
    EXPECT_EQ(theirs.Op(KZ_SPSESSION_DESTROY, id).Status(), 1);
    // DESTROY_ALL only reaches the caller's own sessions, so it succeeds and leaves the owner's
    // session alive.
    EXPECT_EQ(theirs.Op(KZ_SPSESSION_DESTROY_ALL, 0).Status(), 0);  // its own: none
    EXPECT_EQ(server_->SessionCount(), 1u);
    EXPECT_EQ(KzMmViewsOfProcess(owner.get()), KZ_SPSESSION_BUFFERS);
    EXPECT_EQ(mine.Op(KZ_SPSESSION_QUERY_READY, id).Status(), 0);

    owner.reset();  // the exit destroys its sessions before its address space goes
    EXPECT_EQ(server_->SessionCount(), 0u);
}

TEST_F(SPSessionTest, TheDriverEndsSessionsInTheirOwnersProcess) {
    KzProcess a(u"a.exe", 32);
    KzProcess b(u"b.exe", 64);
    KzSPClient clientA(&a, server_.get());
    KzSPClient clientB(&b, server_.get());
    ASSERT_EQ(clientA.Attach(clientA.Create(), kIn, kOut, 64).Status(), 0);
    ASSERT_EQ(clientB.Attach(clientB.Create(), kIn, kOut, 64).Status(), 0);
    server_->Shutdown();  // from a system thread: no new sessions
    EXPECT_EQ(clientA.Create(), 0u);
    // Ends the sessions of both processes, so no mapped view is left anywhere.
    server_->DestroyAll();
    EXPECT_EQ(KzMmLiveViewCount(), 0u);
}

// Two threads process their sessions while a third thread destroys one of them as soon as both
// are at work: the thread that still holds the destroyed session finishes on it harmlessly (the
// record lives until it lets go), then stops finding it; the other goes on.
TEST_F(SPSessionTest, ProcessingOnTwoThreadsWhileAThirdDestroys) {
    KzProcess app(u"app.exe", 64);
    KzSPClient client(&app, server_.get());
    const std::uint32_t ids[2] = {client.Create(), client.Create()};
    for (std::uint32_t id : ids) {
        ASSERT_EQ(client.Attach(id, kIn, kOut, 128).Status(), 0);
    }
    // Notification events stay signaled once set, so a late waiter still sees them.
    KernelEvent processed[2] = {{NotificationEvent, FALSE}, {NotificationEvent, FALSE}};
    KernelEvent destroyed(NotificationEvent, FALSE);
    std::uint32_t calls[2] = {};
    auto worker = [&](int k) {
        KzProcessScope scope(&app);
        for (;;) {
            KzSPSessionNode* node = server_->FindSession(ids[k]);
            if (node == nullptr) {
                return;
            }
            processed[k].Set();
            // Holding the session, give the turn to the other threads (the destroyer may end
            // this very session now).
            destroyed.WaitMs(1);
            node->session->Process(128);
            const KzEngineMessage message{KzMakeMessageWord(KZ_ENGINE_CLASS_ENGINE, 0, 0), 0, 0, 0};
            // A list of zero messages, exercising the message path alongside processing.
            node->session->SendMessageList(&message, 0, false);
            server_->Release(node);
            ++calls[k];
            // The second worker stops only after the destroy and more than 50 rounds, showing it
            // kept going; the first stops when FindSession no longer finds its session.
            if (k == 1 && destroyed.IsSignaled() && calls[k] > 50) {
                return;
            }
        }
    };
    KzMachineThread first("session 1", [&] { worker(0); });
    KzMachineThread second("session 2", [&] { worker(1); });
    KzMachineThread destroyer("destroyer", [&] {
        KzProcessScope scope(&app);
        ASSERT_EQ(processed[0].WaitMs(30000), STATUS_SUCCESS);
        ASSERT_EQ(processed[1].WaitMs(30000), STATUS_SUCCESS);
        // A result of 0 means the destroy succeeded even though a worker may still hold the
        // session.
        EXPECT_EQ(server_->DestroySession(ids[0]), 0u);
        destroyed.Set();
    });
    destroyer.Join();
    first.Join();
    second.Join();
    EXPECT_GT(calls[0], 0u);
    EXPECT_GT(calls[1], 50u);
    // Only the second session remains, and it still processes from the test thread.
    EXPECT_EQ(server_->SessionCount(), 1u);
    EXPECT_EQ(client.Process(ids[1], 128).Status(), 0);
    server_->DestroyAll();
}

}  // namespace

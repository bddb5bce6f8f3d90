// The tone engine: bus set, configuration, gain stages, processing in blocks, meters and the
// engine-level messages, driven with the tests' probe variant.
#include "kernel/engine/tone_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kernel/engine/tests/support/probe_variant.h"

namespace {

// The offset the tests expect on smoother targets: a mute targets kK rather than zero, and unity
// targets 1 + kK (see GainStageSetters).
constexpr float kK = 1e-15f;

// Packed 24-bit PCM stereo at `rate`; the 6 matches the six bytes per frame that RunSplit expects
// the source pointer to advance.
KzEngineFormat Stereo24(float rate) {
    return KzEngineFormat{rate, 2, 24, 6, 1, KZ_SAMPLE_PCM, 0};
}
// The float counterpart, with eight bytes per interleaved stereo frame.
KzEngineFormat StereoFloat(float rate) {
    return KzEngineFormat{rate, 2, 32, 8, 1, KZ_SAMPLE_FLOAT, 0};
}

// Interleaved packed 24-bit stereo frames.
std::vector<std::uint8_t> Pcm24(const std::vector<std::int32_t>& left,
                                const std::vector<std::int32_t>& right) {
    // Little-endian: each sample writes its low, middle and high byte, left before right, so a
    // frame takes 6 bytes. Bits above 24 are dropped, and a negative value keeps its two's
    // complement low bytes (-0x800000 gives 00 00 80). `right` must be at least as long as `left`.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < left.size(); ++i) {
        for (std::int32_t v : {left[i], right[i]}) {
            bytes.push_back(static_cast<std::uint8_t>(v));
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
            bytes.push_back(static_cast<std::uint8_t>(v >> 16));
        }
    }
    return bytes;
}

// Records the lock callbacks the engine makes; lastFlag starts at 99 so a test can tell whether a
// lock call set it.
struct LockLog {
    int locks = 0;
    int unlocks = 0;
    std::uint32_t lastFlag = 99;
};
void LogLock(std::uint32_t flag, void* user) {
    auto* log = static_cast<LockLog*>(user);
    ++log->locks;
    log->lastFlag = flag;
}
void LogUnlock(void* user) {
    ++static_cast<LockLog*>(user)->unlocks;
}

// Builds an engine-level message (class 0) with the id and target packed into the word and the
// value in the third field, and returns the engine's answer.
std::uint32_t Send(KzToneEngine& e, std::uint32_t id, std::uint32_t target, std::uint32_t value) {
    const KzEngineMessage m{KzMakeMessageWord(0, id, target), 0, value, 0};
    return e.HandleMessage(&m);
}
// Floats travel as their bit pattern, so NaN, infinity and denormals reach the engine unchanged.
std::uint32_t SendF(KzToneEngine& e, std::uint32_t id, std::uint32_t target, float value) {
    return Send(e, id, target, KzBitsFromFloat(value));
}

// Every fixture test starts with the probe catalog's two-channel variant active at 48 kHz, with
// 24-bit input and output, and the lock callbacks counting into `log`.
class ToneEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The callbacks are set before Configure, so the log is in place for every later call.
        engine.SetCallbacks(LogLock, LogUnlock, &log);
        const KzEngineFormat f = Stereo24(48000.0f);
        ASSERT_EQ(engine.Configure(KZ_VARIANT_TWO_CHANNEL_T5, &f, &f), 0u);
    }
    // Valid only while the active variant comes from the probe catalog, because the cast is not
    // checked.
    KzProbeVariant& probe() { return *static_cast<KzProbeVariant*>(engine.activeVariant()); }

    LockLog log;
    // The engine builds its variants through the probe catalog, whose probe keeps the counters and
    // flags these tests read and set.
    KzToneEngine engine{&KzProbeCatalog()};
};

// ---- bus set ----

// The bus table by number, as every program that sends bus ids knows it: the one place that
// states the numbers rather than the names of engine_ids.h, so it also pins those.
TEST(EngineBusSet, IdTableRoutingsAndClearing) {
    KzEngineBusSet buses;
    struct Row {
        std::uint32_t buffer;
        std::vector<std::uint32_t> ids;
    };
    // Each row pairs a buffer index with the bus ids that must resolve to it. Ids in one list are
    // aliases of a single buffer; for example, 3, 39 and 43 all reach buffer 0 under the default
    // routing.
    const Row rows[] = {
        {0, {3, 39, 43}},   {1, {10, 40}}, {2, {11, 41}},  {3, {29}},  {4, {30}},
        {5, {31}},          {6, {35}},     {7, {36}},      {8, {37}},  {9, {38}},
        {11, {4, 48}},      {12, {5}},     {13, {6}},      {14, {7}},  {15, {8, 46}},
        {16, {34}},         {17, {9}},     {18, {16, 18}}, {26, {19}}, {34, {12, 44}},
        {35, {13, 45}},     {36, {32}},    {37, {33}},     {38, {14}}, {39, {15}},
        {40, {17, 42, 47}}, {41, {1}},     {42, {2}},
    };
    for (const Row& r : rows) {
        for (std::uint32_t id : r.ids) {
            EXPECT_EQ(buses.Bus(id), buses.Buffer(r.buffer)) << "bus " << id;
        }
    }
    // Ids outside the table resolve to null rather than to a buffer. This covers the gaps 0, 20,
    // 21, 24 and 28 as well as ids past 48.
    for (std::uint32_t id : {0u, 20u, 21u, 24u, 28u, 49u, 50u, 0xFFFFu}) {
        EXPECT_EQ(buses.Bus(id), nullptr) << "bus " << id;
    }
    // Buffer index 43 yields null, so buffer numbers are bounded as well as bus ids.
    EXPECT_EQ(buses.Buffer(43), nullptr);

    // Every buffer starts at zero.
    for (std::uint32_t b = 0; b < KZ_BUS_BUFFER_COUNT; ++b) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_EQ(buses.Buffer(b)[i], 0.0f) << b;
        }
    }

    // Channel B moves some aliased ids to other buffers: 39 and 43 now reach the same buffer as
    // 29, and 46 the same as 34. Ids 42, 47 and 48 keep their targets.
    buses.SelectChannelB();
    const std::pair<std::uint32_t, std::uint32_t> routingB[] = {
        {39, 29}, {43, 29}, {40, 30}, {41, 31}, {42, 17},
        {47, 17}, {44, 32}, {45, 33}, {46, 34}, {48, 4}};
    for (auto [id, same] : routingB) {
        EXPECT_EQ(buses.Bus(id), buses.Bus(same)) << "B: bus " << id;
    }
    // Switching back restores the default routing listed in the table above.
    buses.SelectChannelA();
    const std::pair<std::uint32_t, std::uint32_t> routingA[] = {
        {39, 3},  {43, 3},  {40, 10}, {41, 11}, {42, 17},
        {47, 17}, {44, 12}, {45, 13}, {46, 8},  {48, 4}};
    for (auto [id, same] : routingA) {
        EXPECT_EQ(buses.Bus(id), buses.Bus(same)) << "A: bus " << id;
    }

    // Clear zeroes buffers 0-5, 11-14 and 40 only; ClearAll every one.
    for (std::uint32_t b = 0; b < KZ_BUS_BUFFER_COUNT; ++b) {
        // Marking sample 5 of every buffer shows which buffers each clear touches.
        buses.Buffer(b)[5] = 1.0f;
    }
    buses.Clear();
    for (std::uint32_t b = 0; b < KZ_BUS_BUFFER_COUNT; ++b) {
        // Buffers 6 to 10, 15 to 39 and those past 40 must keep their mark after Clear.
        const bool cleared = b <= 5 || (b >= 11 && b <= 14) || b == 40;
        EXPECT_EQ(buses.Buffer(b)[5], cleared ? 0.0f : 1.0f) << b;
    }
    buses.ClearAll();
    for (std::uint32_t b = 0; b < KZ_BUS_BUFFER_COUNT; ++b) {
        EXPECT_EQ(buses.Buffer(b)[5], 0.0f) << b;
    }
}

// ---- configuration ----

// Each tap number reaches its own pointer of the record, in the order the transfer sets' channel
// maps fill them, and nothing else of the record.
TEST(EngineIo, TapNumbersReachTheTapPointersInOrder) {
    KzEngineIo io;
    float buffers[KzEngineIo::kTapCount] = {};
    for (std::uint32_t t = 0; t < KzEngineIo::kTapCount; ++t) {
        // Tap(t) returns a reference, so assigning through it writes the member named for t.
        io.Tap(t) = &buffers[t];
    }
    float* const members[] = {io.tap0, io.tap1, io.tap2, io.tap3,
                              io.tap4, io.tap5, io.tap6, io.tap7};
    for (std::uint32_t t = 0; t < KzEngineIo::kTapCount; ++t) {
        EXPECT_EQ(members[t], &buffers[t]) << "tap " << t;
    }
    // Filling the taps leaves the other pointers of the record at their null start.
    EXPECT_EQ(io.source, nullptr);
    EXPECT_EQ(io.capture, nullptr);
    EXPECT_EQ(io.secondSource, nullptr);
}

TEST(ToneEngine, ConstructionAndConfigurationFailures) {
    KzToneEngine engine(&KzProbeCatalog());
    // The version word is fixed, and the rate defaults to 44100 with its matching inverse until a
    // format is configured.
    EXPECT_EQ(engine.versionWord(), 0x0270006Bu);
    EXPECT_EQ(engine.context().rate, 44100.0f);
    EXPECT_EQ(engine.context().invRate, 1.0f / 44100.0f);
    EXPECT_EQ(engine.activeVariant(), nullptr);
    // Gain stages exist only after a successful Configure.
    for (std::uint32_t i = 0; i < KZ_GAIN_STAGE_COUNT; ++i) {
        EXPECT_EQ(engine.stage(i), nullptr);
    }

    const KzEngineFormat in48 = Stereo24(48000.0f);
    const KzEngineFormat out44 = Stereo24(44100.0f);
    // Configure refuses formats whose rates differ and leaves no variant active.
    EXPECT_EQ(engine.Configure(KZ_VARIANT_TWO_CHANNEL_T5, &in48, &out44), 1u);  // rates differ
    EXPECT_EQ(engine.activeVariant(), nullptr);

    KzEngineFormat mono = in48;
    mono.channels = 1;
    KzEngineFormat pcm32 = in48;
    pcm32.bits = 32;
    KzEngineFormat layout5 = in48;
    layout5.layout = 5;
    // SetFormats refuses each of these: a mono output, 32-bit PCM, layout 5 and a null input
    // format.
    EXPECT_EQ(engine.SetFormats(&in48, &mono), 1u);
    EXPECT_EQ(engine.SetFormats(&in48, &pcm32), 1u);
    EXPECT_EQ(engine.SetFormats(&in48, &layout5), 1u);
    EXPECT_EQ(engine.SetFormats(nullptr, &in48), 1u);

    // Rates that are not finite and positive are refused and change nothing, converter included.
    ASSERT_EQ(engine.SetFormats(&in48, &in48), 0u);
    for (float bad :
         {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 0.0f,
          -48000.0f, KzFloatFromBits(1)}) {
        KzEngineFormat f = StereoFloat(bad);
        EXPECT_EQ(engine.SetFormats(&f, &f), 1u) << bad;
        EXPECT_EQ(engine.SetSampleRate(bad), 1u) << bad;
        EXPECT_EQ(engine.context().rate, 48000.0f);
        // The converter keeps the PCM kind from the accepted format, even though each refused
        // format was float.
        EXPECT_EQ(engine.conversion().format().sampleKind, KZ_SAMPLE_PCM);
    }
    EXPECT_EQ(
        SendF(engine, KZ_ENGINE_MSG_SET_SAMPLE_RATE, 0, std::numeric_limits<float>::infinity()),
        1u);

    // A float output is accepted; a type the catalog cannot build answers 1.
    const KzEngineFormat fl = StereoFloat(48000.0f);
    // The catalog cannot create the T4 type, so this call answers 1 even though the float formats
    // are acceptable. The T5 call with the same formats then succeeds.
    EXPECT_EQ(engine.Configure(KZ_VARIANT_TUNER_T4, &fl, &fl), 1u);
    EXPECT_EQ(engine.activeVariant(), nullptr);
    EXPECT_EQ(engine.Configure(KZ_VARIANT_TWO_CHANNEL_T5, &fl, &fl), 0u);
    EXPECT_NE(engine.activeVariant(), nullptr);
    EXPECT_EQ(engine.context().invRate, 1.0f / 48000.0f);
}

TEST_F(ToneEngineTest, StagesAfterConfigureAndTheirGlide) {
    KzGainStageBlock* stages[KZ_GAIN_STAGE_COUNT];
    for (std::uint32_t i = 0; i < KZ_GAIN_STAGE_COUNT; ++i) {
        stages[i] = engine.stage(i);
        ASSERT_NE(stages[i], nullptr);
    }
    // After Configure the input stage and output stages 2 and 3 are unmuted, while output stages 0
    // and 1 start muted. RunSplit unmutes 0 and 1 by message before processing.
    EXPECT_EQ(stages[KZ_STAGE_INPUT]->mute, 0);
    EXPECT_EQ(stages[KZ_STAGE_OUTPUT0 + 0]->mute, 1);
    EXPECT_EQ(stages[KZ_STAGE_OUTPUT0 + 1]->mute, 1);
    EXPECT_EQ(stages[KZ_STAGE_OUTPUT0 + 2]->mute, 0);
    EXPECT_EQ(stages[KZ_STAGE_OUTPUT0 + 3]->mute, 0);
    // 0x80000000 is the word both level readers give while nothing has been metered.
    EXPECT_EQ(engine.inputLevelWord(), 0x80000000u);
    EXPECT_EQ(engine.outputLevelWord(), 0x80000000u);

    // Output stage 2 (buses 35/36) fades in from silence to unity: out = 1 - c^(i+1) for a
    // constant input of 1, with c = exp(-4 / (0.003 fs)).
    float* left = engine.buses().Bus(KZ_BUS_STAGE2_LEFT);
    float* right = engine.buses().Bus(KZ_BUS_STAGE2_RIGHT);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        left[i] = 1.0f;
        right[i] = 1.0f;
    }
    stages[KZ_STAGE_OUTPUT0 + 2]->Process(KZ_BLOCK_FRAMES);
    // The smoother pole is exp(-4/144) ≈ 0.9726 at 48 kHz. Frame 0 therefore comes out at about
    // 0.027 and frame 127 at about 1 - 0.0286 ≈ 0.971.
    const double c = std::exp(-4.0 / (0.003 * 48000.0));
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        const double expected = 1.0 - std::pow(c, i + 1.0);
        ASSERT_NEAR(left[i], expected, 2e-6) << i;
        // Both channels must glide identically, sample for sample.
        ASSERT_EQ(left[i], right[i]) << i;
    }
    // Output stage 0 (buses 10/11) is muted: only anti-denormal dust passes.
    float* out0 = engine.buses().Bus(KZ_BUS_STAGE0_LEFT);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        out0[i] = 1.0f;
    }
    stages[KZ_STAGE_OUTPUT0]->Process(KZ_BLOCK_FRAMES);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        // The 1e-14 bound admits that dust but no trace of the 1.0 input.
        ASSERT_LT(std::fabs(out0[i]), 1e-14f);
    }
}

TEST_F(ToneEngineTest, GainStageSetters) {
    KzGainStageBlock& s = *engine.stage(KZ_STAGE_OUTPUT0 + 2);
    // 1.5 and NaN are refused. At -0.5 the left keeps unity and the right drops to 1 - 0.5 = 0.5,
    // each target carrying the kK offset.
    EXPECT_EQ(s.SetBalance(1.5f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(s.SetBalance(std::numeric_limits<float>::quiet_NaN()), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(s.SetBalance(-0.5f), KZ_ENGINE_OK);
    EXPECT_EQ(s.leftSmoother.target, 1.0f + kK);
    EXPECT_EQ(s.rightSmoother.target, 0.5f + kK);  // right at half gain

    EXPECT_EQ(s.SetGain(-6.0f), KZ_ENGINE_OK);
    // -6 dB gives a linear 10^(-0.3) ≈ 0.501, and inverting flips only the sign of the stored
    // linear gain.
    EXPECT_EQ(s.gain, std::pow(10.0f, -6.0f / 20.0f));
    EXPECT_EQ(s.SetInvert(1), KZ_ENGINE_OK);
    EXPECT_EQ(s.gain, -static_cast<float>(std::pow(10.0, -6.0 / 20.0)));
    EXPECT_EQ(s.SetMute(1), KZ_ENGINE_OK);
    // Mute zeroes the linear gain and sends both smoothers toward kK, the silent target.
    EXPECT_EQ(s.gain, 0.0f);
    EXPECT_EQ(s.leftSmoother.target, kK);
    EXPECT_EQ(s.rightSmoother.target, kK);
    // While muted the gain in dB is only stored; unmuting glides to it.
    EXPECT_EQ(s.SetGain(0.0f), KZ_ENGINE_OK);
    EXPECT_EQ(s.gain, 0.0f);
    EXPECT_EQ(s.SetMute(0), KZ_ENGINE_OK);
    // Unmuting recomputes the linear gain from the stored 0 dB, still inverted, so the result is
    // -1.
    EXPECT_EQ(s.gain, -1.0f);
    // A gain whose linear value is not finite is refused.
    EXPECT_EQ(s.SetGain(1000.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(s.gainDb, 0.0f);

    // Mono: both outputs carry the mean of both inputs.
    s.SetInvert(0);
    s.SetBalance(0.0f);
    s.SetMono(true);
    // Presetting the smoother states to their unity target lets this single frame run at full gain
    // instead of gliding.
    s.leftSmoother.state = 1.0f + kK;
    s.rightSmoother.state = 1.0f + kK;
    float* l = engine.buses().Bus(KZ_BUS_STAGE2_LEFT);
    float* r = engine.buses().Bus(KZ_BUS_STAGE2_RIGHT);
    l[0] = 1.0f;
    r[0] = 0.0f;
    // The inputs 1 and 0 average to 0.5 on both sides.
    s.Process(1);
    EXPECT_NEAR(l[0], 0.5f, 1e-6);
    EXPECT_NEAR(r[0], 0.5f, 1e-6);

    // Sanitize replaces the stage's bad values.
    s.gainDb = std::numeric_limits<float>::quiet_NaN();
    s.leftSmoother.state = std::numeric_limits<float>::infinity();
    // Two values were bad, the NaN dB and the infinite smoother state, so Sanitize returns 2 and
    // resets gainDb to 0.
    EXPECT_EQ(s.Sanitize(), 2u);
    EXPECT_EQ(s.gainDb, 0.0f);
}

// ---- processing ----

std::vector<std::uint8_t> TestInput(std::uint32_t frames) {
    std::vector<std::int32_t> l(frames);
    std::vector<std::int32_t> r(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Left is a sine of amplitude 4,000,000, about half of the 8,388,608 full scale. Right is
        // a ramp from -3,000,000 rising 20,000 per frame, ending at 2,980,000 at frame 299, still
        // in range.
        l[i] = static_cast<std::int32_t>(std::lround(std::sin(i * 0.05) * 4000000.0));
        r[i] = static_cast<std::int32_t>(i * 20000) - 3000000;
    }
    return Pcm24(l, r);
}

// Processes `frames` of input with the calls split at `cuts`; returns the eight taps.
std::vector<std::vector<float>> RunSplit(const std::vector<std::uint32_t>& cuts,
                                         std::uint32_t frames, std::uint32_t* largestBlock) {
    // Each run uses a fresh engine, so no state carries over between the whole and split runs.
    KzToneEngine engine(&KzProbeCatalog());
    const KzEngineFormat f = Stereo24(48000.0f);
    EXPECT_EQ(engine.Configure(KZ_VARIANT_TWO_CHANNEL_T5, &f, &f), 0u);
    // Unmutes output stages 0 and 1, which start muted, so their outputs are not silent.
    EXPECT_EQ(Send(engine, KZ_ENGINE_MSG_SET_STAGE_MUTE, 0, 0), 0u);
    EXPECT_EQ(Send(engine, KZ_ENGINE_MSG_SET_STAGE_MUTE, 1, 0), 0u);
    const std::vector<std::uint8_t> input = TestInput(frames);
    // Taps are prefilled with -9, so any frame the engine never writes shows up in the comparison.
    std::vector<std::vector<float>> taps(KzEngineIo::kTapCount, std::vector<float>(frames, -9.0f));
    KzEngineIo io;
    io.source = input.data();
    for (std::uint32_t t = 0; t < KzEngineIo::kTapCount; ++t) {
        io.Tap(t) = taps[t].data();
    }
    std::uint32_t done = 0;
    // Cuts are cumulative frame positions, and each call processes the frames since the previous
    // cut. For example, cuts {77, 222} over 300 frames give calls of 77, 145 and 78 frames.
    std::vector<std::uint32_t> ends = cuts;
    ends.push_back(frames);
    for (std::uint32_t end : ends) {
        engine.Process(&io, end - done);
        done = end;
    }
    // Process advances the record's pointers by what it consumed or wrote: six bytes per 24-bit
    // stereo frame on the source, and one float per frame on each tap.
    EXPECT_EQ(io.source, input.data() + frames * 6);  // source advanced past every frame
    EXPECT_EQ(io.tap0, taps[0].data() + frames);
    *largestBlock = static_cast<KzProbeVariant*>(engine.activeVariant())->largestBlock;
    return taps;
}

TEST(ToneEngineProcess, SplitAnywhereGivesTheSameOutput) {
    std::uint32_t largest = 0;
    const auto whole = RunSplit({}, 300, &largest);
    EXPECT_EQ(largest, 128u);  // 300 frames run as 128 + 128 + 44
    // The signal reached every tap (stage 1 runs once a variant was selected).
    for (std::uint32_t t = 0; t < KzEngineIo::kTapCount; ++t) {
        // Frame 299 is the last, so a clearly nonzero value there shows the signal reached the end
        // of every tap.
        EXPECT_GT(std::fabs(whole[t][299]), 1e-3f) << t;
    }
    const std::vector<std::vector<std::uint32_t>> splits = {
        {128, 256}, {1}, {77, 222}, {127, 129, 299}, {44, 172}, {100, 101, 102, 250}};
    for (const auto& cuts : splits) {
        std::uint32_t unused = 0;
        const auto split = RunSplit(cuts, 300, &unused);
        for (std::uint32_t t = 0; t < KzEngineIo::kTapCount; ++t) {
            ASSERT_EQ(std::memcmp(split[t].data(), whole[t].data(), 300 * sizeof(float)), 0)
                << "tap " << t << " split at " << cuts[0];
        }
    }
}

TEST_F(ToneEngineTest, InactiveVariantGivesSilenceOnEveryTap) {
    // With the probe reporting itself inactive, Process must write silence instead of running the
    // graph.
    probe().active = false;
    std::vector<std::vector<float>> taps(KzEngineIo::kTapCount, std::vector<float>(200, 7.0f));
    std::vector<float> capture(200, 7.0f);
    const std::vector<std::uint8_t> input = TestInput(200);
    KzEngineIo io;
    io.source = input.data();
    io.capture = capture.data();
    for (std::uint32_t t = 0; t < KzEngineIo::kTapCount; ++t) {
        io.Tap(t) = taps[t].data();
    }
    const int locksBefore = log.locks;
    engine.Process(&io, 150);
    // Exactly one lock is taken per Process call, paired with an unlock, and it carries flag 1.
    EXPECT_EQ(log.locks, locksBefore + 1);
    EXPECT_EQ(log.unlocks, log.locks);
    EXPECT_EQ(log.lastFlag, 1u);
    EXPECT_EQ(io.source, input.data());  // nothing read
    EXPECT_EQ(probe().framesSeen, 0u);
    // Only the 150 frames asked for are zeroed; frames 150 to 199 keep their 7.
    for (std::uint32_t t = 0; t < KzEngineIo::kTapCount; ++t) {
        for (std::uint32_t i = 0; i < 200; ++i) {
            ASSERT_EQ(taps[t][i], i < 150 ? 0.0f : 7.0f) << "tap " << t << " frame " << i;
        }
    }
    for (std::uint32_t i = 0; i < 200; ++i) {
        ASSERT_EQ(capture[i], i < 150 ? 0.0f : 7.0f);
    }
    // A null io record only takes and releases the lock.
    engine.Process(nullptr, 10);
    EXPECT_EQ(log.unlocks, log.locks);

    // An engine with no variant at all behaves the same.
    KzToneEngine bare(&KzProbeCatalog());
    std::vector<float> tap(16, 3.0f);
    KzEngineIo io2;
    io2.tap7 = tap.data();
    bare.Process(&io2, 16);
    for (float s : tap) {
        ASSERT_EQ(s, 0.0f);
    }
}

TEST_F(ToneEngineTest, ActivationZeroesEveryBuffer) {
    for (std::uint32_t b = 0; b < KZ_BUS_BUFFER_COUNT; ++b) {
        engine.buses().Buffer(b)[3] = 5.0f;
    }
    // Selecting a variant clears every buffer, not only the ones that Clear covers.
    ASSERT_EQ(engine.SelectVariant(KZ_VARIANT_SINGLE_CHANNEL_T3), 0u);
    for (std::uint32_t b = 0; b < KZ_BUS_BUFFER_COUNT; ++b) {
        EXPECT_EQ(engine.buses().Buffer(b)[3], 0.0f) << b;
    }
}

TEST_F(ToneEngineTest, SelectVariantCreatesOnceAndResetsEachTime) {
    const std::uint32_t created = KzProbeVariantsCreated();
    KzEngineVariant* five = engine.activeVariant();
    const std::uint32_t resets = probe().resets;
    // Selecting the active type again resets it each time without creating another instance.
    EXPECT_EQ(engine.SelectVariant(KZ_VARIANT_TWO_CHANNEL_T5), 0u);
    EXPECT_EQ(engine.SelectVariant(KZ_VARIANT_TWO_CHANNEL_T5), 0u);
    EXPECT_EQ(engine.activeVariant(), five);
    EXPECT_EQ(KzProbeVariantsCreated(), created);
    EXPECT_EQ(probe().resets, resets + 2);

    // Ids at or past the type count, as well as 13 and 1, answer unknown. None, and a type whose
    // creation fails, answer 1. The active variant stays the same throughout.
    EXPECT_EQ(engine.SelectVariant(KZ_VARIANT_TYPE_COUNT), KZ_ENGINE_ERR_UNKNOWN);
    EXPECT_EQ(engine.SelectVariant(13), KZ_ENGINE_ERR_UNKNOWN);
    EXPECT_EQ(engine.SelectVariant(1), KZ_ENGINE_ERR_UNKNOWN);
    EXPECT_EQ(engine.SelectVariant(KZ_VARIANT_NONE), 1u);
    EXPECT_EQ(engine.SelectVariant(KZ_VARIANT_TUNER_T4), 1u);  // creation fails
    EXPECT_EQ(engine.activeVariant(), five);
    EXPECT_EQ(engine.variantType(), 5u);

    // Another type becomes active; the first one is kept.
    EXPECT_EQ(engine.SelectVariant(KZ_VARIANT_SINGLE_CHANNEL_T3), 0u);
    EXPECT_EQ(engine.variantType(), 3u);
    EXPECT_EQ(engine.variant(5), five);
}

// Processing takes the engine lock for each call: a switch made under the same lock is seen by a
// block either not at all or whole (variant reset, buses cleared).
TEST_F(ToneEngineTest, VariantSwitchResetsAndClearsUnderTheEngineLock) {
    struct Watch {
        KzToneEngine* engine;
        KzProbeVariant* probe;
        int locks = 0;
        std::uint32_t resetsAtLock = 0;
        std::uint32_t resetsAtUnlock = 0;
        float busAtLock = 0.0f;
        float busAtUnlock = 0.0f;
    } watch{&engine, &probe()};
    engine.SetCallbacks(
        [](std::uint32_t, void* user) {
            auto* w = static_cast<Watch*>(user);
            ++w->locks;
            w->resetsAtLock = w->probe->resets;
            w->busAtLock = w->engine->buses().Buffer(3)[7];
        },
        [](void* user) {
            auto* w = static_cast<Watch*>(user);
            w->resetsAtUnlock = w->probe->resets;
            w->busAtUnlock = w->engine->buses().Buffer(3)[7];
        },
        &watch);
    const std::uint32_t resets = probe().resets;
    engine.buses().Buffer(3)[7] = 5.0f;
    // At lock the callbacks see the old reset count and the 5.0 mark. At unlock they see one more
    // reset and the buffer cleared, so the whole switch happens inside the lock.
    ASSERT_EQ(engine.SelectVariant(5), 0u);
    EXPECT_EQ(watch.locks, 1);
    EXPECT_EQ(watch.resetsAtLock, resets);
    EXPECT_EQ(watch.resetsAtUnlock, resets + 1);
    EXPECT_EQ(watch.busAtLock, 5.0f);
    EXPECT_EQ(watch.busAtUnlock, 0.0f);
}

TEST_F(ToneEngineTest, SampleRateChangeRollsBackWhenAVariantRefuses) {
    // The probe refuses an update to exactly this rate.
    probe().refuseRate = 44100.0f;
    const std::uint32_t updates = probe().updates;
    const std::uint32_t resets = probe().resets;
    // The change is rolled back: the rate and its inverse return to 48000, and the variant is
    // updated again at the old rate and reset once.
    EXPECT_EQ(engine.SetSampleRate(44100.0f), 1u);
    EXPECT_EQ(engine.context().rate, 48000.0f);
    EXPECT_EQ(engine.context().invRate, 1.0f / 48000.0f);
    EXPECT_EQ(probe().updates, updates + 2);  // the refused update, then one at the old rate
    EXPECT_EQ(probe().lastUpdateRate, 48000.0f);
    EXPECT_EQ(probe().resets, resets + 1);

    // The message path carries the rate as float bits, and 39062.5 is accepted.
    EXPECT_EQ(SendF(engine, KZ_ENGINE_MSG_SET_SAMPLE_RATE, 0, 39062.5f), 0u);
    EXPECT_EQ(engine.context().rate, 39062.5f);
    EXPECT_EQ(probe().lastUpdateRate, 39062.5f);
    // The gain stages follow the new rate.
    const double c = std::exp(-2.0 * M_PI * (4.0 / (2.0 * M_PI * 0.003)) / 39062.5);
    EXPECT_NEAR(engine.stage(KZ_STAGE_OUTPUT0)->leftSmoother.coefficient, c, 1e-6);
}

TEST_F(ToneEngineTest, NonFiniteFloatInputNeverReachesTheGraph) {
    const KzEngineFormat f = StereoFloat(48000.0f);
    ASSERT_EQ(engine.SetFormats(&f, &f), 0u);
    std::vector<float> input(2 * 64, 0.25f);
    // The interleaved float input has NaN at left frame 0, +infinity at right frame 1 and
    // -infinity at left frame 5.
    input[0] = std::numeric_limits<float>::quiet_NaN();
    input[3] = std::numeric_limits<float>::infinity();
    input[10] = -std::numeric_limits<float>::infinity();
    std::vector<float> tap(64);
    KzEngineIo io;
    io.source = reinterpret_cast<const std::uint8_t*>(input.data());
    io.tap0 = tap.data();
    // Unmutes output stage 0 so that tap 0 carries what the graph produced.
    Send(engine, KZ_ENGINE_MSG_SET_STAGE_MUTE, 0, 0);
    engine.Process(&io, 64);
    // The probe's accumulated state staying finite shows the bad samples were replaced before the
    // variant saw them.
    EXPECT_TRUE(std::isfinite(probe().state));
    for (float s : tap) {
        ASSERT_TRUE(std::isfinite(s));
    }
}

TEST_F(ToneEngineTest, CaptureModeCopiesTheConvertedLeftInput) {
    // Mode 4 sends the converted left input to the capture pointer.
    ASSERT_EQ(Send(engine, KZ_ENGINE_MSG_SET_MODE, 0, 4), 0u);
    const std::vector<std::uint8_t> input = Pcm24({0x7FFFFF, -0x800000, 0}, {1, 2, 3});
    std::vector<float> capture(3, 9.0f);
    KzEngineIo io;
    io.source = input.data();
    io.capture = capture.data();
    engine.Process(&io, 3);
    // The largest positive 24-bit code converts to exactly 1.0, and zero converts to 0.0.
    EXPECT_EQ(capture[0], 1.0f);
    EXPECT_EQ(capture[1], -8388608.0f * KzFloatFromBits(0x34000001u));
    EXPECT_EQ(capture[2], 0.0f);
    // The capture pointer advances by one float per frame.
    EXPECT_EQ(io.capture, capture.data() + 3);
}

TEST_F(ToneEngineTest, MetersAndLevelWords) {
    KzMeterEntry short_[29] = {};
    // A 29-entry record and a null record are both refused, while 30 entries are accepted below.
    EXPECT_EQ(engine.ReadMeters(short_, 29), KZ_E_INVALIDARG);
    EXPECT_EQ(engine.ReadMeters(nullptr, 30), KZ_E_INVALIDARG);

    // Four over-range samples on the input stage's left meter set its clip flag.
    KzGainStageBlock& in = *engine.stage(KZ_STAGE_INPUT);
    in.meterA.Feed(0.5f);
    // These feed four over-range samples: 1.5, 2.5, 3.5 and 4.5.
    for (int i = 0; i < 4; ++i) {
        in.meterA.Feed(1.5f + i);
    }
    in.meterB.Feed(0.25f);
    // The left peak saturates to 32767 with the clip flag set. The right 0.25 gives 8191, since
    // 0.25·32767 = 8191.75 truncates.
    EXPECT_EQ(Send(engine, KZ_ENGINE_MSG_READ_INPUT_METER_PAIR, 0, 0),
              KzMakeInputPairWord(32767, true, 8191, false));
    EXPECT_EQ(engine.inputLevelWord(), KzMakeInputLevelWord(32767, true));
    EXPECT_EQ(Send(engine, KZ_ENGINE_MSG_GET_INPUT_METER_PAIR_WORD, 0, 0), engine.inputPairWord());
    // Read and cleared: the next read finds silence and no clip.
    EXPECT_EQ(Send(engine, KZ_ENGINE_MSG_READ_INPUT_METER, 0, 0), 0x80000000u);
    EXPECT_EQ(Send(engine, KZ_ENGINE_MSG_GET_INPUT_METER_WORD, 0, 0), 0x80000000u);

    KzMeterEntry record[30] = {};
    record[29].db = 42.0f;  // nobody fills it
    engine.stage(KZ_STAGE_OUTPUT0)->meterA.Feed(0.5f);
    engine.stage(KZ_STAGE_INPUT)->meterA.Feed(0.5f);
    // Entry 2 holds 20·log10(0.5) ≈ -6.02 dB from a meter fed 0.5. -300 marks meters that saw
    // nothing, and entry 29 lies beyond what ReadMeters writes.
    EXPECT_EQ(engine.ReadMeters(record, 30), 0u);
    EXPECT_NEAR(record[2].db, -6.0206f, 1e-3);
    EXPECT_EQ(record[3].db, -300.0f);
    EXPECT_EQ(record[18].db, -300.0f);
    EXPECT_EQ(record[10].db, -6.0f);  // the variant's entry
    EXPECT_EQ(record[29].db, 42.0f);
    // Converting back gives 0.5·32767 ≈ 16383.5, truncated to 16383, the level both words must
    // carry.
    const std::int32_t half =
        static_cast<std::int32_t>(std::pow(10.0, record[2].db / 20.0) * 32767.0);
    EXPECT_EQ(engine.outputLevelWord(), KzMakeOutputLevelWord(half, false, false));
    EXPECT_EQ(Send(engine, KZ_ENGINE_MSG_GET_OUTPUT_METER_WORD, 0, 0), engine.outputLevelWord());
    EXPECT_EQ(engine.inputLevelWord(), KzMakeInputLevelWord(half, false));
}

// ---- engine-level messages ----

TEST_F(ToneEngineTest, MessageTable) {
    // These are the IEEE patterns for +infinity, a quiet NaN and the smallest positive denormal.
    const std::uint32_t inf = 0x7F800000u;
    const std::uint32_t nan = 0x7FC00000u;
    const std::uint32_t denormal = 0x00000001u;
    struct Row {
        std::uint32_t id;
        std::uint32_t target;
        std::uint32_t value;
        std::uint32_t answer;
        const char* what;
    };
    // In these rows a bad float answers 2 even when the target names no stage, while a valid value
    // for a missing stage answers 0. Unknown ids answer 1, and the status query answers a status
    // word.
    const Row rows[] = {
        {1, 0, inf, 2, "stage gain +inf"},
        {1, 0, KzBitsFromFloat(0.0f), 0, "stage gain 0 dB"},
        {1, 3, KzBitsFromFloat(-12.0f), 0, "stage 3 gain"},
        {1, 7, KzBitsFromFloat(-12.0f), 0, "gain, no such stage"},
        {1, 7, nan, 2, "gain NaN before the target"},
        {2, 0, 1, 0, "invert"},
        {2, 9, 1, 0, "invert, no such stage"},
        {3, 0, 0, 0, "unmute"},
        {3, 9, 0, 0, "mute, no such stage"},
        {4, 1, KzBitsFromFloat(0.5f), 0, "balance"},
        {4, 1, KzBitsFromFloat(1.5f), 2, "balance out of range"},
        {4, 1, denormal, 2, "balance denormal"},
        {4, 5, KzBitsFromFloat(0.5f), 0, "balance, no such stage"},
        {5, 0, 5, 2, "mode 5"},
        {5, 0, 4, 0, "mode 4"},
        {5, 0, 0, 0, "mode 0"},
        {8, 0, 1, 1, "notch bank with none loaded"},
        {8, 0, 0, 0, "notch bank off"},
        {10, 0, KZ_VARIANT_TYPE_COUNT, 2, "variant 14"},
        {10, 0, 13, 3, "variant 13"},
        {10, 0, KZ_VARIANT_NONE, 1, "variant 0"},
        {10, 0, KZ_VARIANT_TWO_CHANNEL_T5, 0, "variant 5"},
        {11, 0, 0, 0x84000005u, "variant status"},
        {15, 0, 1, 0, "mono flag"},
        {15, 5, 1, 1, "mono flag, no such stage"},
        {16, 0, KzBitsFromFloat(-3.0f), 0, "input gain"},
        {16, 0, inf, 2, "input gain +inf"},
        {17, 0, 0, 0, "reset"},
        {0, 0, 0, 1, "id 0"},
        {18, 0, 0, 1, "id 18"},
        {0xFFF, 0, 0, 1, "id 4095"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Send(engine, r.id, r.target, r.value), r.answer) << r.what;
        // The packed form answers the same.
        if (r.id != 10 && r.id != 17) {
            EXPECT_EQ(engine.HandlePackedMessage(
                          KzPackMessage(KzMakeMessageWord(0, r.id, r.target), r.value)),
                      r.answer)
                << "packed " << r.what;
        }
    }
    // The rows leave this state: output stage 0 unmuted, inverted and mono; stage 3 at -12 dB;
    // stage 1's left factor at 0.5 from balance 0.5; input at -3 dB; and mode back to 0.
    KzGainStageBlock& out0 = *engine.stage(KZ_STAGE_OUTPUT0);
    EXPECT_EQ(out0.mute, 0);
    EXPECT_EQ(out0.invert, 1);
    EXPECT_EQ(out0.mono, 1);
    EXPECT_EQ(engine.stage(KZ_STAGE_OUTPUT0 + 3)->gainDb, -12.0f);
    EXPECT_EQ(engine.stage(KZ_STAGE_OUTPUT0 + 1)->leftFactor, 0.5f);
    EXPECT_EQ(engine.stage(KZ_STAGE_INPUT)->gainDb, -3.0f);
    EXPECT_EQ(engine.mode(), 0u);

    probe().active = false;
    // The status word differs from the active one by a single bit, which is cleared while the
    // probe reports itself inactive.
    EXPECT_EQ(Send(engine, KZ_ENGINE_MSG_GET_VARIANT_STATUS, 0, 0), 0x80000005u);
}

TEST_F(ToneEngineTest, ClassMessagesGoToTheActiveVariant) {
    const KzEngineMessage m{0x10040000u, 0xAAAA, 0x1234, 0xBBBB};
    // A class 1 word goes to the active variant, and the answers 7 and 8 are the probe's own.
    EXPECT_EQ(engine.HandleMessage(&m), 7u);
    EXPECT_EQ(probe().lastCommand.reserved0, 0xAAAAu);  // the whole record is handed on
    EXPECT_EQ(probe().lastCommand.reserved1, 0xBBBBu);
    EXPECT_EQ(engine.HandlePackedMessage(KzPackMessage(0x10040000u, 0x55)), 8u);
    EXPECT_EQ(probe().lastCommand.value, 0x55u);
    // Class 2 on a variant without slots: no such slot.
    const KzEngineMessage param{0x20000001u, 0, 0x3F800000u, 0};
    // Class 2 names a slot that the probe does not have, so it answers 1.
    EXPECT_EQ(engine.HandleMessage(&param), 1u);
    // Class 3 with a bad value, then without a link set.
    const KzEngineMessage source{0x30000000u, 0, 0x7F800000u, 0};
    // Class 3 checks the float value first, so infinity gives 2; a valid value with no link set
    // gives 4, and an unknown class gives 3.
    EXPECT_EQ(engine.HandleMessage(&source), 2u);
    const KzEngineMessage source2{0x30000000u, 0, 0x3F800000u, 0};
    EXPECT_EQ(engine.HandleMessage(&source2), 4u);
    const KzEngineMessage unknown{0x40000000u, 0, 0, 0};
    EXPECT_EQ(engine.HandleMessage(&unknown), 3u);

    KzToneEngine bare(&KzProbeCatalog());
    // With no variant, every class word answers 4, in full or packed form.
    for (std::uint32_t word : {0x10000000u, 0x20010002u, 0x30000000u, 0xF0000000u}) {
        const KzEngineMessage w{word, 0, 0, 0};
        EXPECT_EQ(bare.HandleMessage(&w), 4u) << std::hex << word;
        EXPECT_EQ(bare.HandlePackedMessage(KzPackMessage(word, 0)), 4u) << std::hex << word;
    }
}

TEST(ToneEngineMessages, StageMessagesBeforeConfigureAnswerOne) {
    KzToneEngine engine(&KzProbeCatalog());
    // Stage messages and meter reads answer 1 before Configure, because no stages exist yet.
    for (std::uint32_t id : {1u, 2u, 3u, 4u, 15u}) {
        EXPECT_EQ(SendF(engine, id, 0, 0.0f), 1u) << id;
    }
    EXPECT_EQ(SendF(engine, KZ_ENGINE_MSG_SET_INPUT_GAIN, 0, 0.0f), 1u);
    EXPECT_EQ(Send(engine, KZ_ENGINE_MSG_READ_INPUT_METER, 0, 0), 1u);
    EXPECT_EQ(Send(engine, KZ_ENGINE_MSG_READ_INPUT_METER_PAIR, 0, 0), 1u);
    // A target naming no stage still answers 0, and the float rule still comes first.
    EXPECT_EQ(SendF(engine, KZ_ENGINE_MSG_SET_STAGE_GAIN, 9, 0.0f), 0u);
    EXPECT_EQ(Send(engine, KZ_ENGINE_MSG_SET_STAGE_GAIN, 0, 0x7FC00000u), 2u);
    EXPECT_EQ(Send(engine, KZ_ENGINE_MSG_RESET, 0, 0), 0u);
    // With nothing configured, the status word has none of the bits seen after Configure, and
    // Sanitize finds nothing to count.
    EXPECT_EQ(Send(engine, KZ_ENGINE_MSG_GET_VARIANT_STATUS, 0, 0), 0x80000000u);
    KzMeterEntry record[30] = {};
    EXPECT_EQ(engine.ReadMeters(record, 30), 0u);
    EXPECT_EQ(engine.Sanitize(), 0u);
}

TEST_F(ToneEngineTest, SanitizeCountsBadStateAcrossTheEngine) {
    // Four bad values are planted: NaN, a denormal, infinity and another denormal, across a
    // smoother state, a stage factor and both converter trims. Each counts once and is reset, the
    // trims to 1.0, so a second pass finds nothing.
    engine.stage(KZ_STAGE_OUTPUT0 + 1)->rightSmoother.state = KzFloatFromBits(0x7FC00000u);
    engine.stage(KZ_STAGE_INPUT)->leftFactor = KzFloatFromBits(0x00000003u);
    engine.conversion().leftTrim() = std::numeric_limits<float>::infinity();
    engine.conversion().rightTrim() = KzFloatFromBits(0x00000001u);
    EXPECT_EQ(engine.Sanitize(), 4u);
    EXPECT_EQ(engine.conversion().leftTrim(), 1.0f);
    EXPECT_EQ(engine.conversion().rightTrim(), 1.0f);
    EXPECT_EQ(engine.Sanitize(), 0u);
}

}  // namespace

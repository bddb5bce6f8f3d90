// KzTunerBlock (type 0x1001a): finds the note and cents deviation of input 0 by an
// average-magnitude-difference search over 72 semitone lags (A0 to G#6) and answers them as one
// word through SetParam id 0. Output 0 carries the input times a 3 ms output gain that starts
// muted.
//
// The detector runs at half the sample rate (every second frame): the low-passed input is
// compared with its own history at every lag, the differences are summed over 1400 working frames,
// and the deepest dip below 0.4 of the running maximum names the note. The neighbouring sums of
// that dip give the cents by a linear interpolation between the semitone lags.
//
// The search is the hot loop of the block: each lag's whole delay, fraction and bounds are worked
// out once per reference or rate (the lag table), the history is a mirrored ring so that every
// read of a run of frames is contiguous, and each lag's sum runs over a block's working frames in
// frame order, giving exactly the sums of a frame-by-frame search. On processors with AVX-512 the
// sums run eight lags to a 256-bit vector (kernel/blocks/common/wide_vectors.h), the same sums.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/engine/block.h"
#include "kernel/engine/memory/engine_array.h"
#include "kernel/engine/param_smoother.h"

class KzTunerBlock : public KzBlock {
  public:
    static constexpr std::uint32_t kLagCount = 72;
    // Note number of lag 0 (A0); lag 48 is A4, the reference pitch.
    static constexpr std::uint32_t kFirstNote = 21;
    static constexpr std::int32_t kReferenceLag = 48;
    static constexpr std::uint32_t kHistoryLength = 1830;
    // Working frames summed before each analysis.
    static constexpr std::uint32_t kFramesPerAnalysis = 1400;
    static constexpr float kDefaultReference = 440.0f;
    // Highest rate the lags are computed for; Update refuses faster rates.
    static constexpr float kMaxRate = 48000.0f;
    // Result word: bit 31 set once a note was found, note in bits 8-15, cents (-50..50) in 0-7.
    static constexpr std::uint32_t kResultFound = 0x80000000u;

    KzTunerBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    // Two tuners at once: their pre-filters and output gains, each a recursion a frame, step side
    // by side so that the two chains overlap; each searches on its own after. False (neither
    // runs) where an output of one meets a bus of the other or an input is missing.
    const void* PairLoop() const override;
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    // Answers 1 and changes nothing at rates above 48000 Hz.
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    // Whether `reference` gives positive, finite lags at `rate` and at every rate up to 48000 Hz.
    static bool IsUsableReference(float reference, float rate);
    // The search over one analysis's summed differences: the result word for the deepest dip, or
    // `previous` when the sums name no note.
    static std::uint32_t AnalyseSums(const float (&sums)[kLagCount], std::uint32_t previous);

    // Whether the lag sums may take the wide loop (on by default where the processor has it); the
    // tests run both.
    void AllowWideVectors(bool allow) { wide_ = allow && KzWideVectorsAvailable(); }

    // The running sums of the current analysis (for inspection).
    const float (&Sums() const)[kLagCount] { return sums_; }

  protected:
    // Ids: 0 answers the result word; 1 reference pitch of A4 in Hz (refused with 2 when it is
    // not positive or so small that the lags would not be finite); 2 mute (integer: exactly 1
    // mutes, anything else unmutes). Other ids: 3. Non-finite values answer 2 except for id 2.
    const KzParamTable* Params() const override;

  private:
    // One lag's read, fixed until the reference or rate changes: the samples `whole` and
    // `whole` + 1 frames back blended by `fraction`, or (`oldest`) the sample kHistoryLength
    // frames back alone, for lags at or beyond the history.
    struct LagRead {
        std::uint32_t whole = 1;
        float fraction = 0.0f;
        bool oldest = false;
    };
    // Most working frames handled in one pass over the lags; the ring keeps this many frames
    // beyond the history so that a pass can write its frames before it reads.
    static constexpr std::uint32_t kRunFrames = KZ_BLOCK_FRAMES / 2;
    static constexpr std::uint32_t kRingLength = kHistoryLength + kRunFrames;

    // Process's frame steps on local copies of the block's smoothers and phase (stored back once
    // a call): the pre-filtered value of every second frame kept for the search, the output.
    struct FrameSteps;

    // Fetches the history lines a call of `frames` frames writes (both copies). Changes nothing.
    void FetchHistoryWrites(std::uint32_t frames) const;
    void ComputeLags();
    void ComputeLagReads();
    void ClearSums();
    void ClearHistory();
    // The working frames' filtered values, in order: sums, analyses and history writes.
    void Detect(const float* values, std::uint32_t count);
    // Adds count frames to every sum (count <= kRunFrames, no analysis among them).
    void Accumulate(const float* values, std::uint32_t count);
    // Accumulate for the group of lags from g whose reads all blend two history samples; `back`
    // maps a delay to the first history sample of the run that delay reads.
    template <typename Back>
    void AccumulatePlainGroup(const float* values, std::uint32_t count, std::uint32_t g, Back back);
    // The same for kGroups such groups from g on, a group's eight sums to a 256-bit vector.
    template <std::uint32_t kGroups, typename Back>
    KZ_WIDE_VECTORS void AccumulatePlainGroupsWide(const float* values, std::uint32_t count,
                                                   std::uint32_t g, Back back);
    void WriteHistory(float v);
    std::uint32_t Result() const { return result_; }
    std::uint32_t SetReference(float hz);
    void SetMute(std::uint32_t on) { outputGain_.SetTarget(on != 0 ? KZ_ANTI_DENORMAL : 1.0f); }

    std::uint32_t result_ = 0;
    float reference_ = kDefaultReference;
    std::uint32_t counter_ = 0;
    // Ring of kRingLength samples stored twice (positions p and p + kRingLength), null when it
    // could not be allocated. Holds v + 1e-15 for each working frame; starts all 1e-15.
    KzEngineFixedArray<float, 2 * kRingLength> history_;
    std::uint32_t position_ = 0;  // where the next value is written, 0 .. kRingLength - 1
    float lags_[kLagCount] = {};  // samples at half the rate
    LagRead reads_[kLagCount];
    // Bit q set where group q's eight reads all blend two history samples (none reads the oldest).
    std::uint16_t plainGroups_ = 0;
    float sums_[kLagCount] = {};
    std::uint8_t working_ = 1;
    bool wide_ = KzWideVectorsAvailable();
    KzGainParamSmoother preFilter_;  // one-pole low-pass at a quarter of the rate
    KzParamSmoother outputGain_;     // 3 ms; target 1e-15 while muted
};

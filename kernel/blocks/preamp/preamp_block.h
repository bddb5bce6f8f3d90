// KzPreampBlock (type 0x200): the preamp composite. Input 0 passes a four-section pre-equaliser
// into output 0; an embedded oversampled shaper (type 0x103) shapes output 0 in place and writes
// the pre-equalised signal, delayed by its latency, to output 1 (so output 1 is working storage
// for the dry path); dry and wet are mixed with smoothed gains, then a four-section
// post-equaliser and a smoothed output level give output 0:
//   m = (output1 + 1e-15) dry + (output0 + 1e-15) wet;  output0 = level x post(m)
//
// Parameter ids (s << 10) | p by section s:
//   0        answers 0, no change             7 - 10  post-equaliser sections 5 to 8 (as 1 - 4)
//   1 - 4    pre-equaliser sections 1 to 4     11      answers 0 (a non-finite value: 2)
//            (type, frequency, gain, Q)        12      p = 1: output level in dB; other p: 0
//   5        the shaper's parameters 1 to 9            (a non-finite value: 0, no change)
//   6        p = 1 or 64: dry gain, p = 2 or   above 12 answers 1
//            65: wet gain (dB); other p: 0
//            (a non-finite value: 2)
// The sections and the shaper answer with their own results; a dB gain that overflows answers 2.
#pragma once

#include <cstdint>

#include "kernel/blocks/preamp/section_cascade.h"
#include "kernel/blocks/shaper/oversampled_shaper_block.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzPreampBlock : public KzBlock {
    friend struct KzPreampReferenceLoop;  // the identity test

  public:
    static constexpr std::uint32_t kSectionsPerEqualiser = 4;
    static constexpr float kDefaultMixDb = -12.0f;

    KzPreampBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    // Sections reset, the three gains jump to their targets, the shaper resets.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    // Sections, gains and shaper follow the new rate, then Reset; answers 0.
    std::uint32_t Update() override;
    // The gains and the shaper take the context. (The sections keep theirs: a section's SetHost
    // also restarts its parameters.)
    void SetHost(const KzEngineContext* ctx) override;
    // The shaper works on the preamp's outputs: it follows them.
    void BindBuses(float* const* inputs, float* const* outputs) override;
    // Whether Process may run its loops built for 32 vector registers (wide_vectors.h), its own
    // and the shaper's: on from construction wherever the processor has them; a processor
    // without them keeps them off. Tests and benchmarks hold a block to the SSE2 loops to
    // compare.
    void AllowWideVectors(bool allow);
    bool WideVectors() const { return overlapped_; }
    // Two preamps (channel A's and B's at one position) in one loop: their cascades' and
    // decimators' recursions interleave, each preamp's steps in the order its own Process takes
    // them. Where either would not run RunOverlapped (a non-finite input or state, the SSE2
    // loops, another factor) or a bus is unbound, each runs its own Process instead. Buses that
    // meet answer false, but for output 1 shared whole by both (which the pair gives the bits
    // of this preamp's Process followed by the other's).
    const void* PairLoop() const override;
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;

  protected:
    const KzParamTable* Params() const override;

  private:
    // Section 6 (mix) and section 12 (output level), by the index within the section.
    static const KzParamRow kMixRows[4];
    static const KzParamTable kMixParams;
    static const KzParamRow kLevelRows[1];
    static const KzParamTable kLevelParams;

    std::uint32_t SetPreSection(const KzParamArg& arg);
    std::uint32_t SetPostSection(const KzParamArg& arg);
    void SetDry(float gain) { dry_.SetTarget(gain); }
    void SetWet(float gain) { wet_.SetTarget(gain); }
    void SetLevel(float gain) { level_.SetTarget(gain); }
    // One preamp's buffers, gains and steps as locals, for RunOverlappedPair.
    struct Overlap;
    // Every bus Process reads and writes is bound, and the block has a host context.
    bool Bound() const {
        return in[0] != nullptr && out[0] != nullptr && out[1] != nullptr && host != nullptr;
    }
    // Process in parts: the pre-equaliser's coefficients; the path chosen for the block's input
    // and states; the post-equaliser's coefficients and the gains of each frame
    // (DesignPostAndGains, which RunOverlapped takes after the pre-equaliser's first steps,
    // where their chain hides it); the chain up to the level gain on that path (RunChain); the
    // level gain.
    enum class Path { kInTurn, kPipelined, kOverlapped };
    void DesignPostAndGains(float (&gains)[3][KZ_BLOCK_FRAMES], std::uint32_t n);
    Path ChoosePath(std::uint32_t n) const;
    void RunChain(Path path, float (&gains)[3][KZ_BLOCK_FRAMES], std::uint32_t n);
    void ApplyLevel(const float (&gains)[3][KZ_BLOCK_FRAMES], std::uint32_t n);
    // Process's chain up to the level gain, with the gains of each frame: the stages one after
    // another, or as a pipeline over chunks of frames (same bits while every value is finite).
    void RunInTurn(const float* src, float* wet, float* dry,
                   const float (&gains)[3][KZ_BLOCK_FRAMES], std::uint32_t n);
    void RunPipelined(const float* src, float* wet, float* dry,
                      const float (&gains)[3][KZ_BLOCK_FRAMES], std::uint32_t n);
    // RunPipelined with the shaper's decimators stepped in the equalisers' loop, built for
    // processors with 32 vector registers (wide_vectors.h); at the shaper's factor 6 only.
    // Where `designRest` is set it runs DesignPostAndGains's parts itself, between the first
    // chunk's pre-equaliser steps: nothing in them waits on those, so they run while their chain
    // does.
    void RunOverlapped(const float* src, float* wet, float* dry, float (&gains)[3][KZ_BLOCK_FRAMES],
                       std::uint32_t n, bool designRest);
    // How the buses of a pair lie: apart; apart but for output 1, the same buffer for both;
    // otherwise meeting (no pair).
    enum class PairBuses { kApart, kSharedDry, kMeet };
    PairBuses BusesBeside(const KzPreampBlock& other, std::uint32_t n) const;
    // RunOverlapped on this preamp and `other` at once (both on that path, buses apart), this
    // preamp's dry path in `dry` (its output 1, or a buffer of its own where output 1 is shared).
    // Both preamps' DesignPostAndGains it takes after the first chunk's pre-equaliser steps, as
    // RunOverlapped does.
    void RunOverlappedPair(KzPreampBlock& other, float (&gains)[3][KZ_BLOCK_FRAMES],
                           float (&otherGains)[3][KZ_BLOCK_FRAMES], float* dry, std::uint32_t n);
    // RunOverlappedPair's last chunk: both decimators and the two post-equalisers, apart from
    // the chunk loop (inlined there, its states pushed that loop's into memory).
    static void PostsBesideDecimators(Overlap& a, Overlap& b, KzSixfoldDecimationLanes& decA,
                                      KzSixfoldDecimationLanes& decB, KzDcBlocker::Steps& dcA,
                                      KzDcBlocker::Steps& dcB, std::uint32_t from,
                                      std::uint32_t postAt, std::uint32_t m);

    KzSectionCascade<kSectionsPerEqualiser> pre_;
    KzSectionCascade<kSectionsPerEqualiser> post_;
    KzOversampledShaperBlock shaper_;
    KzParamSmoother dry_;
    KzParamSmoother wet_;
    KzParamSmoother level_;
    // Whether Process may run RunOverlapped: chosen when the block is built.
    bool overlapped_;
};

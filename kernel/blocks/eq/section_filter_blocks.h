// KzBiquadBlock (type 0x102) and KzMultiModeFilterBlock (0x239): one filter section from input 0
// to output 0. Reset, Sanitize, SetParam and Update go to the section, with the section's own
// parameter ids (biquad: 0/1 type, 2 frequency Hz, 3 gain dB, 4 Q; multi-mode: 0/1 mode,
// 2 frequency 1, 3 gain 1 dB, 4 frequency 2, 5 gain 2 dB) and results. Frequencies outside
// 0 .. fs/2 and negative Q are refused with 2 (the designs are unstable there).
#pragma once

#include <cstdint>

#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/blocks/filters/multimode_filter_section.h"
#include "kernel/engine/block.h"

class KzBiquadBlock : public KzBlock {
  public:
    KzBiquadBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    // The biquads' pair loop: two chains' twin series of biquads step their recursions side by
    // side (ProcessSeries); two lone biquads run one after the other. False, running nothing,
    // where the buses of one meet the other's.
    const void* PairLoop() const override;
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;

    // How many of blocks[0 .. count) form a series that runs in step: biquad blocks (the caller
    // knows their type) with their buses bound, each after the first reading the bus they all
    // write, so the bus ends holding the last one's output either way; at most 4 (a 4-section
    // step's working set fits the registers). 1 when blocks[0] runs alone.
    static std::uint32_t SeriesLength(const KzBlock* const* blocks, std::uint32_t count);
    // Runs the series SeriesLength finds, with the sections in step (bit-identical to running
    // the blocks one after another), or blocks[0] alone; answers how many ran. Where the blocks
    // after a series of 2 to 4 form a second series of the same length on buses of their own (two
    // chains' twin cascades, as a chain's pair loop hands them over: A's, then B's), both run as
    // one loop, each cascade's recursion beside the other's, and it answers the two lengths.
    static std::uint32_t ProcessSeries(KzBlock* const* blocks, std::uint32_t count,
                                       std::uint32_t frames);

  protected:
    // Every id goes to the section.
    const KzParamTable* Params() const override;

  private:
    // Whether the series a[0 .. n) and b[0 .. n) give their own bits run side by side: both
    // bound, neither's bus meeting the other's, every input sample and section state finite.
    static bool SeriesRunSideBySide(KzBlock* const* a, KzBlock* const* b, std::uint32_t n,
                                    std::uint32_t frames);

    KzBiquadSection section_;
};

class KzMultiModeFilterBlock : public KzBlock {
  public:
    KzMultiModeFilterBlock(const KzEngineContext* host, float* const* inputs,
                           float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;

  protected:
    // Every id goes to the section.
    const KzParamTable* Params() const override;

  private:
    KzMultiModeFilterSection section_;
};

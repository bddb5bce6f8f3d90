// KzSectionCascade: N biquad sections in series, as the preamp runs its pre- and post-equaliser.
// Running the sections over a block (in step, each a sample behind the one before) gives the same
// samples as passing each sample through all of them, since each section's coefficients are
// fixed for the block.
#pragma once

#include <cstdint>

#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/blocks/filters/filter_step.h"

template <std::uint32_t N>
class KzSectionCascade {
  public:
    static constexpr std::uint32_t kSections = N;

    void SetHost(const KzEngineContext* host) {
        for (KzBiquadSection& s : sections_) {
            s.SetHost(host);
        }
    }
    void Reset() {
        for (KzBiquadSection& s : sections_) {
            s.Reset();
        }
    }
    std::uint32_t Sanitize() {
        std::uint32_t replaced = 0;
        for (KzBiquadSection& s : sections_) {
            replaced += s.Sanitize();
        }
        return replaced;
    }
    void Update() {
        for (KzBiquadSection& s : sections_) {
            s.Update();
        }
    }
    // Once per block, before Run.
    void Design() {
        for (KzBiquadSection& s : sections_) {
            s.Design();
        }
    }
    // In and out may be the same buffer.
    void Run(const float* in, float* out, std::uint32_t n) {
        KzBiquadSection::ProcessCascade(sections_, in, out, n);
    }

    // The sections as the lanes of a KzSectionLanes, for a loop that takes their steps itself
    // (after Design); StoreLanes puts the states they reached back into the sections.
    KzSectionLanes<N> Lanes() const {
        KzSecondOrderWords words[N];
        KzSecondOrderWords* pointers[N];
        for (std::uint32_t k = 0; k < N; ++k) {
            words[k] = sections_[k].Words();
            pointers[k] = &words[k];
        }
        return KzSectionLanes<N>(pointers);
    }
    void StoreLanes(const KzSectionLanes<N>& lanes) {
        KzSecondOrderWords words[N];
        KzSecondOrderWords* pointers[N];
        for (std::uint32_t k = 0; k < N; ++k) {
            pointers[k] = &words[k];
        }
        lanes.Store(pointers);
        for (std::uint32_t k = 0; k < N; ++k) {
            sections_[k].StoreState(words[k]);
        }
    }

    // Whether every section's state is a finite value.
    bool StatesFinite() const {
        bool finite = true;
        for (const KzBiquadSection& s : sections_) {
            finite &= s.Words().s1 - s.Words().s1 == 0.0f && s.Words().s2 - s.Words().s2 == 0.0f;
        }
        return finite;
    }

    // Section k (0 .. N - 1), or null.
    KzBiquadSection* Section(std::uint32_t k) { return k < N ? &sections_[k] : nullptr; }

  private:
    KzBiquadSection sections_[N];
};

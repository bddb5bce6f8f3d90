// KzSectionCascade: N biquad sections in series, as the preamp runs its pre- and post-equaliser.
// Running the sections over a block (in step, each a sample behind the one before) gives the same
// samples as passing each sample through all of them, since each section's coefficients are
// fixed for the block.
#pragma once

#include <cstdint>

#include "kernel/blocks/filters/biquad_section.h"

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

    // Section k (0 .. N - 1), or null.
    KzBiquadSection* Section(std::uint32_t k) { return k < N ? &sections_[k] : nullptr; }

  private:
    KzBiquadSection sections_[N];
};

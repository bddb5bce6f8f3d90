/*
 * Two equalizer blocks built on biquad sections: a five-band cascade from input 0 to output 0, and
 * three such cascades, one per channel. Process designs every section first and then runs the
 * cascade, so one set of designed words holds for the whole call. Update refuses without a host
 * and otherwise updates every section, and Sanitize sums the sections' replacement counts. The
 * three-channel block runs its cascades together only when CanRunSideBySide allows it, and
 * otherwise runs each bound channel alone through RunCascade.
 */
#include "kernel/blocks/eq/band_eq_blocks.h"

#include <cstdint>

#include "kernel/engine/block_params.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Runs the cascade over n frames, the sections in step. Each section sees the same sample
// sequence as in a per-frame nesting.
void RunCascade(KzBiquadSection (&sections)[KZ_EQ_BANDS], const float* src, float* dst,
                std::uint32_t n) {
    KzBiquadSection::ProcessCascade(sections, src, dst, n);
}

// Whether n samples from a and from b share any address.
bool Overlap(const float* a, const float* b, std::uint32_t n) {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    // Byte length of n samples; for example, n = 4 gives 16, so the ranges checked are [x, x + 16)
    // and [y, y + 16).
    const std::uintptr_t bytes = n * sizeof(float);
    // Half-open ranges: buffers that merely touch (y == x + bytes) do not overlap, and n = 0 never
    // overlaps because x < y and y < x cannot both hold.
    return x < y + bytes && y < x + bytes;
}

// Band rows: section 0 is accepted and ignored, sections 1 to 5 name the band (the section's own
// parameter id is the index), sections above 5 answer 1.
constexpr KzParamPolicy kBandPolicy = {.unknown = KZ_ENGINE_ERR_UNSUPPORTED, .valueFirst = false};

}  // namespace

// ---- KzFiveBandEqBlock ----

KzFiveBandEqBlock::KzFiveBandEqBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    for (KzBiquadSection& s : bands_) {
        s.SetHost(host);
    }
}

void KzFiveBandEqBlock::Reset() {
    for (KzBiquadSection& s : bands_) {
        s.Reset();
    }
}

void KzFiveBandEqBlock::Process(std::uint32_t frames) {
    // With a bus or the host missing, the output bus is left exactly as it was.
    if (in[0] == nullptr || out[0] == nullptr || host == nullptr) {
        return;
    }
    for (KzBiquadSection& s : bands_) {
        s.Design();
    }
    RunCascade(bands_, in[0], out[0], frames);
}

std::uint32_t KzFiveBandEqBlock::Sanitize() {
    std::uint32_t replaced = 0;
    for (KzBiquadSection& s : bands_) {
        replaced += s.Sanitize();
    }
    return replaced;
}

const KzParamTable* KzFiveBandEqBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        KzParamSectionRow(0, &KzParamAnswer<KZ_ENGINE_OK>),
        KzParamSectionRow(1, &KzParamForward<&KzFiveBandEqBlock::bands_>).Count(KZ_EQ_BANDS),
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows, kBandPolicy);
    return &kTable;
}

std::uint32_t KzFiveBandEqBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    for (KzBiquadSection& s : bands_) {
        s.Update();
    }
    return KZ_ENGINE_OK;
}

// ---- KzTripleEqBlock ----

KzTripleEqBlock::KzTripleEqBlock(const KzEngineContext* host, float* const* inputs,
                                 float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    for (auto& channel : bands_) {
        for (KzBiquadSection& s : channel) {
            s.SetHost(host);
        }
    }
}

void KzTripleEqBlock::Reset() {
    for (auto& channel : bands_) {
        for (KzBiquadSection& s : channel) {
            s.Reset();
        }
    }
}

void KzTripleEqBlock::Process(std::uint32_t frames) {
    // Only the host is checked here; missing buses are handled per channel below.
    if (host == nullptr) {
        return;
    }
    for (auto& channel : bands_) {
        for (KzBiquadSection& s : channel) {
            s.Design();
        }
    }
    // The joint loop handles all three channels in one pass, so it must not be taken when any
    // channel could behave differently than it would alone.
    if (CanRunSideBySide(frames)) {
        const float* const src[KZ_TRIPLE_EQ_CHANNELS] = {in[0], in[1], in[2]};
        float* const dst[KZ_TRIPLE_EQ_CHANNELS] = {out[0], out[1], out[2]};
#if KZ_WIDE_VECTORS_BUILT
        // wide_ comes from KzWideVectorChoice, so the wide loop is picked at run time, and only in
        // builds that contain it.
        if (wide_) {
            KzBiquadSection::ProcessThreeCascadesWide(bands_, src, dst, frames);
            return;
        }
#endif
        KzBiquadSection::ProcessThreeCascades(bands_, src, dst, frames);
        return;
    }
    // Fallback: each channel with both buses runs its own cascade; a channel missing a bus is
    // skipped and its output is left untouched.
    for (std::uint32_t k = 0; k < KZ_TRIPLE_EQ_CHANNELS; ++k) {
        if (in[k] != nullptr && out[k] != nullptr) {
            RunCascade(bands_[k], in[k], out[k], frames);
        }
    }
}

// The three cascades give what they give one after another only when every channel has its
// buses, no channel writes where another reads, and nothing in flight is a NaN of its own bits
// (see KzRunThreeCascadesInStep).
bool KzTripleEqBlock::CanRunSideBySide(std::uint32_t frames) const {
    for (std::uint32_t k = 0; k < KZ_TRIPLE_EQ_CHANNELS; ++k) {
        if (in[k] == nullptr || out[k] == nullptr) {
            return false;
        }
    }
    for (std::uint32_t k = 0; k < KZ_TRIPLE_EQ_CHANNELS; ++k) {
        for (std::uint32_t j = 0; j < KZ_TRIPLE_EQ_CHANNELS; ++j) {
            // A channel may write its own input bus; only one channel writing where another reads
            // blocks the joint loop, since those writes would change what the other channel then
            // reads.
            if (j != k && Overlap(out[k], in[j], frames)) {
                return false;
            }
        }
    }
    // This check scans every input sample of all three channels on each call, in addition to
    // reading every section's state.
    for (std::uint32_t k = 0; k < KZ_TRIPLE_EQ_CHANNELS; ++k) {
        for (const KzBiquadSection& s : bands_[k]) {
            if (!s.StateFinite()) {
                return false;
            }
        }
        if (!KzAllFinite(in[k], frames)) {
            return false;
        }
    }
    return true;
}

std::uint32_t KzTripleEqBlock::Sanitize() {
    std::uint32_t replaced = 0;
    for (auto& channel : bands_) {
        for (KzBiquadSection& s : channel) {
            replaced += s.Sanitize();
        }
    }
    return replaced;
}

const KzParamTable* KzTripleEqBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        KzParamSectionRow(0, &KzParamAnswer<KZ_ENGINE_OK>),
        KzParamSectionRow(1, &KzParamCall<&KzTripleEqBlock::SetBand>).Count(KZ_EQ_BANDS),
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows, kBandPolicy);
    return &kTable;
}

std::uint32_t KzTripleEqBlock::SetBand(const KzParamArg& arg) {
    std::uint32_t result = KZ_ENGINE_OK;
    // arg.index picks the band in each channel, and arg.id with arg.raw go to that section; result
    // is overwritten on each pass, so only the third channel's answer is returned.
    for (auto& channel : bands_) {
        result = channel[arg.index].SetParam(arg.id, arg.raw);
    }
    return result;
}

std::uint32_t KzTripleEqBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    for (auto& channel : bands_) {
        for (KzBiquadSection& s : channel) {
            s.Update();
        }
    }
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateFiveBandEqBlock(const KzBlockCreateArgs& args) {  // 0x22c
    // The block type number sits beside each creator; KzNewBlock receives the host and the bus
    // arrays exactly as passed in.
    return KzNewBlock<KzFiveBandEqBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateTripleEqBlock(const KzBlockCreateArgs& args) {  // 0x10023
    return KzNewBlock<KzTripleEqBlock>(args.host, args.inputs, args.outputs);
}

/*
 * Runs eight LFO records through one shared runner, each record writing the output bus of its own
 * index. Process first asks LoneSine whether the bank has its common shape. If it does, the one
 * sine is stepped four frames at a time and the silent outputs are zeroed in the same loop;
 * otherwise each bound output goes through runner_.Run in index order. ProcessPair does the same
 * for two banks, interleaving both sines in one loop. Setters change one record and then Prepare
 * it, and the waveform words decide the plan answers.
 */
#include "kernel/blocks/modulation/lfo_bank_block.h"

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzLfoBankBlock::KzLfoBankBlock(const KzEngineContext* host, float* const* inputs,
                               float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    // LFO 0 starts as a sine with cosine 1 and sine 0; the other records keep the KzLfo defaults,
    // which make them silent.
    runner_.Start(host);
    lfos_[0].waveform = KzLfoRunner::kSine;
    lfos_[0].stateA = 1.0f;
}

const KzParamTable* KzLfoBankBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 0x10,
         .count = kLfos,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzLfoBankBlock::SetWaveform>},
        {.id = 0x20, .count = kLfos, .apply = &KzParamCall<&KzLfoBankBlock::SetFrequency>},
        {.id = 0x30, .count = kLfos, .apply = &KzParamCall<&KzLfoBankBlock::SetCutoff>},
        {.id = 0x40, .count = kLfos, .apply = &KzParamCall<&KzLfoBankBlock::SetAmplitude>},
        {.id = 0x50, .count = kLfos, .apply = &KzParamCall<&KzLfoBankBlock::SetOffset>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.nonFinite = KZ_ENGINE_OK, .valueFirst = false, .idMask = 0xFFu});
    return &kTable;
}

void KzLfoBankBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    runner_.SetHost(ctx);
}

void KzLfoBankBlock::Reset() {
    for (KzLfo& lfo : lfos_) {
        // Each random-step record reseeds the shared generator here, so a reset restarts its
        // sequence; random walk and silent records keep their state.
        runner_.Prepare(lfo);
    }
}

void KzLfoBankBlock::Process(std::uint32_t frames) {
    float* zeros[kLfos];
    std::uint32_t silent = 0;
    const std::uint32_t sine = LoneSine(frames, zeros, silent);
    // Only the first `silent` entries of zeros are filled, and only they are read.
    if (sine < kLfos) {
        RunSineBesideZeros(lfos_[sine], out[sine], zeros, silent, frames);
        return;
    }
    // In the general path the writes happen in index order, so where buses alias the later LFO's
    // write is the one that stays.
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        if (out[k] != nullptr) {
            runner_.Run(lfos_[k], out[k], frames);
        }
    }
}

std::uint32_t KzLfoBankBlock::LoneSine(std::uint32_t frames, float* (&zeros)[kLfos],
                                       std::uint32_t& silent) const {
    std::uint32_t sine = kLfos;
    silent = 0;
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        // Words 7 to 15 and unbound outputs are skipped, so they never rule the shape out.
        if (out[k] == nullptr || lfos_[k].waveform > kSilent) {
            continue;  // nothing written
        }
        if (lfos_[k].waveform == kSilent) {
            zeros[silent++] = out[k];
        } else if (lfos_[k].waveform == kSine && sine == kLfos) {
            sine = k;
        } else {
            // A second sine, or any ramp or random LFO, rules out the shape.
            return kLfos;
        }
    }
    // With no sine at all, for example every bound output silent, the general path zeroes them
    // through Run.
    if (sine == kLfos) {
        return kLfos;
    }
    // Every written bus apart from every other: then the order of the writes cannot show.
    const auto apart = [frames](const float* a, const float* b) {
        // These are half-open ranges of frames floats: with 64 frames, buses 32 floats apart
        // overlap, and buses exactly 64 apart do not.
        return a + frames <= b || b + frames <= a;
    };
    for (std::uint32_t z = 0; z < silent; ++z) {
        if (!apart(zeros[z], out[sine])) {
            return kLfos;
        }
        for (std::uint32_t y = 0; y < z; ++y) {
            if (!apart(zeros[z], zeros[y])) {
                return kLfos;
            }
        }
    }
    return sine;
}

void KzLfoBankBlock::RunSineBesideZeros(KzLfo& lfo, float* dst, float* const (&zeros)[kLfos],
                                        std::uint32_t silent, std::uint32_t frames) {
    KzLfoSineSteps steps = runner_.BeginSine(lfo);
    std::uint32_t i = 0;
    // With 10 frames this loop covers 0 to 7 and the tail covers 8 and 9; the steps run in the
    // same order as RunSine, so the values equal Run's.
    for (; i + 4 <= frames; i += 4) {
        const float s0 = steps.Step();
        const float s1 = steps.Step();
        const float s2 = steps.Step();
        const float s3 = steps.Step();
        KzStore(dst + i, KzFloat4{s0, s1, s2, s3});
        for (std::uint32_t z = 0; z < silent; ++z) {
            KzStore(zeros[z] + i, KzFloat4{});
        }
    }
    for (; i < frames; ++i) {
        dst[i] = steps.Step();
        for (std::uint32_t z = 0; z < silent; ++z) {
            zeros[z][i] = 0.0f;
        }
    }
    // Stores the reached state back into the record and into the shared oscillator.
    runner_.EndSine(lfo, steps);
}

const void* KzLfoBankBlock::PairLoop() const {
    // The address of this static stays the same for every bank, so it can stand for this class's
    // pair loop.
    static constexpr char kLoop = 0;
    return &kLoop;
}

bool KzLfoBankBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    if (!KzBlocksPair(*this, other)) {
        return false;
    }
    // This cast is valid only when other really is a KzLfoBankBlock.
    auto& partner = static_cast<KzLfoBankBlock&>(other);
    float* zerosA[kLfos];
    float* zerosB[kLfos];
    std::uint32_t silentA = 0;
    std::uint32_t silentB = 0;
    const std::uint32_t sineA = LoneSine(frames, zerosA, silentA);
    const std::uint32_t sineB = partner.LoneSine(frames, zerosB, silentB);
    // If either bank lacks the shape, or the two banks' buses overlap, the two Process calls run
    // in turn; true still tells the caller that both banks ran.
    if (sineA == kLfos || sineB == kLfos || KzBlockBusesOverlap(*this, other, frames, 0, kLfos)) {
        Process(frames);
        partner.Process(frames);
        return true;
    }
    RunTwoSinesBesideZeros(*this, sineA, zerosA, silentA, partner, sineB, zerosB, silentB, frames);
    return true;
}

void KzLfoBankBlock::RunTwoSinesBesideZeros(KzLfoBankBlock& a, std::uint32_t sineA,
                                            float* const (&zerosA)[kLfos], std::uint32_t silentA,
                                            KzLfoBankBlock& b, std::uint32_t sineB,
                                            float* const (&zerosB)[kLfos], std::uint32_t silentB,
                                            std::uint32_t frames) {
    // Each bank has its own runner, so two BeginSine calls at once do not share a quadrature
    // oscillator.
    KzLfoSineSteps stepsA = a.runner_.BeginSine(a.lfos_[sineA]);
    KzLfoSineSteps stepsB = b.runner_.BeginSine(b.lfos_[sineB]);
    float* const dstA = a.out[sineA];
    float* const dstB = b.out[sineB];
    std::uint32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        // The two recursions depend on nothing shared, so alternating their steps lets them
        // overlap while each keeps its own order.
        const float a0 = stepsA.Step();
        const float b0 = stepsB.Step();
        const float a1 = stepsA.Step();
        const float b1 = stepsB.Step();
        const float a2 = stepsA.Step();
        const float b2 = stepsB.Step();
        const float a3 = stepsA.Step();
        const float b3 = stepsB.Step();
        KzStore(dstA + i, KzFloat4{a0, a1, a2, a3});
        KzStore(dstB + i, KzFloat4{b0, b1, b2, b3});
        for (std::uint32_t z = 0; z < silentA; ++z) {
            KzStore(zerosA[z] + i, KzFloat4{});
        }
        for (std::uint32_t z = 0; z < silentB; ++z) {
            KzStore(zerosB[z] + i, KzFloat4{});
        }
    }
    for (; i < frames; ++i) {
        dstA[i] = stepsA.Step();
        dstB[i] = stepsB.Step();
        for (std::uint32_t z = 0; z < silentA; ++z) {
            zerosA[z][i] = 0.0f;
        }
        for (std::uint32_t z = 0; z < silentB; ++z) {
            zerosB[z][i] = 0.0f;
        }
    }
    a.runner_.EndSine(a.lfos_[sineA], stepsA);
    b.runner_.EndSine(b.lfos_[sineB], stepsB);
}

std::uint8_t KzLfoBankBlock::WritesOutputsFirst() const {
    std::uint32_t mask = 0;
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        // Unbound outputs are not checked here: for waveforms {2, 6, 7, 7, 7, 7, 7, 7} the mask is
        // 3.
        if (lfos_[k].waveform <= kSilent) {
            mask |= 1u << k;
        }
    }
    return static_cast<std::uint8_t>(mask);
}

bool KzLfoBankBlock::DrawsSharedRandom() const {
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        const std::uint32_t w = lfos_[k].waveform;
        // Only a bound output counts, because Process never runs a record whose bus is null.
        if (out[k] != nullptr && w >= kRandomStep && w <= kRandomWalk) {
            return true;
        }
    }
    return false;
}

std::uint32_t KzLfoBankBlock::Sanitize() {
    return runner_.Sanitize(lfos_, kLfos);
}

void KzLfoBankBlock::SetWaveform(std::uint32_t k, std::uint32_t word) {
    // Only the low four bits are kept, so word 0x12 selects 2 (sine); Prepare then restarts the
    // waveform.
    lfos_[k].waveform = word & 0xFu;
    runner_.Prepare(lfos_[k]);
}

void KzLfoBankBlock::SetFrequency(std::uint32_t k, float f) {
    lfos_[k].frequency = f;
    // For a ramp or sine record, Prepare also restarts the phase; for random steps it recomputes
    // the hold.
    runner_.Prepare(lfos_[k]);
}

void KzLfoBankBlock::SetCutoff(std::uint32_t k, float v) {
    // The value is in hundreds of Hz, so 0.5 stores a 50 Hz cutoff.
    lfos_[k].cutoff = v * 100.0f;
    runner_.Prepare(lfos_[k]);
}

// ---- Creators (block type table) ----

KzBlock* KzCreateLfoBankBlock(const KzBlockCreateArgs& args) {  // 0x245
    // Creator for block type 0x245, called through the block type table.
    return KzNewBlock<KzLfoBankBlock>(args.host, args.inputs, args.outputs);
}

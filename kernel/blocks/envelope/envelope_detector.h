// The envelope detector shared by KzEnvelopeControlBlock (0x110) and KzEnvelopeGainBlock
// (0x10020). Per frame with input x:
//   u = x + 1e-15; g = u * input gain
//   d = g - previous; previous = g * k       (k = 1: the change per frame; k = 0: the level)
//   e = |d|, or 0 below the threshold
//   envelope += (1 - c) * (e + 1e-15 - envelope), c the release coefficient while the envelope
//   is above e, else the attack coefficient.
//
// Parameters 1 to 5 (f32): 1 carry (k = 1 - v), 2 threshold level, 3 input gain in dB (plus the
// 1 dB offset), 4 attack time s, 5 release time s (0 means 10000 Hz; negative times are refused
// with 2, as they would put the coefficient above 1).
#pragma once

#include <cstdint>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/envelope/lane_checks.h"
#include "kernel/engine/block.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/param_smoother.h"

class KzEnvelopeDetector {
  public:
    static constexpr float kDefaultFrequency = 100.0f;  // Hz
    static constexpr float kZeroTimeFrequency = 10000.0f;
    static constexpr float kDbOffset = 1.0f;

    void SetHost(const KzEngineContext* ctx) { smoother_.SetHost(ctx); }
    void Reset() {
        smoother_.state = KZ_ANTI_DENORMAL;
        previous_ = KZ_ANTI_DENORMAL;
    }
    // dB offset back to 1 and both coefficients from their frequencies.
    void Update();
    std::uint32_t Sanitize();
    // Ids 1 to 5 (float): 0, 2 for a value that fails the finite-float rule or a negative time,
    // 3 for any other id.
    std::uint32_t SetParam(KzParamId id, const std::uint32_t* value) {
        return Params().Apply(*this, id, value, smoother_.host);
    }

    float Step(float u) {
        const float g = u * inputGain_;
        float e = g - previous_;
        previous_ = g * k_;
        e = e < 0.0f ? -e : e;
        if (e < threshold_) {
            e = 0.0f;
        }
        const float env = smoother_.state;
        const float c = env > e ? releaseCoefficient_ : attackCoefficient_;
        smoother_.coefficient = c;
        return smoother_.Blend(e + KZ_ANTI_DENORMAL);
    }
    // Step(x[i] + 1e-15) for i < frames, handing emit(i, envelopes) the envelopes of frames
    // i onwards as a lane (four frames, or one frame); the same arithmetic in the same order. The
    // level differences do not depend on the envelope, so each group of four frames forms them
    // side by side before the envelope's recursion steps through them; the state runs in locals
    // and is stored once.
    template <class Emit>
    void Run(const float* x, std::uint32_t frames, Emit emit) {
        RunState s(*this);
        KzForEachLane(frames, [&](auto lane, std::uint32_t i) {
            s.template Frames<decltype(lane)>(x, i, emit);
        });
        s.Store(*this);
    }
    // Run of two detectors in one frame loop: each group of frames of one, then of the other, so
    // that one's recursion steps while the other's waits on its previous step. Each detector
    // takes the steps its own Run takes; `emitA` and `emitB` see what Run would hand them.
    template <class EmitA, class EmitB>
    static void RunPair(KzEnvelopeDetector& a, const float* xa, EmitA emitA, KzEnvelopeDetector& b,
                        const float* xb, EmitB emitB, std::uint32_t frames) {
        RunState sa(a);
        RunState sb(b);
        KzForEachLane(frames, [&](auto lane, std::uint32_t i) {
            using V = decltype(lane);
            sa.template Frames<V>(xa, i, emitA);
            sb.template Frames<V>(xb, i, emitB);
        });
        sa.Store(a);
        sb.Store(b);
    }
    float Envelope() const { return smoother_.state; }

  private:
    friend struct KzControlLoopReference;
    friend struct KzEnvelopeLoopReference;

    // Each lane's previous carried level: `first` in lane 0, lane j - 1 of `carried` in lane j.
    static float PreviousLanes(float first, float) { return first; }
    static KzFloat4 PreviousLanes(float first, KzFloat4 carried) {
        return KzFloat4{first, carried[0], carried[1], carried[2]};
    }
    // Run's settings and state in locals (as members they would go through memory every frame,
    // since an output could alias them as far as the compiler knows), stored back once.
    struct RunState {
        explicit RunState(const KzEnvelopeDetector& d)
            : inputGain(d.inputGain_),
              k(d.k_),
              threshold(d.threshold_),
              attack(d.attackCoefficient_),
              release(d.releaseCoefficient_),
              // Equal coefficients make both blends one: the recursion needs no choice at all,
              // and no branch that a noisy level would make hard to predict.
              oneBlend(KzSameBits(attack, release)),
              previous(d.previous_),
              env(d.smoother_.state),
              c(d.smoother_.coefficient) {}
        void Store(KzEnvelopeDetector& d) const {
            d.previous_ = previous;
            d.smoother_.state = env;
            d.smoother_.coefficient = c;
        }
        // Frames i .. i + lanes - 1 (V a KzFloat4 or a float).
        template <class V, class Emit>
        [[gnu::always_inline]] void Frames(const float* x, std::uint32_t i, Emit& emit) {
            constexpr std::uint32_t kLanes = sizeof(V) / sizeof(float);
            const V g = (KzLoad<V>(x + i) + KzSplat<V>(KZ_ANTI_DENORMAL)) * KzSplat<V>(inputGain);
            const V carried = g * KzSplat<V>(k);
            V e = g - PreviousLanes(previous, carried);
            e = e < KzSplat<V>(0.0f) ? -e : e;
            e = e < KzSplat<V>(threshold) ? KzSplat<V>(0.0f) : e;
            // Both blends' input terms (1 - c) x ahead of the recursion.
            const V input = e + KzSplat<V>(KZ_ANTI_DENORMAL);
            const V releaseInput = KzSplat<V>(1.0f - release) * input;
            const V attackInput = KzSplat<V>(1.0f - attack) * input;
            if constexpr (kLanes == 1) {
                emit(i, StepChosen(env, e, releaseInput, attackInput, release, attack, c));
            } else if (oneBlend) {
                V shown;
                for (std::uint32_t j = 0; j < kLanes; ++j) {
                    env = release * env + releaseInput[j];
                    shown[j] = env;
                }
                c = release;
                emit(i, shown);
            } else {
                for (std::uint32_t j = 0; j < kLanes; ++j) {
                    emit(i + j, StepChosen(env, e[j], releaseInput[j], attackInput[j], release,
                                           attack, c));
                }
            }
            if constexpr (kLanes == 1) {
                previous = carried;
            } else {
                previous = carried[kLanes - 1];
            }
        }

        const float inputGain;
        const float k;
        const float threshold;
        const float attack;
        const float release;
        const bool oneBlend;
        float previous;
        float env;
        float c;
    };

    // One frame of the recursion: the release blend while the envelope is above the level, else
    // the attack blend; `c` takes the coefficient used.
    static float StepChosen(float& env, float level, float releaseInput, float attackInput,
                            float release, float attack, float& c) {
        const bool falling = env > level;
        const float viaRelease = release * env + releaseInput;
        const float viaAttack = attack * env + attackInput;
        env = falling ? viaRelease : viaAttack;
        c = falling ? release : attack;
        return env;
    }
    static const KzParamTableOf<KzEnvelopeDetector>& Params();
    void SetCarry(float v) { k_ = 1.0f - v; }
    void SetThresholdLevel(float v);
    void SetInputGainDb(float db);
    // Attack (k = 0) or release (k = 1) time in s.
    void SetTime(std::uint32_t k, float seconds);

    KzGainParamSmoother smoother_;  // state: the envelope; coefficient: the last one used
    float attackFrequency_ = kDefaultFrequency;
    float attackCoefficient_ = 0.0f;
    float releaseFrequency_ = kDefaultFrequency;
    float releaseCoefficient_ = 0.0f;
    float inputGain_ = 1.0f;
    float k_ = 1.0f;
    float thresholdLevel_ = 0.0f;
    float threshold_ = 0.0f;
    float dbOffset_ = kDbOffset;
    float previous_ = KZ_ANTI_DENORMAL;
};

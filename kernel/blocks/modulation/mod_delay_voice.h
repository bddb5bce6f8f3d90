// KzModDelayVoice: one read voice of the modulated delays (0x21a, 0x240). A voice reads its line
// at a smoothed base time plus its smoothed depth times the owner's modulation signal; the base
// time carries the owner's latency offset. Base and depth come in seconds and glide at their own
// frequencies.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

struct KzModDelayVoice : KzObject {
    static constexpr float kMaxSeconds = 2.0f;  // base and depth
    static constexpr float kMaxSmoothing = 10000.0f;
    static constexpr float kDefaultSeconds = 0.5f;

    KzGainParamSmoother depth;  // follows depthSamples
    KzParamSmoother base;       // target baseSamples + latency
    float depthSamples = 0.0f;
    float baseSamples = 0.0f;
    float depthSeconds = kDefaultSeconds;
    float baseSeconds = kDefaultSeconds;
    float latency = 0.0f;  // the owner's latency offset, samples

    // Binds the smoothers to the host with their glide frequencies (depth 1 Hz, base 18 Hz).
    void Start(const KzEngineContext* ctx);
    void SetHost(const KzEngineContext* ctx) override;
    // Recomputes the sample times from the seconds at the host's rate with the owner's latency;
    // `depthFloor` adds KZ_ANTI_DENORMAL to the depth.
    void Recompute(float latencySamples, bool depthFloor);
    // The base starts at its target, the depth at rest.
    void Reset() {
        base.state = base.target;
        depth.state = KZ_ANTI_DENORMAL;
    }
    void Update() {
        base.Update();
        depth.Update();
    }
    std::uint32_t Sanitize();

    // 64 base s and 192 depth s (0 to 2), 320 base glide Hz and 448 depth glide Hz (0 to 10000);
    // out of range answers 2, unknown ids 0.
    std::uint32_t SetParam(std::uint32_t id, const std::uint32_t* value);
    void SetBaseSeconds(float value);
    void SetDepthSeconds(float value);
    std::uint32_t SetBaseGlide(float value) { return base.SetFrequency(value); }
    std::uint32_t SetDepthGlide(float value) { return depth.SetFrequency(value); }

    // The read time's smoothers in plain floats, for frame loops that hold several voices in
    // locals (see KzSmootherGlide); stored back once with Store.
    struct Glides {
        explicit Glides(const KzModDelayVoice& v)
            : base(v.base),
              depthCoefficient(v.depth.coefficient),
              depthState(v.depth.state),
              depthSamples(v.depthSamples) {}

        // The depth follows depthSamples (as KzGainParamSmoother::Step), the base glides.
        float Time(float modulation) {
            StepDepth();
            const float t = base.Step() + depthState * modulation;
            return t < 1.0f ? 1.0f : t;
        }
        // Time's depth step alone, for loops that step the glides apart from the sum.
        float StepDepth() {
            depthState = (depthState - depthSamples) * depthCoefficient + depthSamples;
            return depthState;
        }
        void Store(KzModDelayVoice& v) const {
            v.base.state = base.state;
            v.depth.state = depthState;
        }

        KzSmootherGlide base;
        float depthCoefficient;
        float depthState;
        float depthSamples;
    };

    // The read time of this frame: base plus depth times the modulation, at least one sample.
    float Time(float modulation) {
        Glides glides(*this);
        const float t = glides.Time(modulation);
        glides.Store(*this);
        return t;
    }

  private:
    float Rate() const { return host != nullptr ? host->rate : KzEngineContext{}.rate; }
};

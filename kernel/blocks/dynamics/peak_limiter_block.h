// KzPeakLimiterBlock (type 0x10015): a stereo peak limiter. Each call finds the block's largest
// sample, follows it with a level whose release rate is staged by how far the held peak stands
// above the level (four rates behind three thresholds), and shapes the gain with a cubic above
// the knee. The signal passes two frames late; below the knee the path gain is exactly 1.
#pragma once

#include <bit>
#include <cstdint>

#include "kernel/engine/block.h"

class KzPeakLimiterBlock : public KzBlock {
    friend struct KzDynamicsLoopReference;  // the identity test

  public:
    // Fixed constants, as float bit patterns.
    static constexpr float kKnee = std::bit_cast<float>(0x3F187D4Eu);        // 0.595662
    static constexpr float kMakeup = std::bit_cast<float>(0x3FD6E30Du);      // 1.678804
    static constexpr float kLevelFloor = std::bit_cast<float>(0x3D987D4Eu);  // 0.07445775
    static constexpr float kCubicA = std::bit_cast<float>(0x408E6C44u);      // 4.450716
    static constexpr float kCubicB = std::bit_cast<float>(0x3F64074Du);      // 0.8907364
    static constexpr float kCubicC = std::bit_cast<float>(0x40E05FD2u);      // 7.0116968
    static constexpr float kCubicD = std::bit_cast<float>(0x408EDD18u);      // 4.464489
    static constexpr float kPeakLimit = 1.3f;
    static constexpr std::uint32_t kPeakInterval = 100;  // frames before the held peak renews

    KzPeakLimiterBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override { return 0; }

    // The cubic gain above the knee, for a float or a KzFloat4 of levels.
    template <typename V>
    static V KneeGain(V level) {
        return kCubicA * level * level - kCubicB * level * level * level - kCubicC * level +
               kCubicD;
    }

  protected:
    // 0, 2, 4: thresholds 1-3 in dB; 1, 3, 5, 6: release rates 1-4 in Hz (negative: 2);
    // 7: input gain as a threshold in dB. Non-finite values and other ids: 1.
    const KzParamTable* Params() const override;

  private:
    // Threshold k (0 to 2) in dB.
    void SetThreshold(std::uint32_t k, float db);
    // Release rate k (0 to 3) in Hz.
    void SetReleaseRate(std::uint32_t k, float hz);
    void SetInputGainDb(float db);
    // Largest of 0 and max(l[i], r[i]) over the frames (a NaN left sample drops its frame).
    static float LargestSample(const float* l, const float* r, std::uint32_t frames);

    float level_ = KZ_ANTI_DENORMAL;
    std::uint32_t blockCounter_ = 0;
    float heldPeak_ = KZ_ANTI_DENORMAL;
    float recentPeak_ = KZ_ANTI_DENORMAL;
    float leftDelay_[2] = {KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL};   // older, newer
    float rightDelay_[2] = {KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL};  // older, newer
    float threshold1_;
    float releaseRate1_ = 1200.0f;
    float threshold2_;
    float releaseRate2_ = 300.0f;
    float threshold3_;
    float releaseRate3_ = 150.0f;
    float releaseRate4_ = 40.0f;
    float inputGain_;
};

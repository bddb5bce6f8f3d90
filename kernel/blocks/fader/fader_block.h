// KzFaderBlock (type 0x11b): the engine's two-channel fader. Each source channel (a stereo pair)
// has a gain in dB, a balance and a mute; the four weighted signals (channel 0 left and right,
// channel 1 left and right) glide over 3 ms, are summed onto a stereo output and are metered.
// The meters leave the engine through ReadData, which fills the last four entries of the
// engine's 30-entry meter record.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/engine/audio/peak_meter.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzFaderBlock : public KzBlock, public KzWideVectorChoice {
  public:
    // Entries of a meter record and the first one the fader fills (26 to 29: L0, R0, L1, R1).
    static constexpr std::uint32_t kMeterRecordEntries = 30;
    static constexpr std::uint32_t kFirstMeterEntry = 26;
    static constexpr float kDefaultGainDb = -6.0f;

    // Smoother and meter order.
    enum Signal : std::uint32_t { kLeft0 = 0, kRight0 = 1, kLeft1 = 2, kRight1 = 3 };

    KzFaderBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    // Smoothers get the 3 ms setting again and restart from 1e-15 (the output fades in); the
    // meters keep their values.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;
    // buffer: KzMeterEntry[entries]. Fewer than 30 entries: KZ_E_METER_BUFFER_SHORT, nothing
    // written; null buffer: KZ_E_INVALIDARG. Otherwise meters 0..3 into entries 26..29 (each
    // read starts a new interval) and 0.
    std::uint32_t ReadData(void* buffer, std::uint32_t entries) override;

  protected:
    // 1/4 gain dB, 2/5 balance (-1 .. 1, else 2), 3/6 mute (integer: lowest byte 1 mutes),
    // 7 mono mode (integer). A float that fails the finite-float rule is ignored (0); other
    // ids answer 2.
    const KzParamTable* Params() const override;

  private:
    friend struct KzSettledGainReference;

    // Parameters by channel: the rows of channel 0 (ids 1 to 3) and of channel 1 (ids 4 to 6).
    void SetGain(std::uint32_t channel, float db);
    void SetBalance(std::uint32_t channel, float b);
    void SetMute(std::uint32_t channel, std::uint32_t value);
    // Targets of a channel from its weights and gain (1e-15 floor keeps the glide normal).
    void ApplyTargets(std::uint32_t channel);
    // Process while all four smoothers have settled: the frames as independent lanes, eight a
    // vector on AVX-512 processors.
    void ProcessSettled(const float* in0, const float* in1, const float* in2, const float* in3,
                        float* outL, float* outR, std::uint32_t frames);

    KzPeakMeter meters_[4];
    float gain_[2] = {0.0f, 0.0f};  // linear, 0 while muted
    float gainDb_[2] = {kDefaultGainDb, kDefaultGainDb};
    float rightWeight_[2] = {1.0f, 1.0f};
    float leftWeight_[2] = {1.0f, 1.0f};
    std::uint8_t muted_[2] = {1, 1};
    std::uint8_t monoMode_ = 0;
    KzParamSmoother smoothers_[4];  // L0, R0, L1, R1
};

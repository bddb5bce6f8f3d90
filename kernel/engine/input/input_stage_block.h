// The engine's input stage: an optional bank of notch filters over the first input bus (bus 3)
// that blends the notched and the unfiltered signal, so the notches act only where the removed
// part dominates a quiet signal. A loud input, or one whose removed part stays below a sixteenth
// of the notched level, passes nearly unchanged.
//
// The bank is described by a payload {u32 n; n x (f32 centre Hz, f32 Q)} that arrives in a kind-2
// message list; the stage keeps a copy to rebuild the bank at a new sample rate. Loading and
// Update allocate and free outside the engine lock and take the lock (through the host context,
// with the flag 0) only to swap the bank in, so a processing call never sees a freed bank: call
// them without holding the engine lock.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/input/notch_filter_bank.h"
#include "kernel/engine/param_smoother.h"

class KzInputStageBlock : public KzBlock {
  public:
    static constexpr float kLevelFollowerHz = 5.0f;
    static constexpr float kMixFollowerHz = 40.0f;

    KzInputStageBlock() = default;
    ~KzInputStageBlock() override;

    // Level followers to 5 Hz, mix follower to 40 Hz, all three to state 1e-15; bank state cleared.
    void Reset() override;
    // Processing is called directly by the engine (ProcessInput); the block slot does nothing.
    void Process(std::uint32_t /*frames*/) override {}
    // Followers' answers plus the bank's replaced values.
    std::uint32_t Sanitize() override;
    // Followers get the host context and 5 Hz; a stored payload is rebuilt for the current rate.
    // 1 when a stored payload could not be rebuilt (the stage is then without a bank).
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    // Replaces the bank from a payload of `bytes` bytes. 0 when a bank exists afterwards; 1 when
    // memory ran out (no bank then); 2 when the payload is malformed (shorter than its band count
    // says, a frequency or Q that fails the finite-float rule, a negative frequency, a Q that is
    // not positive, or a band that is unstable at the current rate): nothing changes then.
    // Does not change the enable flag (except that a stage left without a bank is disabled).
    std::uint32_t LoadNotchBank(const void* payload, std::uint32_t bytes);

    // Value 1 enables the bank, or answers 1 when none is loaded; any other value disables it.
    std::uint32_t EnableNotchBank(std::uint32_t value);

    bool notchEnabled() const { return notchEnabled_ != 0; }
    const KzNotchFilterBank* bank() const { return bank_; }
    // The stored description (null without one) and its size.
    const std::uint8_t* payload() const { return payload_; }
    std::uint32_t payloadBytes() const { return payloadBytes_; }
    float mix() const { return mixFollower_.state; }

    // Runs the bank over `frames` samples of bus 3 in place (nothing without an enabled bank).
    void ProcessInput(float* samples, std::uint32_t frames);

  private:
    struct Built {
        KzNotchFilterBank* bank = nullptr;
        float* coefficients = nullptr;
    };
    // Builds coefficients and bank from a validated payload for the current rate. On failure the
    // result is empty and `malformed` tells an unstable band from a lack of memory.
    Built Build(const std::uint8_t* payload, bool& malformed) const;
    // Swaps in a new bank, coefficient array and payload under the engine lock and frees the old
    // ones afterwards.
    void Install(Built built, std::uint8_t* payload, std::uint32_t payloadBytes);
    // The coefficients of a bank of `bands` bands.
    static std::size_t CoefficientCount(std::uint32_t bands);
    // Gives back a bank, its coefficients and a payload of `payloadBytes` (each may be null).
    static void FreeNotchMemory(KzNotchFilterBank* bank, float* coefficients, std::uint8_t* payload,
                                std::uint32_t payloadBytes);

    std::uint8_t notchEnabled_ = 0;
    KzNotchFilterBank* bank_ = nullptr;
    float* coefficients_ = nullptr;
    std::uint8_t* payload_ = nullptr;
    std::uint32_t payloadBytes_ = 0;
    KzGainParamSmoother notchedLevel_;
    KzGainParamSmoother removedLevel_;
    KzGainParamSmoother mixFollower_;
};

// KzEngineVariantT4: the tuner variant. A fixed graph on the converted first input:
//   slot 1  gain of +6 dB, in place on bus 3
//   slot 2  tuner, in place on bus 3 (starts muted)
//   slot 3  fan-out of bus 3 to the four output stages' buses 10, 11, 37, 38, 30, 31, 35, 36
// It is active from its creation; its outputs stay silent until a command unmutes the tuner.
// No command changes the graph; sub-id 2 carries the tuner's mute switch.
#pragma once

#include <cstdint>

#include "kernel/engine/variant/engine_variant.h"

class KzEngineVariantT4 : public KzEngineVariant {
  public:
    static constexpr std::uint32_t kSlotCount = 4;
    static constexpr std::uint32_t kGainSlot = 1;
    static constexpr std::uint32_t kTunerSlot = 2;
    static constexpr std::uint32_t kFanOutSlot = 3;
    // Input gain of the tuner path, in dB.
    static constexpr float kInputGainDb = 6.0f;
    // Class-1 sub-id that carries the tuner's mute switch (exactly 1 mutes).
    static constexpr std::uint32_t kCommandMute = 2;
    // The tuner's parameter id of its mute switch.
    static constexpr KzParamId kTunerMuteParam = 2;

    using KzEngineVariant::KzEngineVariant;

    // Slot table and factory (no link set), the three blocks filled and enabled, all reset,
    // then active.
    void Init() override;
    // Slots 1, 2, 3 in order, each if enabled and holding a block. Buses 1 and 2 are not
    // written.
    void Process(const float* input, float* left, float* right, std::uint32_t frames) override;
    // A switch, as the command variants' run flag (command_variant.h).
    bool IsActive() override { return KzReadSwitch(active) == 1; }
    std::uint32_t Command16(const KzEngineMessage* message) override;
    std::uint32_t SlotCount() override { return kSlotCount; }

    std::uint8_t active = 0;

  private:
    std::uint32_t Command(std::uint32_t word, std::uint32_t value);
};

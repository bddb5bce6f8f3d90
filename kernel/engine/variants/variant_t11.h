// KzEngineVariantT11: the two-input routing variant. Its fixed blocks copy the two inputs to the
// variant outputs (buses 1, 2) and the four output stages' buses; three effect positions, each an
// effect and the mixer behind it, are filled on command from effect codes:
//   slot 0        no block; its enabled flag switches the full graph on
//   slot 1        fan-out of inputs 3 and 29 (fixed)
//   slots 3, 4    channel A effect and mixer (stereo pair 10/11, mono source 3)
//   slots 6, 7    channel B effect and mixer (pair 30/31, mono source 29)
//   slot 8        copy of bus 31 into 11 (fixed)
//   slot 9        mix of 10 and 11 at -6 dB each into bus 3's buffer
//   slots 11, 12  second channel A effect and mixer, on that mix
//   slot 13       copy of 10/11 to the last stage's buses 37/38
// With the full graph off only slots 1 and 8 run, so the outputs carry the inputs unprocessed;
// whenever slot 13 does not run, buses 37/38 carry silence, and while slot 1 is empty (a patch
// clear can empty it) so do the buses it writes.
// The variant starts stopped (the engine outputs silence) until a run command.
#pragma once

#include <cstdint>

#include "kernel/engine/variant/engine_variant.h"

class KzBlockFactory;

class KzEngineVariantT11 : public KzEngineVariant {
  public:
    static constexpr std::uint32_t kSlotCount = 14;

    // Class-1 command sub-ids.
    static constexpr std::uint32_t kCommandBuild = 0;
    static constexpr std::uint32_t kCommandClear = 1;
    static constexpr std::uint32_t kCommandRun = 2;
    static constexpr std::uint32_t kCommandEnable = 3;

    using KzEngineVariant::KzEngineVariant;

    // Stopped; slot table, link set and factory; channel A routing; slots 9, 1, 8, 13 filled
    // and enabled.
    void Init() override;
    // Every enabled slot 0 to 13 that holds a block, in order.
    void ProcessSlots(std::uint32_t frames) override;
    // Full graph: slots 1 to 13 in order, each if enabled and holding a block; otherwise the
    // blocks of slots 1 and 8 whatever their flags. Buses 37/38 carry silence whenever slot 13
    // does not run, and slot 1's buses while it is empty. The buffers are not used: the blocks
    // are bound to their buses.
    void Process(const float* input, float* left, float* right, std::uint32_t frames) override;
    // A switch, as the command variants' run flag (command_variant.h).
    bool IsActive() override { return KzReadSwitch(active) == 1; }
    std::uint32_t Command16(const KzEngineMessage* message) override;
    std::uint32_t SlotCount() override { return kSlotCount; }
    std::uint32_t SectionBase(std::uint32_t section) override;

    // The two blocks of an effect code, bound to the buses the factory's bus set names now:
    // the effect (or a template chain) and the block after it (a mixer or the copy P). Either
    // may come back null (a code that is no block type builds no first block). Answers 0. Also
    // serves the variant of type 10.
    static std::uint32_t BuildEffect(KzBlockFactory& factory, std::uint32_t effectCode,
                                     KzBlock** first, KzBlock** second);

    std::uint32_t active = 0;

  private:
    std::uint32_t Build(std::uint32_t position, std::uint32_t effectCode);
    std::uint32_t Clear(std::uint32_t position);
    std::uint32_t Enable(std::uint32_t position, bool on);
};

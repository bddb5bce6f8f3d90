// KzCommandVariant: what the command-driven variants (types 3, 5, 9 and 10) share. Their
// graphs are filled by four class-1 commands (build, clear, run/stop, enable; a variant may add
// its own sub-ids, any other answers 3), they start stopped, a position is enabled together with
// its partner (a dynamics one-pole, a pair's mixer, a delay's crossfade), a block range is switched
// as a whole with the gain that sets its output level, and a class-3 value with source 5 to a
// range's first slot sets that level.
#pragma once

#include <cstdint>

#include "kernel/engine/variant/engine_variant.h"

class KzCommandVariant : public KzEngineVariant {
  public:
    // Class-1 command sub-ids.
    static constexpr std::uint32_t kCommandBuild = 0;
    static constexpr std::uint32_t kCommandClear = 1;
    static constexpr std::uint32_t kCommandRun = 2;
    static constexpr std::uint32_t kCommandEnable = 3;

    static constexpr std::uint32_t kFullGraphSlot = 0;

    using KzEngineVariant::KzEngineVariant;

    // The run flag is a switch (parameter_store.h): processing, on another processor, starts on
    // the graph the commands before it built and set.
    bool IsActive() override { return KzReadSwitch(active) == 1; }
    // Sub-ids 0 to 3 to Build, Clear, run/stop (active when the value is 0) and Enable; any
    // other to SpecialCommand.
    std::uint32_t Command16(const KzEngineMessage* message) override;

    std::uint32_t active = 0;

  protected:
    // One block range: its slots and the fixed gain that sets its output level.
    struct Range {
        std::uint32_t first;
        std::uint32_t last;
        std::uint32_t levelSlot;
    };

    virtual std::uint32_t Build(std::uint32_t d, std::uint32_t code) = 0;
    virtual std::uint32_t Clear(std::uint32_t d) = 0;
    virtual std::uint32_t Enable(std::uint32_t d, bool on) = 0;
    // A class-1 sub-id above 3 with its target d and value: 3 unless a variant knows it.
    virtual std::uint32_t SpecialCommand(std::uint32_t id, std::uint32_t d, std::uint32_t value);

    // For Init: stopped; the base Init, the link set and the factory. False when any of them
    // is missing, which leaves an empty variant: every operation finds nothing to do.
    bool InitCommandVariant();

    // The range of `ranges` whose first slot is `first`, or the one that holds slot d; null for
    // none.
    static const Range* RangeStartingAt(const Range* ranges, std::uint32_t count,
                                        std::uint32_t first);
    static const Range* RangeHolding(const Range* ranges, std::uint32_t count, std::uint32_t d);

    // Enable of a slot that is no range slot: an empty slot answers 4 (slot 0 stores the
    // full-graph switch instead); a block is reset when switched on, with the partner's block
    // (partner 0: none), switched, and the partner's flag follows.
    std::uint32_t EnableSlot(std::uint32_t d, bool on, std::uint32_t partner);
    // Clear of a position: slot d, then its partner's slot (partner 0: none).
    void ClearPosition(std::uint32_t d, std::uint32_t partner);
    // Every slot of the range emptied, its level gain disabled.
    void ClearRange(const Range& range);
    // Each range slot that holds a block is reset when switched on and takes the flag (empty
    // ones keep theirs); then the level gain's flag, its block reset too when `resetLevel`.
    void SwitchRange(const Range& range, bool on, bool resetLevel);
    // Class 3 as the base, except that a value with source 5 to a range's first slot goes to
    // parameter 3 (the level) of its level gain, when there is one, and the gain's answer is
    // the result; for the range that starts at `alsoLinked` the value then goes on to the link
    // set as well, whose answer is the result (slot 0 starts no range: none).
    std::uint32_t DispatchRangeLevel(std::uint32_t word, std::uint32_t value, const Range* ranges,
                                     std::uint32_t count, std::uint32_t alsoLinked = 0);
    // A fixed gain on one bus (input and output) with one parameter set; disabled.
    void AddFixedGain(std::uint32_t slot, std::uint32_t bus, KzParamId param, float value);
};

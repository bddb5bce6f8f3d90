// The engine variant the fuzz targets drive: a small graph over the variant base with a link
// set and the standard block factory. Its commands build a block of any type id at a slot
// (as effect codes from user mode do), clear, enable and start it; slot 1 runs whatever its flag.
#pragma once

#include <cstdint>

#include "kernel/engine/variant/engine_variant.h"

class KzFuzzVariant : public KzEngineVariant {
  public:
    static constexpr std::uint32_t kSlots = 16;
    static constexpr std::uint32_t kFixedSlot = 1;

    KzFuzzVariant(KzEngineBusSet* buses, const KzEngineContext* host)
        : KzEngineVariant(buses, host) {}

    void Init() override;
    void Process(const float* input, float* left, float* right, std::uint32_t frames) override;
    bool IsActive() override { return active_; }
    // Sub-id 0 build (value = block type), 1 clear, 2 stop (value != 0) or run, 3 enable.
    std::uint32_t Command16(const KzEngineMessage* message) override;
    std::uint32_t SlotCount() override { return kSlots; }
    std::uint32_t SectionBase(std::uint32_t section) override;

  private:
    bool active_ = false;
};

// A catalog whose types 3 and 5 build the fuzz variant.
const KzEngineVariantCatalog& KzFuzzCatalog();

// The grid links: the target follows a bilinear grid over two sources or a trilinear grid over
// three, with grid points at 0, 0.5 and 1 of each source.
#pragma once

#include <cstdint>

#include "kernel/engine/links/param_link.h"

// Kind 5: 3 x 3 grid, point index 3b + a.
class KzBilinearLink : public KzParamLink {
  public:
    static constexpr std::uint32_t kPoints = 9;

    KzBilinearLink(KzBlock* target, std::uint32_t slot, KzParamId paramId,
                   const std::uint32_t sources[3])
        : KzParamLink(KZ_LINK_BILINEAR, target, slot, paramId, sources) {}

    void SetPoint(std::uint32_t index, std::uint32_t value) override;
    // Stores the value of a matching source; any source re-evaluates and sends.
    std::uint32_t OnSource(std::uint32_t source, float value) override;
    std::uint32_t Sanitize() override;

    std::uint32_t grid[kPoints] = {};
};

// Kind 4: 3 x 3 x 3 grid, point index 9c + 3b + a.
class KzTrilinearLink : public KzParamLink {
  public:
    static constexpr std::uint32_t kPoints = 27;

    KzTrilinearLink(KzBlock* target, std::uint32_t slot, KzParamId paramId,
                    const std::uint32_t sources[3])
        : KzParamLink(KZ_LINK_TRILINEAR, target, slot, paramId, sources) {}

    void SetPoint(std::uint32_t index, std::uint32_t value) override;
    std::uint32_t OnSource(std::uint32_t source, float value) override;
    std::uint32_t Sanitize() override;

    std::uint32_t grid[kPoints] = {};
};

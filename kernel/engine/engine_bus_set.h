// The engine's bus set: 43 float buffers of 128 samples and the table of 49 bus ids that name
// them. Several ids may alias one buffer; id 0, ids 20 to 28 and ids of 49 or more are unbound
// (null). Variants re-point the channel ids (39 to 48) between the two channel routings. The
// ids' names are in engine_ids.h.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/engine_ids.h"

inline constexpr std::uint32_t KZ_BUS_BUFFER_COUNT = 43;

class KzEngineBusSet {
  public:
    // Builds the table in the A routing and zeroes every buffer.
    KzEngineBusSet();
    KzEngineBusSet(const KzEngineBusSet&) = delete;
    KzEngineBusSet& operator=(const KzEngineBusSet&) = delete;

    // The buffer an id names, or null for an unbound or out-of-range id.
    float* Bus(std::uint32_t id) const { return id < KZ_BUS_ID_COUNT ? ids_[id] : nullptr; }
    // A buffer by number (0 to 42), or null. The buffers lie one after another in this order.
    float* Buffer(std::uint32_t index) {
        return index < KZ_BUS_BUFFER_COUNT ? buffers_[index] : nullptr;
    }

    // Re-points ids 39 to 48 to the first (construction) routing.
    void SelectChannelA();
    // Re-points ids 39 to 48 to the second routing.
    void SelectChannelB();

    // Zeroes the buffers that carry the engine's input and outputs (0 to 5, 11 to 14, 40).
    void Clear();
    // Zeroes all 43 buffers, so no stale sample of another graph reaches an output.
    void ClearAll();

  private:
    void Point(std::uint32_t id, std::uint32_t buffer) { ids_[id] = buffers_[buffer]; }

    alignas(64) float buffers_[KZ_BUS_BUFFER_COUNT][KZ_BLOCK_FRAMES];
    float* ids_[KZ_BUS_ID_COUNT] = {};
};

/*
 * Applies the routing option by looking up one table row per option. Only the leading inputs of
 * the stage copy and of channel A's delay are re-bound; their other inputs and all outputs keep
 * their current buffers. Each block is re-bound under its own hold of the engine lock, after its
 * new input pointers have been resolved from the bus set.
 */
#include "kernel/engine/variants/routing_option.h"

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/engine_message.h"

namespace {

// Inputs of the stage copy and of channel A's delay per routing option.
struct RoutingRow {
    // Four stage-copy inputs and two delay inputs; these are the only inputs an option changes.
    std::uint32_t stageCopy[4];
    std::uint32_t delay[2];
};
// Rows are indexed by the option value, and rows 0 and 1 are identical. For example, option 2
// gives the stage copy input left, input right, variant out left and variant out right. It also
// gives the delay stage 2 left and right, instead of stage 2 left twice.
constexpr RoutingRow kRouting[] = {
    {{KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_RIGHT},
     {KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_LEFT}},  // 0
    {{KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_RIGHT},
     {KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_LEFT}},  // 1
    {{KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT, KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_RIGHT},
     {KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT}},  // 2
    {{KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT},
     {KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT}},  // 3
    {{KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT, KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_LEFT},
     {KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_LEFT}},  // 4
    {{KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT},
     {KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_LEFT}},  // 5
};

// Replaces the first `count` inputs; the other inputs and all outputs stay bound as they are.
void Rebind(KzEngineBusSet& buses, const KzEngineContext* host, KzBlock* block,
            const std::uint32_t* ids, std::uint32_t count) {
    if (block == nullptr) {
        return;
    }
    float* inputs[KZ_BLOCK_BUSES];
    float* outputs[KZ_BLOCK_BUSES];
    for (std::uint32_t i = 0; i < KZ_BLOCK_BUSES; ++i) {
        // Inputs at or past count keep the block's present pointer. Re-binding the delay with
        // count 2 therefore leaves inputs 2 to 7 as they were. Outputs are copied back unchanged.
        inputs[i] = i < count ? buses.Bus(ids[i]) : block->in[i];
        outputs[i] = block->out[i];
    }
    // The lock covers only BindBuses, so the engine never runs the block with some inputs old and
    // some new.
    KzEngineLockGuard lock(host, 0);
    block->BindBuses(inputs, outputs);
}

}  // namespace

std::uint32_t KzApplyRoutingOption(KzEngineBusSet& buses, const KzEngineContext* host,
                                   KzBlock* stageCopy, KzBlock* delay, std::uint32_t value) {
    // An option of 6 or more returns before either block is touched.
    if (value >= sizeof(kRouting) / sizeof(kRouting[0])) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    const RoutingRow& row = kRouting[value];
    // A null block is skipped inside Rebind, so a missing stage copy does not stop the delay from
    // being re-bound.
    Rebind(buses, host, stageCopy, row.stageCopy, 4);
    Rebind(buses, host, delay, row.delay, 2);
    return KZ_ENGINE_OK;
}

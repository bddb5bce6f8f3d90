// The routing option of the two-channel variants (class-1 sub-id 4): which buses the stage copy
// (the pass-through that feeds the stage pairs 10/11 and 30/31) and channel A's short delay
// read. Outputs stay bound as they are.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/engine_bus_set.h"

// Re-binds the listed inputs of the two blocks (either may be null) for option `value` under the
// engine lock, so that processing on another processor never sees half of the new inputs.
// Options 0 to 5; any other value answers 3 and changes nothing.
std::uint32_t KzApplyRoutingOption(KzEngineBusSet& buses, const KzEngineContext* host,
                                   KzBlock* stageCopy, KzBlock* delay, std::uint32_t value);

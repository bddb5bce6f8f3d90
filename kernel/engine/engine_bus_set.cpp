/*
 * Fills the bus set's id table from two sources: fixed bindings, set once at construction, and two
 * channel routings that copy a fixed id's buffer pointer into each channel id. Routing reads the
 * pointers of fixed ids, so the fixed bindings must be in place first. Ids that appear in neither
 * table keep the null from their initializer.
 */
#include "kernel/engine/engine_bus_set.h"

#include <cstring>

namespace {

// One fixed binding. Several ids may name the same buffer, as KZ_BUS_WORK16 and KZ_BUS_WORK18 both
// name buffer 18.
struct KzBusBinding {
    std::uint8_t id;
    std::uint8_t buffer;
};

// Fixed ids (those that the routings do not re-point): id -> buffer.
constexpr KzBusBinding kFixedBindings[] = {
    {KZ_BUS_VARIANT_OUT_LEFT, 41},
    {KZ_BUS_VARIANT_OUT_RIGHT, 42},
    {KZ_BUS_INPUT_LEFT, 0},
    {KZ_BUS_WORK4, 11},
    {KZ_BUS_WORK5, 12},
    {KZ_BUS_WORK6, 13},
    {KZ_BUS_WORK7, 14},
    {KZ_BUS_A_SPARE8, 15},
    {KZ_BUS_SPARE9, 17},
    {KZ_BUS_STAGE0_LEFT, 1},
    {KZ_BUS_STAGE0_RIGHT, 2},
    {KZ_BUS_A_WET_LEFT, 34},
    {KZ_BUS_A_WET_RIGHT, 35},
    {KZ_BUS_SPARE14, 38},
    {KZ_BUS_SPARE15, 39},
    {KZ_BUS_WORK16, 18},
    {KZ_BUS_SHARED17, 40},
    {KZ_BUS_WORK18, 18},
    {KZ_BUS_WORK19, 26},
    {KZ_BUS_INPUT_RIGHT, 3},
    {KZ_BUS_STAGE1_LEFT, 4},
    {KZ_BUS_STAGE1_RIGHT, 5},
    {KZ_BUS_B_WET_LEFT, 36},
    {KZ_BUS_B_WET_RIGHT, 37},
    {KZ_BUS_B_SPARE34, 16},
    {KZ_BUS_STAGE2_LEFT, 6},
    {KZ_BUS_STAGE2_RIGHT, 7},
    {KZ_BUS_STAGE3_LEFT, 8},
    {KZ_BUS_STAGE3_RIGHT, 9},
};

// Routings of the channel ids: each takes the buffer of a fixed bus id.
struct KzBusRoute {
    std::uint8_t id;
    // Always a fixed id in these tables, so a copy does not depend on the order of the routes or
    // on which routing was selected before.
    std::uint8_t sameAs;
};
constexpr KzBusRoute kRoutingA[] = {
    {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_INPUT_LEFT},    {KZ_BUS_CHANNEL_RESULT, KZ_BUS_INPUT_LEFT},
    {KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_STAGE0_LEFT}, {KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_STAGE0_RIGHT},
    {KZ_BUS_CHANNEL_SHARED42, KZ_BUS_SHARED17},    {KZ_BUS_CHANNEL_SHARED47, KZ_BUS_SHARED17},
    {KZ_BUS_CHANNEL_WET_LEFT, KZ_BUS_A_WET_LEFT},  {KZ_BUS_CHANNEL_WET_RIGHT, KZ_BUS_A_WET_RIGHT},
    {KZ_BUS_CHANNEL_SPARE46, KZ_BUS_A_SPARE8},     {KZ_BUS_CHANNEL_CONTROL, KZ_BUS_WORK4},
};
constexpr KzBusRoute kRoutingB[] = {
    {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_INPUT_RIGHT},   {KZ_BUS_CHANNEL_RESULT, KZ_BUS_INPUT_RIGHT},
    {KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_STAGE1_LEFT}, {KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_STAGE1_RIGHT},
    {KZ_BUS_CHANNEL_SHARED42, KZ_BUS_SHARED17},    {KZ_BUS_CHANNEL_SHARED47, KZ_BUS_SHARED17},
    {KZ_BUS_CHANNEL_WET_LEFT, KZ_BUS_B_WET_LEFT},  {KZ_BUS_CHANNEL_WET_RIGHT, KZ_BUS_B_WET_RIGHT},
    {KZ_BUS_CHANNEL_SPARE46, KZ_BUS_B_SPARE34},    {KZ_BUS_CHANNEL_CONTROL, KZ_BUS_WORK4},
};

// Buffers that carry the engine's input and outputs.
constexpr std::uint8_t kClearedBuffers[] = {0, 1, 2, 3, 4, 5, 11, 12, 13, 14, 40};

}  // namespace

KzEngineBusSet::KzEngineBusSet() {
    ClearAll();
    for (const KzBusBinding& b : kFixedBindings) {
        Point(b.id, b.buffer);
    }
    // Routing A is applied last because it reads the pointers the fixed bindings have just set;
    // for example, id 39 takes buffer 0 through KZ_BUS_INPUT_LEFT.
    SelectChannelA();
}

void KzEngineBusSet::SelectChannelA() {
    for (const KzBusRoute& r : kRoutingA) {
        // Only pointers change and no samples move, so switching routings leaves every fixed id
        // and every buffer's contents untouched.
        ids_[r.id] = ids_[r.sameAs];
    }
}

void KzEngineBusSet::SelectChannelB() {
    for (const KzBusRoute& r : kRoutingB) {
        ids_[r.id] = ids_[r.sameAs];
    }
}

void KzEngineBusSet::Clear() {
    // Buffers not in this list keep their samples; only ClearAll zeroes them.
    for (std::uint8_t index : kClearedBuffers) {
        std::memset(buffers_[index], 0, sizeof(buffers_[index]));
    }
}

void KzEngineBusSet::ClearAll() {
    std::memset(buffers_, 0, sizeof(buffers_));
}

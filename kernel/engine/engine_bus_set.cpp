#include "kernel/engine/engine_bus_set.h"

#include <cstring>

namespace {

struct KzBusBinding {
    std::uint8_t id;
    std::uint8_t buffer;
};

// Fixed ids (those that the routings do not re-point): id -> buffer.
constexpr KzBusBinding kFixedBindings[] = {
    {1, 41},  {2, 42},  {3, 0},   {4, 11},  {5, 12},  {6, 13},  {7, 14},  {8, 15},
    {9, 17},  {10, 1},  {11, 2},  {12, 34}, {13, 35}, {14, 38}, {15, 39}, {16, 18},
    {17, 40}, {18, 18}, {19, 26}, {29, 3},  {30, 4},  {31, 5},  {32, 36}, {33, 37},
    {34, 16}, {35, 6},  {36, 7},  {37, 8},  {38, 9},
};

// Routings of ids 39 to 48: each id takes the buffer of a fixed bus id.
struct KzBusRoute {
    std::uint8_t id;
    std::uint8_t sameAs;
};
constexpr KzBusRoute kRoutingA[] = {
    {39, 3}, {43, 3}, {40, 10}, {41, 11}, {42, 17}, {47, 17}, {44, 12}, {45, 13}, {46, 8}, {48, 4},
};
constexpr KzBusRoute kRoutingB[] = {
    {39, 29}, {43, 29}, {40, 30}, {41, 31}, {42, 17},
    {47, 17}, {44, 32}, {45, 33}, {46, 34}, {48, 4},
};

// Buffers that carry the engine's input and outputs.
constexpr std::uint8_t kClearedBuffers[] = {0, 1, 2, 3, 4, 5, 11, 12, 13, 14, 40};

}  // namespace

KzEngineBusSet::KzEngineBusSet() {
    ClearAll();
    for (const KzBusBinding& b : kFixedBindings) {
        Point(b.id, b.buffer);
    }
    SelectChannelA();
}

void KzEngineBusSet::SelectChannelA() {
    for (const KzBusRoute& r : kRoutingA) {
        ids_[r.id] = ids_[r.sameAs];
    }
}

void KzEngineBusSet::SelectChannelB() {
    for (const KzBusRoute& r : kRoutingB) {
        ids_[r.id] = ids_[r.sameAs];
    }
}

void KzEngineBusSet::Clear() {
    for (std::uint8_t index : kClearedBuffers) {
        std::memset(buffers_[index], 0, sizeof(buffers_[index]));
    }
}

void KzEngineBusSet::ClearAll() {
    std::memset(buffers_, 0, sizeof(buffers_));
}

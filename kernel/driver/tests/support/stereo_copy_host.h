// An engine host whose variant 5 copies its converted input pair to its outputs unchanged: the
// tests that follow the device's audio through the real engine host see the driver's path and the
// engine core, not the block library's graphs.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernel/driver/engine_host/engine_host.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/variant/engine_variant.h"

class KzStereoCopyVariant : public KzEngineVariant {
  public:
    using KzEngineVariant::KzEngineVariant;
    bool IsActive() override { return true; }
    void Process(const float* input, float* left, float* right, std::uint32_t frames) override {
        std::memcpy(left, input, sizeof(float) * frames);
        std::memcpy(right, buses->Bus(KZ_BUS_INPUT_RIGHT), sizeof(float) * frames);
    }
};

// A KzEngineHostFactory.
inline KzEngineHostPort* KzStereoCopyEngineHost() {
    static const KzEngineVariantCatalog catalog = [] {
        KzEngineVariantCatalog c;
        c.create[5] = [](KzEngineBusSet* buses, const KzEngineContext* host) -> KzEngineVariant* {
            return new KzStereoCopyVariant(buses, host);
        };
        return c;
    }();
    return KzCreateEngineHostWithCatalog(&catalog);
}

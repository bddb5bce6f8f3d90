// A small engine variant for the engine's tests: its graph is one one-pole low-pass from the
// input to the left output and the input times 0.5 to the right output, and it feeds the other
// three output stages' buses (30/31, 35/36, 37/38) from the same two signals, so a run split into
// blocks anywhere must give the same samples on every tap as one run. Its answers and activity
// are settable.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "kernel/engine/audio/peak_meter.h"
#include "kernel/engine/variant/engine_variant.h"

class KzProbeVariant : public KzEngineVariant {
  public:
    KzProbeVariant(KzEngineBusSet* buses, const KzEngineContext* host)
        : KzEngineVariant(buses, host) {}

    void Reset() override {
        ++resets;
        state = 0.0f;
    }
    std::uint32_t Update() override {
        ++updates;
        lastUpdateRate = host->rate;
        return refuseRate != 0.0f && host->rate == refuseRate ? 1 : 0;
    }
    bool IsActive() override { return active; }
    void Process(const float* input, float* left, float* right, std::uint32_t frames) override {
        for (std::uint32_t i = 0; i < frames; ++i) {
            state = state * 0.5f + input[i] * 0.5f;
            left[i] = state;
            right[i] = input[i] * 0.5f;
        }
        const std::uint32_t pairs[][2] = {{KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT},
                                          {KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT},
                                          {KZ_BUS_STAGE3_LEFT, KZ_BUS_STAGE3_RIGHT}};
        for (const auto& pair : pairs) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                buses->Bus(pair[0])[i] = left[i];
                buses->Bus(pair[1])[i] = right[i];
            }
        }
        framesSeen += frames;
        if (frames > largestBlock) {
            largestBlock = frames;
        }
    }
    std::uint32_t Command16(const KzEngineMessage* m) override {
        lastCommand = *m;
        return 7;
    }
    std::uint32_t Command64(KzPackedEngineMessage m) override {
        lastCommand = KzUnpackMessage(m);
        return 8;
    }
    std::uint32_t ReadMeters(KzMeterEntry* record, std::uint32_t /*entries*/) override {
        record[10].db = -6.0f;
        return 0;
    }

    bool active = true;
    float refuseRate = 0.0f;  // Update answers 1 at this rate
    float state = 0.0f;
    float lastUpdateRate = 0.0f;
    std::uint32_t resets = 0;
    std::uint32_t updates = 0;
    std::uint32_t framesSeen = 0;
    std::uint32_t largestBlock = 0;
    KzEngineMessage lastCommand{};
};

// Catalog for tests: types 3 and 5 build probe variants, type 4 fails as if memory ran out.
const KzEngineVariantCatalog& KzProbeCatalog();
// Number of probe variants created through KzProbeCatalog since the program started.
std::uint32_t KzProbeVariantsCreated();

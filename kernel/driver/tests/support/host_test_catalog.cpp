/*
 * Supplies the engine host's tests with a catalog whose slots 3 and 5 both create a pass-through
 * variant, plus functions to steer and inspect it. All variants share three file-level atomics:
 * the count set by KzHostTestSetBadValues is what each variant's Sanitize returns, and each
 * Command16 overwrites the word and value the getters read until KzHostTestResetCommands zeroes
 * them. The catalog is built on the first call and then reused.
 */
#include "kernel/driver/tests/support/host_test_catalog.h"

#include <atomic>
#include <new>

#include "kernel/engine/tone_engine.h"
#include "kernel/engine/variant/engine_variant.h"

namespace {

std::atomic<std::uint32_t> gBadValues{0};
std::atomic<std::uint32_t> gCommandWord{0};
std::atomic<std::uint32_t> gCommandValue{0};

class HostTestVariant : public KzEngineVariant {
  public:
    using KzEngineVariant::KzEngineVariant;
    void Process(const float* input, float* left, float* right, std::uint32_t frames) override {
        for (std::uint32_t i = 0; i < frames; ++i) {
            left[i] = input[i];
            right[i] = input[i];
        }
    }
    bool IsActive() override { return true; }
    std::uint32_t Sanitize() override { return gBadValues.load(); }
    std::uint32_t Command16(const KzEngineMessage* m) override {
        gCommandWord.store(m->word);
        gCommandValue.store(m->value);
        return 0;
    }
};

KzEngineVariant* CreateHostTestVariant(KzEngineBusSet* buses, const KzEngineContext* host) {
    // The nothrow new returns null on allocation failure instead of throwing, so the creator can
    // report the failure to its caller.
    return new (std::nothrow) HostTestVariant(buses, host);
}

KzEngineVariantCatalog MakeCatalog() {
    KzEngineVariantCatalog c{};
    // Every other slot stays value-initialized by the braces above.
    c.create[3] = CreateHostTestVariant;
    c.create[5] = CreateHostTestVariant;
    return c;
}

}  // namespace

const KzEngineVariantCatalog* KzHostTestCatalog() {
    static const KzEngineVariantCatalog catalog = MakeCatalog();
    return &catalog;
}

void KzHostTestSetBadValues(std::uint32_t count) {
    gBadValues.store(count);
}

std::uint32_t KzHostTestLastCommandWord() {
    return gCommandWord.load();
}

std::uint32_t KzHostTestLastCommandValue() {
    return gCommandValue.load();
}

void KzHostTestResetCommands() {
    gCommandWord.store(0);
    gCommandValue.store(0);
}

std::uint32_t KzHostTestEngineMode(const KzToneEngine* engine) {
    return engine != nullptr ? engine->mode() : 0;
}

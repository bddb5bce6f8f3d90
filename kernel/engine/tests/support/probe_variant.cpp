/*
 * Builds the test catalog once, on first use. Types T3 and T5 map to a factory that counts each
 * call and constructs a probe variant, and T4 maps to one that returns null.
 * KzProbeVariantsCreated reports the count.
 */
#include "kernel/engine/tests/support/probe_variant.h"

#include <new>

namespace {

std::uint32_t gCreated = 0;

KzEngineVariant* CreateProbe(KzEngineBusSet* buses, const KzEngineContext* host) {
    // The count rises before allocating, so a nothrow new that returns null is still counted.
    ++gCreated;
    return new (std::nothrow) KzProbeVariant(buses, host);
}

KzEngineVariant* CreateNothing(KzEngineBusSet*, const KzEngineContext*) {
    return nullptr;
}

KzEngineVariantCatalog MakeCatalog() {
    KzEngineVariantCatalog c{};
    c.create[KZ_VARIANT_SINGLE_CHANNEL_T3] = CreateProbe;
    c.create[KZ_VARIANT_TUNER_T4] = CreateNothing;
    c.create[KZ_VARIANT_TWO_CHANNEL_T5] = CreateProbe;
    return c;
}

}  // namespace

const KzEngineVariantCatalog& KzProbeCatalog() {
    static const KzEngineVariantCatalog catalog = MakeCatalog();
    return catalog;
}

std::uint32_t KzProbeVariantsCreated() {
    return gCreated;
}

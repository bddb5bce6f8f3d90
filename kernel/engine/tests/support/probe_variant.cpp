#include "kernel/engine/tests/support/probe_variant.h"

#include <new>

namespace {

std::uint32_t gCreated = 0;

KzEngineVariant* CreateProbe(KzEngineBusSet* buses, const KzEngineContext* host) {
    ++gCreated;
    return new (std::nothrow) KzProbeVariant(buses, host);
}

KzEngineVariant* CreateNothing(KzEngineBusSet*, const KzEngineContext*) {
    return nullptr;
}

KzEngineVariantCatalog MakeCatalog() {
    KzEngineVariantCatalog c{};
    c.create[3] = CreateProbe;
    c.create[4] = CreateNothing;
    c.create[5] = CreateProbe;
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

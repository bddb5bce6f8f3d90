#include "kernel/engine/engine_ids.h"
#include "kernel/engine/variant/engine_variant.h"
#include "kernel/engine/variants/variant_creators.h"

namespace {

// One line per type that the system builds.
KzEngineVariantCatalog MakeStandardCatalog() {
    KzEngineVariantCatalog c{};
    c.create[KZ_VARIANT_SINGLE_CHANNEL_T3] = KzCreateEngineVariantT3;
    c.create[KZ_VARIANT_TUNER_T4] = KzCreateEngineVariantT4;
    c.create[KZ_VARIANT_TWO_CHANNEL_T5] = KzCreateEngineVariantT5;
    c.create[KZ_VARIANT_FULL_TWO_CHANNEL_T9] = KzCreateEngineVariantT9;
    c.create[KZ_VARIANT_ROUTING_T11] = KzCreateEngineVariantT11;
    c.create[KZ_VARIANT_COMPACT_TWO_CHANNEL_T10] = KzCreateEngineVariantT10;
    return c;
}

}  // namespace

// The system's variant types get their creators here as they are built; a type without a
// creator cannot be selected (the engine answers 1).
const KzEngineVariantCatalog& KzStandardVariantCatalog() {
    static const KzEngineVariantCatalog catalog = MakeStandardCatalog();
    return catalog;
}

#include "kernel/engine/variant/engine_variant.h"

// The system's variant types get their creators here as they are built; a type without a
// creator cannot be selected (the engine answers 1).
const KzEngineVariantCatalog& KzStandardVariantCatalog() {
    static const KzEngineVariantCatalog catalog{};
    return catalog;
}

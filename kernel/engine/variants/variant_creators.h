// Creators of the engine variant types, as the variant catalog (variant/variant_catalog.cpp)
// names them. Each allocates the variant (not yet initialised) or answers null without memory.
#pragma once

#include "kernel/engine/variant/engine_variant.h"

KzEngineVariant* KzCreateEngineVariantT3(KzEngineBusSet* buses, const KzEngineContext* host);
KzEngineVariant* KzCreateEngineVariantT4(KzEngineBusSet* buses, const KzEngineContext* host);
KzEngineVariant* KzCreateEngineVariantT5(KzEngineBusSet* buses, const KzEngineContext* host);
KzEngineVariant* KzCreateEngineVariantT9(KzEngineBusSet* buses, const KzEngineContext* host);
KzEngineVariant* KzCreateEngineVariantT11(KzEngineBusSet* buses, const KzEngineContext* host);
KzEngineVariant* KzCreateEngineVariantT10(KzEngineBusSet* buses, const KzEngineContext* host);

// The engine host as the streaming engine's KzEngineHostPort: keeps the host's stream state in
// step with the format block and hands it each completed set as a KzEngineAudioBuffer.
#pragma once

#include "kernel/driver/stream/engine_host_port.h"

struct KzEngineVariantCatalog;

// The device's engine host with the system's variant catalog (null without memory).
KzEngineHostPort* KzCreateEngineHost();
// The same with a given catalog (tests).
KzEngineHostPort* KzCreateEngineHostWithCatalog(const KzEngineVariantCatalog* catalog);

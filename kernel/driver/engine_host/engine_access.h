// The engine host's calls into the tone engine, kept in one translation unit that includes the
// engine's headers and no kernel header, so that the host's own code (spin locks, threads, the
// proxy link) never needs the engine's class definitions.
#pragma once

#include <cstdint>

#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"

class KzToneEngine;
struct KzEngineVariantCatalog;

// A new engine with the host's callbacks, or null without memory.
KzToneEngine* KzEngineAccessCreate(const KzEngineVariantCatalog* catalog, KzEngineLockFn lock,
                                   KzEngineUnlockFn unlock, void* userData);
void KzEngineAccessDelete(KzToneEngine* engine);
std::uint32_t KzEngineAccessMessage(KzToneEngine& engine, const KzEngineMessage& message);
// A list of `size` received bytes; packed selects the 8-byte form.
std::uint32_t KzEngineAccessList(KzToneEngine& engine, const void* list, std::uint32_t size,
                                 bool packed);
std::uint32_t KzEngineAccessConfigure(KzToneEngine& engine, std::uint32_t variantType,
                                      const KzEngineFormat& input, const KzEngineFormat& output);
void KzEngineAccessProcess(KzToneEngine& engine, KzEngineIo* io, std::uint32_t frames);
// Replaces bad state values (the caller holds the engine lock); how many.
std::uint32_t KzEngineAccessSanitize(KzToneEngine& engine);

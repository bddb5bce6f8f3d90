/*
 * Forwards each host call one-to-one to the tone engine. The only additions are the nothrow
 * allocation in Create and the wiring of the host's lock callbacks before the engine is returned.
 * References are passed on as pointers where the engine's methods take pointers.
 */
#include "kernel/driver/engine_host/engine_access.h"

#include <new>

#include "kernel/engine/engine_message_list.h"
#include "kernel/engine/tone_engine.h"

KzToneEngine* KzEngineAccessCreate(const KzEngineVariantCatalog* catalog, KzEngineLockFn lock,
                                   KzEngineUnlockFn unlock, void* userData) {
    // A nothrow new yields null instead of throwing, which callers check; callbacks are set only
    // on a created engine.
    auto* engine = new (std::nothrow) KzToneEngine(catalog);
    if (engine != nullptr) {
        engine->SetCallbacks(lock, unlock, userData);
    }
    return engine;
}

void KzEngineAccessDelete(KzToneEngine* engine) {
    delete engine;
}

std::uint32_t KzEngineAccessMessage(KzToneEngine& engine, const KzEngineMessage& message) {
    return engine.HandleMessage(&message);
}

std::uint32_t KzEngineAccessList(KzToneEngine& engine, const void* list, std::uint32_t size,
                                 bool packed) {
    return KzExecuteMessageList(engine, list, size, packed);
}

std::uint32_t KzEngineAccessConfigure(KzToneEngine& engine, std::uint32_t variantType,
                                      const KzEngineFormat& input, const KzEngineFormat& output) {
    return engine.Configure(variantType, &input, &output);
}

void KzEngineAccessProcess(KzToneEngine& engine, KzEngineIo* io, std::uint32_t frames) {
    engine.Process(io, frames);
}

std::uint32_t KzEngineAccessSanitize(KzToneEngine& engine) {
    return engine.Sanitize();
}

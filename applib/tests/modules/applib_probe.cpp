// The library's thread table as a program's module: the table and its id
// counter are the module's statics, so each process that loads it has its own.
#include <cstdint>

#include "applib/threads/kz_thread_manager.h"

namespace {

KzResult ReturnValue(void* user) {
    return static_cast<KzResult>(reinterpret_cast<std::uintptr_t>(user));
}

}  // namespace

// Starts a thread that returns `value`; its id (0 when it did not start).
extern "C" std::uint32_t TaliqProbeStartThread(std::uint32_t value) {
    std::uint32_t id = 0;
    KzThreadManager::Instance()->StartFunction(
        ReturnValue, reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)), &id);
    return id;
}

// The thread's result once it ended.
extern "C" std::uint32_t TaliqProbeWait(std::uint32_t id) {
    return KzThreadManager::Instance()->Wait(id, 10000);
}

extern "C" void TaliqProbeEnd() {
    KzThreadManager::DestroyAll();
}

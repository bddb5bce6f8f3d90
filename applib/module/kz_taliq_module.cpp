// The library's module entry: it records the module handle that the
// application object's Init takes, and names the exports so that the
// linker takes them (and everything they use) from the library.
#include "applib/app/kz_taliq_library.h"
#include "applib/taliq/kz_taliq.h"
#include "applib/threads/kz_timer_resolution.h"
#include "platform/module/module.h"

namespace {

__attribute__((used)) const void* const kExports[] = {
    reinterpret_cast<const void*>(&TaliqInit),
    reinterpret_cast<const void*>(&TaliqExit),
    reinterpret_cast<const void*>(&TaliqGetVersionA),
    reinterpret_cast<const void*>(&TaliqGetVersionW),
    reinterpret_cast<const void*>(&TaliqGetLastErrorA),
    reinterpret_cast<const void*>(&TaliqGetLastErrorW),
    reinterpret_cast<const void*>(&TaliqVersionToString),
    reinterpret_cast<const void*>(&TaliqLaunchTrellup),
    reinterpret_cast<const void*>(&TaliqGetNumHardwareDevices),
    reinterpret_cast<const void*>(&TaliqGetHardwareDeviceInfo),
    reinterpret_cast<const void*>(&TaliqCommandInterface),
};

}  // namespace

extern "C" BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        TaliqLibrary().module = instance;
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // Unloaded by FreeLibrary: the program goes on without this copy, so
        // what it made on the heap goes with it. (At the program's exit its
        // threads may still run, and the heap ends with the program anyway.)
        KzTimerResolution::FreeState();
    }
    return TRUE;
}

// The four exports of the in-process server, for the build the module was
// made for (KzAsioThisBuild).
#include <cstdio>

#include "asio/builds/kz_asio_build_values.h"
#include "asio/com/kz_asio_exports.h"
#include "asio/com/kz_com_objects.h"
#include "asio/com/kz_com_registration.h"
#include "asio/driver/kz_win_asio_drv.h"
#include "platform/win32/debug_output.h"

namespace {

// Passed to registration as the class's threading model.
constexpr char kThreadingModel[] = "Apartment";

// The template keeps a pointer to this build's class id, and its create routine is the driver's
// CreateInstance.
CFactoryTemplate Template() {
    const KzAsioBuildValues& build = KzAsioThisBuild();
    return {build.driverName, &build.clsid, &KzWinAsioDrv::CreateInstance};
}

// snprintf cuts the message to 63 characters. The -1 answered as the HRESULT is negative, so it
// counts as a failure.
HRESULT Report(const char* format, long result) {
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<int>(result));
    MessageBoxA(nullptr, text, KzAsioThisBuild().driverName, MB_OK);
    return -1;
}

}  // namespace

HRESULT KzAsioGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (!KzEqualGuid(iid, IID_IUnknown) && !KzEqualGuid(iid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    // Made once, on the first call. It is static because each factory keeps a pointer to it for
    // its whole life.
    static const CFactoryTemplate kTemplate = Template();
    if (!KzEqualGuid(clsid, *kTemplate.clsid)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    auto* factory = new (std::nothrow) CClassFactory(&kTemplate);
    if (factory == nullptr) {
        return E_OUTOFMEMORY;
    }
    // A new factory starts with no references, so this AddRef is the caller's.
    factory->AddRef();
    *object = static_cast<IClassFactory*>(factory);
    return S_OK;
}

HRESULT KzAsioCanUnloadNow() {
    // A factory is itself a CBaseObject, so any factory still alive keeps the module loaded, as
    // does any LockServer lock.
    return CClassFactory::ServerLocks() > 0 || CBaseObject::LiveObjects() > 0 ? S_FALSE : S_OK;
}

HRESULT KzAsioRegisterServer() {
    const KzAsioBuildValues& build = KzAsioThisBuild();
    const long result = RegisterComServer(build.clsid, build.moduleName, build.registryName,
                                          build.registryName, kThreadingModel);
    return result == 0 ? S_OK : Report("Register Server failed ! (%d)", result);
}

HRESULT KzAsioUnregisterServer() {
    const KzAsioBuildValues& build = KzAsioThisBuild();
    const long result = UnregisterComServer(build.clsid, build.moduleName, build.registryName);
    return result == 0 ? S_OK : Report("Unregister Server failed ! (%d)", result);
}

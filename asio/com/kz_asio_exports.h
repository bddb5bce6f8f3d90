// What the module's four exports do; each module's entry file (generated per
// build) names them DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
// DllUnregisterServer.
#pragma once

#include "platform/com/com.h"

HRESULT KzAsioGetClassObject(REFCLSID clsid, REFIID iid, void** object);
HRESULT KzAsioCanUnloadNow();
HRESULT KzAsioRegisterServer();
HRESULT KzAsioUnregisterServer();

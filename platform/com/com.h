// COM as in-process servers use it: a thread initialises COM, creates an
// object of a class by its class id, and talks to it through interfaces
// derived from IUnknown. CoCreateInstance finds the server through the class
// key (HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32, whose default value is
// the server's path), loads it as a module of the process (platform/module/)
// and asks its DllGetClassObject for the class factory. A loaded server stays
// until it answers S_OK to DllCanUnloadNow when the process's COM asks:
// CoFreeUnusedLibraries, and the last CoUninitialize of the process; one that
// never does is unloaded with the process.
//
// There are no apartments beyond their bookkeeping: objects are called
// directly from any thread (no proxies), and the class key's ThreadingModel
// is not read. Only in-process servers exist.
#pragma once

#include "platform/win32/win_types.h"

typedef LONG HRESULT;
typedef GUID IID;
typedef GUID CLSID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const GUID& REFGUID;
typedef CLSID* LPCLSID;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define HRESULT_FROM_WIN32(error)      \
    (static_cast<HRESULT>(error) <= 0  \
         ? static_cast<HRESULT>(error) \
         : static_cast<HRESULT>((static_cast<DWORD>(error) & 0x0000FFFF) | 0x80070000))

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_ALL = 0x17;

// {00000000-0000-0000-C000-000000000046} and {00000001-0000-0000-C000-000000000046}.
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The interfaces' slots in COM's order. An object is destroyed by its own
// Release, never deleted through an interface.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

  protected:
    ~IClassFactory() = default;
};

// The exports an in-process server offers.
typedef HRESULT (*KzDllGetClassObjectRoutine)(REFCLSID clsid, REFIID iid, void** object);
typedef HRESULT (*KzDllCanUnloadNowRoutine)();

// S_OK for a thread's first initialisation, S_FALSE for a further one of the
// same kind (each needs its CoUninitialize), RPC_E_CHANGED_MODE for one of the
// other kind.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();

// CO_E_NOTINITIALIZED on a thread that did not initialise COM;
// REGDB_E_CLASSNOTREG without a class key and InprocServer32 path (or without
// CLSCTX_INPROC_SERVER); the loader's error as an HRESULT when the server does
// not load; CO_E_ERRORINDLL when it has no DllGetClassObject; otherwise what
// DllGetClassObject and the factory's CreateInstance answer.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid,
                         LPVOID* object);
// Unloads the servers of the process that answer S_OK to DllCanUnloadNow.
void CoFreeUnusedLibraries();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case), in memory that the
// caller frees with CoTaskMemFree; E_OUTOFMEMORY, E_INVALIDARG for a null out.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
// The braced form only (either case); CO_E_CLASSSTRING for any other text.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID memory);

// The nineteen builds as regsvr32 and an ASIO host see them: each registers
// its own class key (module path, threading model) and ASIO key (class id,
// description), a host lists them all and creates each one by its class id
// (names and channel counts from the build's row), and unregistering takes
// both keys away again. Registering again from the same path keeps the class
// key but recreates the ASIO key (host preferences go); another path
// replaces the class key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "asio/builds/kz_asio_build_values.h"
#include "asio/tests/support/asio_machine.h"
#include "asio/tests/support/asio_test_host.h"
#include "platform/module/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/text_encoding.h"

namespace {

// Turns a class id into its braced text through StringFromCLSID and narrows it into a 64-byte
// buffer. The wide string is freed before returning.
std::string ClsidText(const CLSID& clsid) {
    LPOLESTR wide = nullptr;
    EXPECT_EQ(StringFromCLSID(clsid, &wide), S_OK);
    char text[64] = "";
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    CoTaskMemFree(wide);
    return text;
}

// A REG_SZ value: its text and whether it was stored with its terminator.
struct Text {
    bool present = false;
    std::string text;
    // The text alone drops the terminator, so this records whether the stored size included it.
    bool terminated = false;
};

// Reads one REG_SZ value; a null name reads the key's default value. The text ends at the first
// NUL within the returned size, so "Apartment" stored in 10 bytes or in 9 gives the same text,
// with terminated true only for 10. A key that won't open, a failed query (including a value
// larger than 512 bytes) or another type leaves present false and the text empty.
Text ReadText(HKEY root, const std::string& key, const char* value) {
    Text out;
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return out;
    }
    char data[512] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    if (RegQueryValueExA(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
        out.present = true;
        out.terminated = size > 0 && data[size - 1] == '\0';
        out.text = std::string(data, strnlen(data, size));
    }
    RegCloseKey(opened);
    return out;
}

// A key counts as existing only if it opens for reading.
bool KeyExists(HKEY root, const std::string& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(opened);
    return true;
}

// Bytes go through unsigned char so values above 0x7F never reach tolower as negative values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Every build is registered before the listing because the host must see exactly
// KZ_ASIO_BUILD_COUNT drivers. Every build is unregistered before the final check that the list is
// empty.
TEST(AsioRegistration, EveryBuildRegistersItsOwnKeysAndAHostCreatesIt) {
    AsioMachine machine(64);
    std::set<std::string> clsids;
    for (const KzAsioBuildValues& build : kKzAsioBuilds) {
        SCOPED_TRACE(build.deliverable);
        ASSERT_EQ(AsioMachine::CallRegistration(build, 64, "DllRegisterServer"), S_OK);
        const std::string clsid = ClsidText(build.clsid);
        // The set drops a repeated class id, so two builds sharing one leave its size below the
        // build count.
        clsids.insert(clsid);
        const std::string classKey = "CLSID\\" + clsid;
        const Text description = ReadText(HKEY_CLASSES_ROOT, classKey, nullptr);
        EXPECT_EQ(description.text, build.registryName);
        EXPECT_TRUE(description.terminated);
        const Text server = ReadText(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", nullptr);
        // The stored server path is compared with the lowercased simulated path, so registration
        // must write its own path in lower case.
        EXPECT_EQ(server.text, Lower(AsioMachine::ModulePath(build, 64)));
        EXPECT_TRUE(server.terminated);
        EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "ThreadingModel").text,
                  "Apartment");
        // The ASIO key is named by the build's registry name, and its Description repeats that
        // name.
        const std::string asioKey = std::string("SOFTWARE\\ASIO\\") + build.registryName;
        const Text asioClsid = ReadText(HKEY_LOCAL_MACHINE, asioKey, "CLSID");
        EXPECT_EQ(asioClsid.text, clsid);
        EXPECT_TRUE(asioClsid.terminated);
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, asioKey, "Description").text, build.registryName);
    }
    EXPECT_EQ(clsids.size(), KZ_ASIO_BUILD_COUNT) << "every build has a class id of its own";

    // A host lists every driver and creates each by its class id.
    const std::vector<AsioRegisteredDriver> drivers = AsioListDrivers();
    ASSERT_EQ(drivers.size(), KZ_ASIO_BUILD_COUNT);
    for (const AsioRegisteredDriver& listed : drivers) {
        // Each listed key is matched to its build by key name. A key with no build fails with its
        // name shown.
        const auto build = std::find_if(
            kKzAsioBuilds.begin(), kKzAsioBuilds.end(),
            [&](const KzAsioBuildValues& b) { return listed.keyName == b.registryName; });
        ASSERT_NE(build, kKzAsioBuilds.end()) << listed.keyName;
        SCOPED_TRACE(build->deliverable);
        // Each driver is created through the listed class id, then its name and channel counts
        // must equal the build's row.
        AsioTestHost host(listed.clsid);
        ASSERT_EQ(host.Created(), S_OK);
        char name[32] = "";
        host->getDriverName(name);
        EXPECT_STREQ(name, build->driverName);
        std::int32_t inputs = 0;
        std::int32_t outputs = 0;
        EXPECT_EQ(host->getChannels(&inputs, &outputs), ASE_OK);
        EXPECT_EQ(static_cast<std::uint32_t>(inputs), build->inputs);
        EXPECT_EQ(static_cast<std::uint32_t>(outputs), build->outputs);
        EXPECT_EQ(host->getDriverVersion(), 0x04010168);
    }

    for (const KzAsioBuildValues& build : kKzAsioBuilds) {
        SCOPED_TRACE(build.deliverable);
        ASSERT_EQ(AsioMachine::CallRegistration(build, 64, "DllUnregisterServer"), S_OK);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + ClsidText(build.clsid)));
        EXPECT_FALSE(
            KeyExists(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\ASIO\\") + build.registryName));
    }
    // With every build unregistered, no ASIO key with a class id remains to list.
    EXPECT_TRUE(AsioListDrivers().empty());
}

// A HostPrefs subkey and a Mark value on the class key are planted first. A registration from the
// same path must keep Mark but lose HostPrefs. After the server path is changed, a registration
// must lose Mark too and restore the path.
TEST(AsioRegistration, RegisteringAgainKeepsTheClassKeyButDropsHostPreferences) {
    AsioMachine machine(64);
    const KzAsioBuildValues& build = *KzAsioFindBuild("kzbwasio");
    ASSERT_EQ(AsioMachine::CallRegistration(build, 64, "DllRegisterServer"), S_OK);
    const std::string classKey = "CLSID\\" + ClsidText(build.clsid);
    const std::string prefs = std::string("SOFTWARE\\ASIO\\") + build.registryName + "\\HostPrefs";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, prefs.c_str(), &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // A value of the class key's own marks it: it survives a registration from the same path.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // The size 2 includes the terminator of "1".
    RegSetValueExA(key, "Mark", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
    RegCloseKey(key);

    ASSERT_EQ(AsioMachine::CallRegistration(build, 64, "DllRegisterServer"), S_OK);
    EXPECT_TRUE(ReadText(HKEY_CLASSES_ROOT, classKey, "Mark").present);
    // HostPrefs vanishing shows the ASIO key was recreated, not updated.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, prefs));

    // Another path: the class key is made anew.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, (classKey + "\\InprocServer32").c_str(), 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // sizeof other counts the terminator, so this path is stored terminated, like the build's own.
    const char other[] = "c:\\elsewhere\\kzbwasio_x64.dll";
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof other);
    RegCloseKey(key);
    ASSERT_EQ(AsioMachine::CallRegistration(build, 64, "DllRegisterServer"), S_OK);
    // Mark vanishing shows the class key was deleted and made anew.
    EXPECT_FALSE(ReadText(HKEY_CLASSES_ROOT, classKey, "Mark").present);
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", nullptr).text,
              Lower(AsioMachine::ModulePath(build, 64)));
    ASSERT_EQ(AsioMachine::CallRegistration(build, 64, "DllUnregisterServer"), S_OK);
}

// Loads one build directly through its 64-bit simulated path and checks its class object's and
// driver's answers, then the unload state across references and a server lock.
TEST(AsioRegistration, TheClassObjectAndTheObjectAnswerOnlyTheirInterfaces) {
    AsioMachine machine(64);
    const KzAsioBuildValues& build = *KzAsioFindBuild("KzCatrixQe");
    HMODULE module = LoadLibraryA(AsioMachine::ModulePath(build, 64).c_str());
    ASSERT_NE(module, nullptr);
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT (*)();
    auto get = reinterpret_cast<GetClassObject>(GetProcAddress(module, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<CanUnloadNow>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_NE(get, nullptr);
    ASSERT_NE(canUnload, nullptr);

    void* object = nullptr;
    const CLSID other = KzAsioFindBuild("KzCatrixQePro")->clsid;
    // Each module serves only its own class id; another build's id is refused even for
    // IClassFactory.
    EXPECT_EQ(get(other, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    // The class object answers only IClassFactory, not the driver's interface id.
    EXPECT_EQ(get(build.clsid, build.clsid, &object), E_NOINTERFACE);
    ASSERT_EQ(get(build.clsid, IID_IClassFactory, &object), S_OK);
    auto* factory = static_cast<IClassFactory*>(object);
    EXPECT_EQ(canUnload(), S_FALSE);  // the factory lives

    // The factory itself stands in as an outer object; with one given, asking for the driver's
    // interface id gets E_NOINTERFACE.
    IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
    EXPECT_EQ(factory->CreateInstance(outer, build.clsid, &object), E_NOINTERFACE);
    EXPECT_EQ(factory->CreateInstance(nullptr, build.clsid, nullptr), E_POINTER);
    ASSERT_EQ(factory->CreateInstance(nullptr, build.clsid, &object), S_OK);
    auto* driver = static_cast<IASIO*>(object);
    // face starts non-null so the next checks prove a refused QueryInterface clears the out
    // pointer.
    void* face = &object;
    EXPECT_EQ(driver->QueryInterface(other, &face), E_NOINTERFACE);
    EXPECT_EQ(face, nullptr);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // The count returned is 1 because the pointer from CreateInstance still holds its reference.
    EXPECT_EQ(unknown->Release(), 1u);
    // The lock set here keeps the module loaded after the factory and the driver both drop to
    // zero.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(driver->Release(), 0u);
    EXPECT_EQ(canUnload(), S_FALSE);  // locked
    // A fresh class object is needed only to undo the lock; once it is released, the module may
    // unload.
    EXPECT_EQ(get(build.clsid, IID_IClassFactory, &object), S_OK);
    factory = static_cast<IClassFactory*>(object);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(canUnload(), S_OK);
    FreeLibrary(module);
}

}  // namespace

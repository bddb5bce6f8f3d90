// COM over the registry and the module loader, with a real in-process server
// (tests/modules/com_probe.cpp): objects created through the class key's
// InprocServer32 path and released to zero, the server kept while it says so
// and unloaded when it agrees, and class ids as text.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/com.h"
#include "platform/com/tests/support/com_probe_ids.h"
#include "platform/io/process.h"
#include "platform/io/unicode_string.h"
#include "platform/module/module.h"
#include "platform/module/tests/support/test_module_path.h"
#include "platform/registry/registry.h"
#include "platform/win32/registry.h"
#include "platform/win32/user_report.h"

namespace {

// Matches the upper-case text COM builds from CLSID_KzComProbe, as the class id test checks, so
// RegisterServer writes the key that CoCreateInstance opens.
constexpr char16_t kClassKey[] = u"CLSID\\{6B1D3F52-8C7A-4E21-9D0B-5A4C3E2F1A10}";

class ComTest : public ::testing::Test {
  protected:
    // registry_ is declared first, so it exists before the process. Each test gets its own
    // registry, made active here and cleared in the destructor, so no class key reaches another
    // test.
    ComTest() : process_(u"host.exe", 64), scope_(&process_) { KzRegistrySetActive(&registry_); }
    ~ComTest() override { KzRegistrySetActive(nullptr); }

    // Registers the server as its registration does: the class key and its
    // InprocServer32 subkey with the server's path as default value.
    void RegisterServer(const std::u16string& path) {
        HKEY key = nullptr;
        const std::u16string server = std::u16string(kClassKey) + u"\\InprocServer32";
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size counts the terminator, which the runtime trims when it reads the path.
        ASSERT_EQ(
            RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
        const char16_t model[] = u"Apartment";
        // Written as a registration would write it, although creation never reads it.
        RegSetValueExW(key, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model),
                       sizeof model);
        RegCloseKey(key);
    }

    std::u16string ServerPath() const { return KzUtf8ToU16(KzTestModulePath("kzcomprobe.dll")); }
    // Looks the module up by file name. It turns false only after COM's FreeLibrary drops the last
    // load.
    bool ServerLoaded() const { return GetModuleHandleA("kzcomprobe.dll") != nullptr; }

    KzRegistry registry_;
    KzProcess process_;
    KzProcessScope scope_;
};

TEST_F(ComTest, AnObjectMadeThroughTheClassKeyLivesUntilItsLastRelease) {
    RegisterServer(ServerPath());
    void* object = nullptr;
    EXPECT_EQ(
        CoCreateInstance(CLSID_KzComProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IKzComProbe, &object),
        CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // The nested initialisation of the same kind needs its own CoUninitialize. The refused
    // multithreaded request adds no count, so exactly two CoUninitialize calls follow below.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);

    ASSERT_EQ(
        CoCreateInstance(CLSID_KzComProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IKzComProbe, &object),
        S_OK);
    auto* probe = static_cast<IKzComProbe*>(object);
    EXPECT_EQ(probe->LiveObjects(), 1u);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(probe->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // Preset to non-null so the check below shows that the refusal nulled it.
    void* nothing = &object;
    EXPECT_EQ(probe->QueryInterface(IID_IClassFactory, &nothing), E_NOINTERFACE);
    EXPECT_EQ(nothing, nullptr);
    // Two references exist here, the creation's and the query's, so this Release leaves 1.
    EXPECT_EQ(unknown->Release(), 1u);

    // The server stays while an object lives, whoever asks.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ServerLoaded());
    EXPECT_EQ(probe->LiveObjects(), 1u);
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_TRUE(ServerLoaded());  // until COM asks again
    CoFreeUnusedLibraries();
    // DllCanUnloadNow now answers S_OK, so FreeUnused erases the entry and frees COM's only load.
    EXPECT_FALSE(ServerLoaded());

    CoUninitialize();
    CoUninitialize();
    // After the second CoUninitialize, the thread's entry is gone, so creation is refused again.
    EXPECT_EQ(
        CoCreateInstance(CLSID_KzComProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IKzComProbe, &object),
        CO_E_NOTINITIALIZED);
    EXPECT_TRUE(KzWinReportProcess(process_).Clean()) << KzWinReportProcess(process_).Describe();
}

TEST_F(ComTest, TheLastUninitialiseUnloadsAServerThatAgreesAndKeepsOneThatDoesNot) {
    RegisterServer(ServerPath());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KzComProbe, nullptr, CLSCTX_ALL, IID_IKzComProbe, &object),
              S_OK);
    // This is the process's last uninitialisation, so FreeUnused asks the server, which refuses
    // while the probe lives.
    CoUninitialize();
    EXPECT_TRUE(ServerLoaded());  // an object still lives: the server said no
    static_cast<IKzComProbe*>(object)->Release();

    // A first initialisation again. The server is still listed, so LoadServer drops the extra load
    // it takes.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_KzComProbe, nullptr, CLSCTX_ALL, IID_IUnknown, &object), S_OK);
    static_cast<IUnknown*>(object)->Release();
    CoUninitialize();
    EXPECT_FALSE(ServerLoaded());
}

TEST_F(ComTest, CreationFailuresAnswerCOMsCodes) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Points at itself so that the first check shows the failure nulled it.
    void* object = &object;
    // No class key, then a class key whose server file is missing.
    EXPECT_EQ(
        CoCreateInstance(CLSID_KzComProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    RegisterServer(KzUtf8ToU16(KzTestModulePath("missing.dll")));
    // The key is present but its file is not, so the loader's ERROR_MOD_NOT_FOUND comes back
    // through HRESULT_FROM_WIN32.
    EXPECT_EQ(
        CoCreateInstance(CLSID_KzComProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
        HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    RegisterServer(ServerPath());
    // The factory is made, but the probe does not answer IID_IClassFactory. CreateInstance's
    // Release deletes the probe, and its refusal reaches the caller.
    EXPECT_EQ(CoCreateInstance(CLSID_KzComProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory,
                               &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    IUnknown* outer = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KzComProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer)),
              S_OK);
    EXPECT_EQ(
        CoCreateInstance(CLSID_KzComProbe, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
        CLASS_E_NOAGGREGATION);
    outer->Release();
    // Another class of the same server's key: the server does not offer it.
    CLSID other = CLSID_KzComProbe;
    // Only the last byte changes. The key below is written for that class id, with the same server
    // path.
    other.Data4[7] = 0x12;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT,
                            u"CLSID\\{6B1D3F52-8C7A-4E21-9D0B-5A4C3E2F1A12}\\InprocServer32", &key),
              ERROR_SUCCESS);
    const std::u16string path = ServerPath();
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    // The class key exists, but without the in-process bit the context alone answers
    // REGDB_E_CLASSNOTREG.
    EXPECT_EQ(CoCreateInstance(CLSID_KzComProbe, nullptr, 0x4 /* CLSCTX_LOCAL_SERVER */,
                               IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    // A null out is refused before anything else.
    EXPECT_EQ(
        CoCreateInstance(CLSID_KzComProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
        E_INVALIDARG);
    CoUninitialize();
}

TEST_F(ComTest, AServerOfTheOtherWordSizeDoesNotLoad) {
    // Made with 32 where the fixture's process uses 64. The scope makes it the process the calls
    // below run as, and the loader refuses the server with ERROR_BAD_EXE_FORMAT.
    KzProcess process32(u"host32.exe", 32);
    KzProcessScope scope(&process32);
    RegisterServer(ServerPath());
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    void* object = nullptr;
    EXPECT_EQ(
        CoCreateInstance(CLSID_KzComProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
        HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT));
    CoUninitialize();
}

TEST(ComClassIds, TextRoundTripsAndMalformedTextIsRefused) {
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(CLSID_KzComProbe, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"{6B1D3F52-8C7A-4E21-9D0B-5A4C3E2F1A10}");
    CLSID back{};
    EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_TRUE(back == CLSID_KzComProbe);
    CoTaskMemFree(text);
    // Parsing accepts lower-case digits, although StringFromCLSID writes upper case.
    EXPECT_EQ(CLSIDFromString(u"{6b1d3f52-8c7a-4e21-9d0b-5a4c3e2f1a10}", &back), S_OK);
    EXPECT_TRUE(back == CLSID_KzComProbe);
    // These are refused: empty text, no braces, one digit short, one digit extra, a wrong
    // separator, and a non-hex digit.
    for (const char16_t* bad :
         {u"", u"6B1D3F52-8C7A-4E21-9D0B-5A4C3E2F1A10", u"{6B1D3F52-8C7A-4E21-9D0B-5A4C3E2F1A1}",
          u"{6B1D3F52-8C7A-4E21-9D0B-5A4C3E2F1A100}", u"{6B1D3F52+8C7A-4E21-9D0B-5A4C3E2F1A10}",
          u"{6B1D3F52-8C7A-4E21-9D0B-5A4C3E2F1AG0}"}) {
        EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING) << KzToUtf8(bad);
    }
    EXPECT_EQ(StringFromCLSID(CLSID_KzComProbe, nullptr), E_INVALIDARG);
}

}  // namespace

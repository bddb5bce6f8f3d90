// The machine's disk: a sandbox folder it makes, makes active and removes (or
// keeps), in which the files a driver package installs are files like any
// other, with their version resources.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/io/process.h"
#include "platform/win32/win32.h"
#include "sim/machine.h"
#include "sim/usb/sim_driver_package.h"

namespace {

constexpr const char16_t* kDriverFile = u"C:\\Windows\\System32\\Drivers\\BwWADrv.sys";

// Checks that an installed driver file exists as a real host file inside the sandbox, and that
// programs running on the machine can see it along with its version resource.
TEST(MachineDiskTest, InstalledFilesAreFilesOfTheSandbox) {
    std::filesystem::path host;
    {
        KzMachine machine;
        ASSERT_TRUE(machine.Sandbox().IsOpen());
        host = machine.Sandbox().HostFolder();
        EXPECT_TRUE(std::filesystem::is_directory(host / "C" / "Windows" / "System32"));
        machine.InstallDriverPackage(KzSimAudioDriverPackage(u"BwWADrv"));
        EXPECT_TRUE(
            std::filesystem::is_regular_file(host / "C/Windows/System32/Drivers/BwWADrv.sys"));

        KzProcess* program = machine.CreateProcess(u"panel.exe", 32);
        KzProcessScope scope(program);
        // The lowercase path matches, so lookups inside the machine ignore case.
        EXPECT_EQ(GetFileAttributesW(u"c:\\windows\\system32\\drivers\\bwwadrv.sys"),
                  FILE_ATTRIBUTE_ARCHIVE);
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW(u"C:\\Windows\\System32\\Drivers\\*.sys", &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        // The driver is the only .sys file in the folder, so the first match is that file.
        EXPECT_EQ(std::u16string(found.cFileName), u"BwWADrv.sys");
        FindClose(search);

        // The version resource as the store keeps it, found by path or, for a
        // bare name, in the system folder's search.
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(kDriverFile, &handle);
        ASSERT_NE(size, 0u);
        std::vector<char> block(size);
        // Forward slashes, uppercase letters and the narrow-character API all resolve to the same
        // stored file.
        ASSERT_TRUE(
            GetFileVersionInfoA("C:/Windows/System32/Drivers/BWWADRV.SYS", 0, size, block.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<void**>(&fixed), &length));
        const auto& v = KZ_SIM_DRIVER_FILE_VERSION;
        // The high word holds the first version part and the low word the second. For example,
        // version {1,2,3,4} gives MS 0x00010002 and LS 0x00030004.
        EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(v[0]) << 16 | v[1]);
        EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(v[2]) << 16 | v[3]);
        machine.Files().AddFile("C:\\Windows\\System32\\gdiplus.dll", 5, 2, 0, 0);
        // A bare file name is looked up in the system folder.
        EXPECT_NE(GetFileVersionInfoSizeW(u"gdiplus.dll", &handle), 0u);

        // A file of the sandbox that the store did not install has no version;
        // the installed one moved away has none where it was.
        HANDLE plain = CreateFileW(u"C:\\Windows\\System32\\Drivers\\Other.sys", GENERIC_WRITE, 0,
                                   nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(plain, INVALID_HANDLE_VALUE);
        CloseHandle(plain);
        EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\Windows\\System32\\Drivers\\Other.sys", &handle),
                  0u);
        // A file created without the store has no version resource, which reports
        // resource-type-not-found rather than file-not-found.
        EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
        ASSERT_TRUE(MoveFileW(kDriverFile, u"C:\\Windows\\Temp\\BwWADrv.sys"));
        EXPECT_EQ(GetFileVersionInfoSizeW(kDriverFile, &handle), 0u);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        // Moving the file through the machine also updates the store, so the old path has neither
        // a version nor an entry.
        EXPECT_FALSE(machine.Files().Exists("C:\\Windows\\System32\\Drivers\\BwWADrv.sys"));
    }
    // Destroying the machine deletes its own sandbox folder.
    EXPECT_FALSE(std::filesystem::exists(host));  // removed with the machine
}

TEST(MachineDiskTest, SystemLibrariesAreThereOnlyWhenTheSettingsSaySo) {
    // Runs the same checks with both libraries off and then both on, so presence must follow the
    // settings in both directions.
    for (const bool present : {false, true}) {
        KzMachineSettings settings;
        settings.themeLibrary = present;
        settings.gdiplus = present;
        KzMachine machine(settings);
        KzProcess* program = machine.CreateProcess(u"panel.exe", 32);
        KzProcessScope scope(program);
        DWORD handle = 0;
        EXPECT_EQ(GetFileVersionInfoSizeW(u"gdiplus.dll", &handle) != 0, present);
        EXPECT_EQ(
            GetFileAttributesW(u"C:\\Windows\\System32\\uxtheme.dll") != INVALID_FILE_ATTRIBUTES,
            present);
        HMODULE theme = LoadLibraryW(u"uxtheme.dll");
        EXPECT_EQ(theme != nullptr, present);
        if (theme != nullptr) {
            // The theme library also exports the function the panel looks up.
            EXPECT_NE(GetProcAddress(theme, "DrawThemeParentBackground"), nullptr);
            EXPECT_TRUE(FreeLibrary(theme));
        }
    }
}

TEST(MachineDiskTest, AGivenOrKeptFolderOutlivesTheMachine) {
    std::filesystem::path kept;
    {
        // keepSandbox leaves the folder on the host after the machine is destroyed.
        KzMachine machine({.registryFile = {}, .keepSandbox = true});
        kept = machine.Sandbox().HostFolder();
        KzProcess* program = machine.CreateProcess(u"app.exe", 64);
        KzProcessScope scope(program);
        ASSERT_TRUE(CreateDirectoryW(u"D:\\Kept", nullptr));
    }
    EXPECT_TRUE(std::filesystem::is_directory(kept / "D" / "Kept"));
    {
        // The same folder given: the drives as they were left.
        KzMachine machine({.registryFile = {}, .sandboxFolder = kept.string()});
        EXPECT_EQ(machine.Sandbox().HostFolder(), kept.string());
        KzProcess* program = machine.CreateProcess(u"app.exe", 32);
        KzProcessScope scope(program);
        EXPECT_EQ(GetFileAttributesW(u"d:\\kept"), FILE_ATTRIBUTE_DIRECTORY);
    }
    EXPECT_TRUE(std::filesystem::exists(kept));  // a given folder is the caller's
    // The test deletes the kept folder itself, since no machine does.
    std::filesystem::remove_all(kept);
}

TEST(MachineDiskTest, AMachineWithoutADiskOpensNoFolderAndItsProgramsFileCallsFail) {
    KzMachineSettings settings;
    settings.disk = false;
    // With the disk turned off there is no sandbox folder, and every file call from a program
    // fails.
    KzMachine machine(settings);
    EXPECT_FALSE(machine.Sandbox().IsOpen());
    EXPECT_TRUE(machine.Sandbox().HostFolder().empty());
    KzProcess* program = machine.CreateProcess(u"app.exe", 32);
    KzProcessScope scope(program);
    EXPECT_EQ(GetFileAttributesW(u"C:\\Windows"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(CreateFileW(u"C:\\Windows\\Temp\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST(MachineDiskTest, AMachineWithoutTheThemeLibraryTakesItOffTheFolderItIsGiven) {
    std::filesystem::path kept;
    {
        // The first run leaves the theme library in the kept folder.
        KzMachine machine({.registryFile = {}, .keepSandbox = true, .themeLibrary = true});
        kept = machine.Sandbox().HostFolder();
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(kept / "C/Windows/System32/uxtheme.dll"));
    {
        // These settings leave themeLibrary at its default. The machine removes the library left
        // by the first run, so neither attribute lookup nor LoadLibrary finds it.
        KzMachine machine({.registryFile = {}, .sandboxFolder = kept.string()});
        KzProcess* program = machine.CreateProcess(u"app.exe", 32);
        KzProcessScope scope(program);
        EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\System32\\uxtheme.dll"),
                  INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(LoadLibraryW(u"uxtheme.dll"), nullptr);
    }
    std::filesystem::remove_all(kept);
}

}  // namespace

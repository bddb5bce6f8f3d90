// A program's registry writes reach the machine's registry file and come back
// after a restart of the machine: keys under the three roots, their values,
// and a deletion.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/io/unicode_string.h"
#include "platform/win32/registry.h"
#include "sim/machine.h"

namespace {

// Opens the key for reading, reads a wide string into a 64-character buffer and closes the key. A
// missing key and a missing value come back as distinct texts, so EXPECT_EQ shows which one
// failed.
std::u16string ReadText(HKEY root, const char* key, const char* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return u"(no key)";
    }
    // Zero-initialised so the string built from it stops at a terminator even if the stored data
    // carries none.
    WCHAR text[64] = {};
    DWORD size = sizeof text;
    const std::u16string wide = KzUtf8ToU16(name);
    const LSTATUS status = RegQueryValueExW(opened, wide.c_str(), nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(opened);
    return status == ERROR_SUCCESS ? std::u16string(text) : u"(no value)";
}

// ASSERT_EQ in a void helper returns only from the helper; the test goes on after a failed write.
void WriteText(HKEY root, const char* key, const char* name, const char* text) {
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
              ERROR_SUCCESS);
    // The length counts the terminating null of the REG_SZ text.
    ASSERT_EQ(RegSetValueExA(created, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>(std::strlen(text) + 1)),
              ERROR_SUCCESS);
    RegCloseKey(created);
}

TEST(MachineUserRegistry, ProgramWritesSurviveARestartThroughTheRegistryFile) {
    const std::string file = ::testing::TempDir() + "kz_machine_user_registry.txt";
    std::remove(file.c_str());
    {
        KzMachine machine({.registryFile = file});
        // A process made current for the registry calls; the writer is 32-bit and the readers are
        // 64-bit.
        KzProcessScope program(machine.CreateProcess(u"setup.exe", 32));
        WriteText(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\ASIO Probe", "Description", "ASIO Probe");
        // A null name writes the key's default value; the read below asks for it with an empty
        // name.
        WriteText(HKEY_CLASSES_ROOT, "CLSID\\{6B1D3F52-8C7A-4E21-9D0B-5A4C3E2F1A10}", nullptr,
                  "ASIO Probe");
        WriteText(HKEY_CURRENT_USER, "Software\\Kezmar\\Brenlow", "Folder", "C:\\Users\\Grüße");
        WriteText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kezmar\\Gone", "Value", "x");
    }
    {
        KzMachine machine({.registryFile = file});
        KzProcessScope program(machine.CreateProcess(u"reader.exe", 64));
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\ASIO Probe", "Description"),
                  u"ASIO Probe");
        // The key written under HKEY_CLASSES_ROOT is read back under HKEY_LOCAL_MACHINE's
        // SOFTWARE\Classes, so both roots reach the same key in the file.
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE,
                           "SOFTWARE\\Classes\\CLSID\\{6B1D3F52-8C7A-4E21-9D0B-5A4C3E2F1A10}", ""),
                  u"ASIO Probe");
        EXPECT_EQ(ReadText(HKEY_CURRENT_USER, "Software\\Kezmar\\Brenlow", "Folder"),
                  u"C:\\Users\\Grüße");
        // The deletion happens in the second machine; the third machine shows that it reached the
        // file while the other value stayed.
        EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kezmar\\Gone"), ERROR_SUCCESS);
    }
    {
        KzMachine machine({.registryFile = file});
        KzProcessScope program(machine.CreateProcess(u"reader.exe", 64));
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kezmar\\Gone", "Value"), u"(no key)");
        EXPECT_EQ(ReadText(HKEY_CURRENT_USER, "Software\\Kezmar\\Brenlow", "Folder"),
                  u"C:\\Users\\Grüße");
    }
    std::remove(file.c_str());
}

}  // namespace

// The registry from user mode, written: trees created, enumerated and deleted
// under the three roots, in both encodings, with Windows' error codes, and
// every change in the machine's tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/io/unicode_string.h"
#include "platform/win32/registry.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

// Gives RegSetValueEx the byte pointer it takes, for any data.
const BYTE* Bytes(const void* data) {
    return static_cast<const BYTE*>(data);
}

class UserRegistryTest : public Win32Fixture {
  protected:
    // Every subkey name of an open key, by RegEnumKeyExW.
    static std::vector<std::u16string> SubkeysW(HKEY key) {
        std::vector<std::u16string> names;
        // Asks for index after index until a call fails, which must be ERROR_NO_MORE_ITEMS. size
        // comes back as the name's length without its zero, so the string is built from it.
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            DWORD size = 256;
            const LSTATUS status =
                RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (status != ERROR_SUCCESS) {
                EXPECT_EQ(status, static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));
                return names;
            }
            names.emplace_back(name, size);
        }
    }
};

TEST_F(UserRegistryTest, ATreeWrittenInOneEncodingReadsTheSameInTheOther) {
    HKEY tree = nullptr;
    DWORD disposition = 0;
    // The fixture's registry starts empty, so the key is reported as newly created.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kezmar\\Tree", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &tree, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    HKEY child = nullptr;
    // The names mix case and include non-ASCII letters, to test both the sort order and the
    // encodings.
    for (const char* name : {"Zulu", "alpha", "Grüße", "Mike"}) {
        ASSERT_EQ(RegCreateKeyA(tree, name, &child), ERROR_SUCCESS);
        RegCloseKey(child);
    }
    const char16_t text[] = u"Größe";
    const DWORD number = 0x01020304;
    const char multi[] = "one\0two\0";  // REG_MULTI_SZ: each text ends, then one more zero
    // sizeof text is 12 bytes: five UTF-16 units and the zero.
    ASSERT_EQ(RegSetValueExW(tree, u"Text", 0, REG_SZ, Bytes(text), sizeof text), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(tree, "Number", 0, REG_DWORD, Bytes(&number), 4), ERROR_SUCCESS);
    // sizeof multi is 9 bytes: the written "one\0two\0" plus the literal's own zero.
    ASSERT_EQ(RegSetValueExA(tree, "List", 0, REG_MULTI_SZ, Bytes(multi), sizeof multi),
              ERROR_SUCCESS);
    // A null name writes the key's default value. The 7 bytes are "default" without its zero.
    ASSERT_EQ(RegSetValueExA(tree, nullptr, 0, REG_SZ, Bytes("default"), 7), ERROR_SUCCESS);

    // The machine's tree holds UTF-16 text in the same place.
    EXPECT_EQ(registry_.GetString(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Kezmar\\Tree", u"text"),
              u"Größe");
    // The 4 bytes written as REG_DWORD read back as the number 0x01020304.
    EXPECT_EQ(registry_.GetDword(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Kezmar\\Tree", u"Number"),
              0x01020304u);

    // Subkeys in order of their names without case, the case kept, in both forms.
    EXPECT_EQ(SubkeysW(tree), (std::vector<std::u16string>{u"alpha", u"Grüße", u"Mike", u"Zulu"}));
    // Index 1 of the sorted subkeys is "Grüße". The A form answers it in UTF-8: 7 bytes, because ü
    // and ß take two bytes each, with size left at 7.
    char narrow[16];
    DWORD size = sizeof narrow;
    ASSERT_EQ(RegEnumKeyExA(tree, 1, narrow, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(narrow), "Grüße");
    EXPECT_EQ(size, std::strlen("Grüße"));
    size = 5;  // "Grüße" takes 7 bytes and its zero
    EXPECT_EQ(RegEnumKeyExA(tree, 1, narrow, &size, nullptr, nullptr, nullptr, nullptr),
              static_cast<LSTATUS>(ERROR_MORE_DATA));
    // Index 4 is past the four subkeys.
    EXPECT_EQ(RegEnumKeyA(tree, 4, narrow, sizeof narrow),
              static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));

    // Text values: UTF-8 with its zero for the A form, the stored UTF-16 for the W form.
    DWORD type = 0;
    char value[32];
    size = sizeof value;
    // "TEXT" finds "Text": value names are matched without case. The A form converts the stored
    // UTF-16 to UTF-8, and size counts the zero: 7 + 1 = 8.
    ASSERT_EQ(RegQueryValueExA(tree, "TEXT", nullptr, &type, reinterpret_cast<BYTE*>(value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::string(value), "Größe");
    EXPECT_EQ(size, std::strlen("Größe") + 1);
    WCHAR wide[32];
    size = sizeof wide;
    ASSERT_EQ(RegQueryValueExW(tree, u"List", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_MULTI_SZ);
    // The 9 bytes written through the A form read back as 9 UTF-16 units, 18 bytes, with both
    // zeros kept.
    EXPECT_EQ(std::u16string(wide, size / 2), std::u16string(u"one\0two\0", 9));
    size = sizeof wide;
    // A null name reads the default value.
    ASSERT_EQ(RegQueryValueExW(tree, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(wide), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(wide, size / 2), u"default");  // written without its zero

    // Values enumerate in order of their names, with their data.
    std::vector<std::string> names;
    // Enumerates until ERROR_NO_MORE_ITEMS; nameSize comes back as each name's length.
    for (DWORD i = 0;; ++i) {
        char name[32];
        DWORD nameSize = sizeof name;
        BYTE data[64];
        DWORD dataSize = sizeof data;
        const LSTATUS status =
            RegEnumValueA(tree, i, name, &nameSize, nullptr, &type, data, &dataSize);
        if (status == static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS)) {
            break;
        }
        ASSERT_EQ(status, ERROR_SUCCESS);
        names.emplace_back(name, nameSize);
        if (names.back() == "Number") {
            EXPECT_EQ(type, REG_DWORD);
            EXPECT_EQ(dataSize, 4u);
        }
    }
    // The default value's empty name sorts first, then the rest by name.
    EXPECT_EQ(names, (std::vector<std::string>{"", "List", "Number", "Text"}));
    RegCloseKey(tree);
}

TEST_F(UserRegistryTest, TreesAreDeletedFromTheirLeavesAndDeletedKeysAnswerSo) {
    HKEY leaf = nullptr;
    // Creates each missing key along the path in one call.
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Probe\\HostPrefs", &leaf),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(leaf, "AllHosts", 0, REG_SZ, Bytes("17"), 2), ERROR_SUCCESS);
    HKEY asio = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", &asio), ERROR_SUCCESS);
    // Probe still has a subkey, so deleting it is refused. The leaf is deleted first through a
    // path relative to asio.
    EXPECT_EQ(RegDeleteKeyA(asio, "Probe"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    ASSERT_EQ(RegDeleteKeyA(asio, "Probe\\HostPrefs"), ERROR_SUCCESS);
    // The handle still open on the deleted key answers that it went.
    EXPECT_EQ(RegSetValueExA(leaf, "AllHosts", 0, REG_SZ, Bytes("1"), 1),
              static_cast<LSTATUS>(ERROR_KEY_DELETED));
    // Closing a handle on a deleted key still succeeds.
    EXPECT_EQ(RegCloseKey(leaf), ERROR_SUCCESS);
    // Deletion matches the name without case, here through the W form.
    ASSERT_EQ(RegDeleteKeyW(asio, u"PROBE"), ERROR_SUCCESS);
    // Deleting the key again reports it as not found.
    EXPECT_EQ(RegDeleteKeyA(asio, "Probe"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    char name[16];
    EXPECT_EQ(RegEnumKeyA(asio, 0, name, sizeof name), static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));
    RegCloseKey(asio);
    // The machine's tree shows the delete: Probe is gone and its parent stays.
    EXPECT_FALSE(registry_.KeyExists(u"\\REGISTRY\\MACHINE\\SOFTWARE\\ASIO\\Probe"));
    EXPECT_TRUE(registry_.KeyExists(u"\\REGISTRY\\MACHINE\\SOFTWARE\\ASIO"));
    // Deleting a root through an empty subkey name is refused. A null name is an invalid
    // parameter.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr),
              static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
}

TEST_F(UserRegistryTest, TheRootsNameTheMachinesClassesAndItsUser) {
    HKEY key = nullptr;
    // HKEY_CLASSES_ROOT lands under MACHINE\SOFTWARE\Classes, and the key opens back through
    // HKEY_LOCAL_MACHINE with other case.
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{0}", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(registry_.KeyExists(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\CLSID\\{0}"));
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\clsid\\{0}", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // A root exists before anything is written under it.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS);
    char name[16];
    EXPECT_EQ(RegEnumKeyA(key, 0, name, sizeof name), static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));
    RegCloseKey(key);
    ASSERT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "Direct", 0, REG_SZ, Bytes("x"), 2), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Kezmar", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    const std::u16string user = std::u16string(u"\\REGISTRY\\USER\\") + KZ_MACHINE_USER_SID;
    EXPECT_EQ(registry_.GetString(user, u"Direct"), u"x");
    EXPECT_TRUE(registry_.KeyExists(user + u"\\Software\\Kezmar"));
}

TEST_F(UserRegistryTest, RightsAndBadHandlesAnswerWindowsCodes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kezmar", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // Reopened with KEY_READ only, so setting a value, deleting one or creating a subkey is
    // refused.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kezmar", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, Bytes("\1\0\0\0"), 4),
              static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteValueA(key, "v"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    HKEY created = nullptr;
    EXPECT_EQ(RegCreateKeyExA(key, "New", 0, nullptr, 0, KEY_READ, nullptr, &created, nullptr),
              static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    RegCloseKey(key);

    // KEY_WRITE allows setting and deleting values but refuses a query. "V" deletes "v" without
    // case, and a second delete finds nothing.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kezmar", 0, KEY_WRITE, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr),
              static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, Bytes("\1\0\0\0"), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"V"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"V"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    RegCloseKey(key);

    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", 0, KEY_READ, &key),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    // The failed open sets the out handle to nullptr.
    EXPECT_EQ(key, nullptr);
    // 0x1234 names no handle the registry issued, so opening under it and closing it both fail
    // with ERROR_INVALID_HANDLE.
    const HKEY bogus = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234));
    EXPECT_EQ(RegOpenKeyA(bogus, "x", &key), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegCloseKey(bogus), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
    // A single 256-character key name is refused with ERROR_INVALID_PARAMETER.
    const std::string longName(256, 'k');
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, longName.c_str(), &key),
              static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
    // The volatile option is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Volatile", 0, nullptr,
                              1 /* REG_OPTION_VOLATILE */, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
}

}  // namespace

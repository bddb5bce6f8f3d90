// Version resources: a module's table gives its version block, in Windows'
// layout, to GetFileVersionInfoW on its path and to FindResourceW; the texts
// of its string table come back through VerQueryValueW; a block whose lengths
// lie is refused; an installed file without a table has its fixed version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/user/resource_data.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

// The three texts the string table carries; the first test reads each back by its key, so changing
// a text here means changing its expected value there too.
const KzVersionStringResource kTexts[] = {
    {u"FileVersion", u"3.42"},
    {u"ProductName", u"Control Panel"},
    {u"InternalName", u"KzPanel"},
};
// The version registered for the module: two four-part numbers, the string table's key, and the
// texts with their count. The first test expects 3 and 42 packed as dwFileVersionMS 0x0003002A,
// and 1 and 7 packed as dwProductVersionLS 0x00010007.
const KzVersionResource kVersion{
    {3, 42, 0, 0}, {3, 42, 1, 7}, u"040904b0", kTexts, std::size(kTexts)};
// Only the last slot is filled; every other pointer and count pair is null and zero, so this
// module registers a version and nothing else.
const KzModuleResources kVersionResources{nullptr, 0,       nullptr, 0,        nullptr,
                                          0,       nullptr, 0,       &kVersion};

class VersionResourcesTest : public Win32Fixture {
  protected:
    void SetUp() override {
        // The table is registered on the executable's own handle. That is what lets
        // GetFileVersionInfoW on the executable's path and FindResourceW with a null module reach
        // the block.
        KzUserRegisterResources(GetModuleHandleW(nullptr), &kVersionResources);
    }
    void TearDown() override {
        // Registering null takes the table away again, so a later test does not see this module's
        // version.
        KzUserRegisterResources(GetModuleHandleW(nullptr), nullptr);
        Win32Fixture::TearDown();
    }
    // The block GetFileVersionInfoW gives for the name.
    std::vector<unsigned char> Block(LPCWSTR name) {
        // The handle starts at 1 so that the check below proves GetFileVersionInfoSizeW writes it,
        // and writes zero.
        DWORD handle = 1;
        const DWORD size = GetFileVersionInfoSizeW(name, &handle);
        EXPECT_EQ(handle, 0u);
        std::vector<unsigned char> block(size);
        // A size of zero means there is no block. An empty vector stands for that or for a failed
        // read, and callers test empty().
        if (size == 0 || !GetFileVersionInfoW(name, 0, size, block.data())) {
            block.clear();
        }
        return block;
    }
    static std::u16string Text(const std::vector<unsigned char>& block, LPCWSTR path) {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block.data(), path, &value, &length)) {
            return u"<none>";
        }
        // The length counts the text's zero.
        return std::u16string(static_cast<const char16_t*>(value), length - 1);
    }
};

TEST_F(VersionResourcesTest, TheModulesOwnBlockAnswersItsTextsAndNumbers) {
    WCHAR path[260];
    ASSERT_GT(GetModuleFileNameW(nullptr, path, 260), 0u);
    // The module's own path is the name, so the block comes from the registered table, not from a
    // file.
    const std::vector<unsigned char> block = Block(path);
    ASSERT_FALSE(block.empty());
    const struct {
        LPCWSTR query;
        std::u16string text;
    } texts[] = {
        {u"\\StringFileInfo\\040904b0\\FileVersion", u"3.42"},
        {u"\\StringFileInfo\\040904B0\\productname", u"Control Panel"},  // keys without case
        {u"StringFileInfo\\040904b0\\InternalName", u"KzPanel"},
        {u"\\StringFileInfo\\040904b0\\Comments", u"<none>"},
        {u"\\StringFileInfo\\04070000\\FileVersion", u"<none>"},
        {u"\\StringFileInfo", u"<none>"},  // a block without a value of its own
    };
    // The queries show several rules. The language and code page key and the text key match
    // without case, and the leading backslash is optional. An absent key, an absent language
    // block, or a block that has no value of its own all fail.
    for (const auto& c : texts) {
        EXPECT_EQ(Text(block, c.query), c.text) << KzWinNarrow(c.query);
    }
    void* value = nullptr;
    UINT length = 0;
    // A lone backslash asks for the fixed part, which must be exactly one VS_FIXEDFILEINFO.
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, KZ_VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x0003002Au);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00010007u);
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
    EXPECT_EQ(length, 4u);
    // The two words arrive as one DWORD, low word first: language 0x0409 then code page 0x04B0
    // read back as 0x04B00409. The key "040904b0" lists them in the other order.
    DWORD translation = 0;
    std::memcpy(&translation, value, 4);
    EXPECT_EQ(translation, 0x04B00409u);  // language 0x0409, code page 1200
    // The narrow form answers the numbers, not the UTF-16 texts.
    EXPECT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    EXPECT_FALSE(
        VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\FileVersion", &value, &length));

    // The same block as the module's RT_VERSION resource.
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_VERSION);
    ASSERT_NE(resource, nullptr);
    // The resource must hold the same bytes as the block, so its size must match first.
    ASSERT_EQ(SizeofResource(nullptr, resource), block.size());
    EXPECT_EQ(
        std::memcmp(LockResource(LoadResource(nullptr, resource)), block.data(), block.size()), 0);
    // A buffer too small is refused.
    std::vector<unsigned char> small(block.size() - 1);
    // Being one byte short of the needed size is enough to be refused.
    EXPECT_FALSE(GetFileVersionInfoW(path, 0, static_cast<DWORD>(small.size()), small.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// Where a text's key starts in a block (its UTF-16 bytes), or 0.
std::size_t KeyAt(const std::vector<unsigned char>& block, std::u16string_view key) {
    // Builds the key's little-endian UTF-16 bytes as each code unit's low byte followed by a zero.
    // That matches only characters below 0x100, as every key searched here is.
    std::vector<unsigned char> bytes;
    for (char16_t c : key) {
        bytes.push_back(static_cast<unsigned char>(c));
        bytes.push_back(0);
    }
    auto it = std::search(block.begin(), block.end(), bytes.begin(), bytes.end());
    // 0 stands for a miss. Each key searched sits after a record header, so a real match never
    // starts at 0.
    return it == block.end() ? 0 : static_cast<std::size_t>(it - block.begin());
}

TEST_F(VersionResourcesTest, ABlockWhoseLengthsLieIsRefused) {
    WCHAR path[260];
    GetModuleFileNameW(nullptr, path, 260);
    const std::vector<unsigned char> good = Block(path);
    // A record starts with three WORDs (length, value length, type) and its key follows them.
    // Subtracting 6 from the key's offset therefore gives the record's start, where its length
    // word sits.
    const std::size_t stringFileInfo = KeyAt(good, u"StringFileInfo") - 6;
    const std::size_t fileVersion = KeyAt(good, u"FileVersion") - 6;
    // FileVersion lives inside the StringFileInfo block, so it must come after it.
    ASSERT_GT(fileVersion, stringFileInfo);
    const struct {
        const char* what;
        std::size_t at;
        WORD value;
    } lies[] = {
        {"the root shorter than its header", 0, 4},
        {"the fixed value longer than the root", 2, 0xF000},
        {"a child longer than its parent", stringFileInfo, 0x7FFF},
        {"a text longer than its block", fileVersion + 2, 0x4000},
        {"a root key that is not the version's", 6, u'A'},
    };
    // Each lie overwrites one WORD in a copy of the good block. Offset 0 is the root's length, 2
    // is its value length, and a record's start is that record's length. A record's start plus 2
    // is its value length, and 6 is the root key's first character. Each lie alone must make the
    // query fail.
    for (const auto& lie : lies) {
        std::vector<unsigned char> bad = good;
        std::memcpy(bad.data() + lie.at, &lie.value, sizeof lie.value);
        void* value = nullptr;
        UINT length = 0;
        EXPECT_FALSE(
            VerQueryValueW(bad.data(), u"\\StringFileInfo\\040904b0\\FileVersion", &value, &length))
            << lie.what;
    }
    // A null block is refused as well.
    EXPECT_FALSE(VerQueryValueW(nullptr, u"\\", nullptr, nullptr));
}

TEST_F(VersionResourcesTest, AnInstalledFileWithoutATableHasItsFixedVersionOnly) {
    // Adds version 5.2.6002.18005 for this path. The low DWORD packs 6002 as 0x1772 and 18005 as
    // 0x4655, which gives the 0x17724655 checked below.
    files_.AddFile("C:\\Windows\\System32\\gdiplus.dll", 5, 2, 6002, 18005);
    // A bare name is enough to find the added file.
    const std::vector<unsigned char> block = Block(u"gdiplus.dll");
    ASSERT_FALSE(block.empty());
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
    EXPECT_EQ(static_cast<const VS_FIXEDFILEINFO*>(value)->dwFileVersionLS, 0x17724655u);
    // Such a file has a fixed part but no string table, so its texts fail.
    EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904b0\\FileVersion"), u"<none>");
    DWORD handle = 0;
    // A file never added has no block: its size is zero and the error is ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetFileVersionInfoSizeW(u"uxtheme.dll", &handle), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace

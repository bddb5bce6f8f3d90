// String tables from ".lang" files on the program's disk: a small set
// written for these tests, loaded through the application object's folder
// search, with the version rule, the language fallback, encoded texts, a
// broken file that adds nothing, and the result texts the exports give in
// both encodings.
#include <gtest/gtest.h>

#include <string>

#include "applib/app/kz_app_taliq.h"
#include "applib/app/kz_taliq_library.h"
#include "applib/strings/kz_string_manager.h"
#include "applib/taliq/kz_taliq.h"
#include "applib/tests/support/files_program_fixture.h"
#include "devmgr/device/kz_scrambled_name.h"

namespace {

// The asset name in scrambled form. It is written into base.lang as hex digits under
// Encoded="Yes", so the text only reads "Hidden text" if the load unscrambles it.
constexpr auto kHidden = KzScrambleName("Hidden text", 0xA7);

// Each byte becomes two lowercase digits, high half first, so n bytes give 2n characters. For
// example, byte 0xA7 gives "a7". The cast to unsigned char keeps bytes above 0x7F from shifting as
// negative values.
std::string Hex(const char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class StringTablesTest : public LibraryFilesTest {
  protected:
    // Builds the files below. Override.LANG has an upper-case extension. broken.lang has the
    // highest version but a group without an ID. notes.txt holds a box but is not a ".lang" file.
    // deeper.lang has a still higher version but sits in a sub-folder.
    void WriteTables() {
        ASSERT_TRUE(CreateDirectoryW(u"C:\\tables", nullptr));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\tables\\sub", nullptr));
        WriteBytes(u"C:\\tables\\base.lang", R"(<?xml version="1.0" encoding="UTF-8"?>
<KzStringBox Name="Base" Version="1.0">
  <KzStringGroup ID="RESL" Name="Results">
    <KzStringEntry ID="0x80000002" eng="Bad argument" ger="Falsches Argument"/>
    <KzStringEntry ID="0x80000004" eng="(Code 80000004) An undefined error in the table"/>
    <KzStringEntry ID="0x80008008" eng="(Code 80008008) An undefined error in the table"/>
    <KzStringEntry ID="0x80000005" eng="Not implemented"/>
  </KzStringGroup>
  <KzStringGroup ID="STRM">
    <KzStringEntry ID="RUNK" eng="Unknown failure [1]"/>
    <KzStringEntry ID="SUNK" eng="Unknown success [1]"/>
  </KzStringGroup>
  <KzStringGroup ID="ASTN">
    <KzStringEntry ID="0" eng="Table Amp"/>
    <KzStringEntry ID="7" Encoded="Yes" eng=")" + Hex(kHidden.data(), kHidden.size()) +
                                                 R"("/>
  </KzStringGroup>
</KzStringBox>)");
        // A later version wins whatever the order the files are found in.
        WriteBytes(u"C:\\tables\\Override.LANG", R"(<KzStringBox Version="1.1">
  <KzStringGroup ID="RESL">
    <KzStringEntry ID="0x80000002" eng="Argument refusé"/>
  </KzStringGroup>
</KzStringBox>)");
        // Its version 9.0 is above every other top-level file. Even so, the text for 0x80000005
        // stays "Not implemented", so none of its entries survives.
        WriteBytes(u"C:\\tables\\broken.lang", R"(<KzStringBox Version="9.0">
  <KzStringGroup ID="RESL"><KzStringEntry ID="0x80000005" eng="from a broken file"/></KzStringGroup>
  <KzStringGroup Name="no id"/>
</KzStringBox>)");
        WriteBytes(u"C:\\tables\\notes.txt", "<KzStringBox/>");
        // With version 9.9 it would beat the override's text if it were loaded. The expected
        // "Argument refusé" shows that the folder search does not take it.
        WriteBytes(u"C:\\tables\\sub\\deeper.lang",
                   R"(<KzStringBox Version="9.9"><KzStringGroup ID="RESL">
<KzStringEntry ID="0x80000002" eng="from a sub-folder"/></KzStringGroup></KzStringBox>)");
    }
};

TEST_P(StringTablesTest, LoadsTheFolderByVersionAndLanguage) {
    WriteTables();
    KzAppTaliq application(nullptr, nullptr);
    // The broken file's code is the load's result; nothing of it is kept.
    EXPECT_EQ(application.LoadStringTables("C:\\tables"), 0x80000002u);
    KzStringManager& strings = application.Strings();
    // Three registered files, though the folder holds four names and a sub-folder.
    EXPECT_EQ(strings.FileCount(), 3u);
    KzStringEx text;
    // GetString fills the given string and returns it, so one KzStringEx serves every lookup.
    EXPECT_STREQ(strings.GetString(text, KZ_STRING_GROUP_RESULTS, 0x80000002).CStr(),
                 "Argument refusé");
    EXPECT_STREQ(strings.GetString(text, KZ_STRING_GROUP_RESULTS, 0x80000005).CStr(),
                 "Not implemented");
    // No entry exists for 0x80001234, so the STRM text is used with "[1]" replaced by the code.
    // The high bit picks the failure text, and the code is printed as eight hex digits.
    EXPECT_STREQ(strings.GetResultText(text, 0x80001234).CStr(), "Unknown failure 80001234");
    // 0x1234 has no high bit, so the success text is used, padded to "00001234".
    EXPECT_STREQ(strings.GetResultText(text, 0x1234).CStr(), "Unknown success 00001234");
    EXPECT_STREQ(strings.GetAssetName(text, 0).CStr(), "Table Amp");
    EXPECT_STREQ(strings.GetAssetName(text, 7).CStr(), "Hidden text");
    KzStringEx catalogue;
    // No table here has an asset entry for 1, yet a name comes back. An ID as large as 0x05000000
    // gives nothing.
    EXPECT_FALSE(strings.GetAssetName(catalogue, 1).IsEmpty());
    EXPECT_TRUE(strings.GetAssetName(text, 0x05000000).IsEmpty());

    // The same files in another language and registration order.
    KzStringManager german(0x676572);
    // The lower-case name and the upper-case path still reach the same files, which are registered
    // here in the reverse order.
    german.AddFile("C:\\tables\\override.lang");
    german.AddFile("C:\\TABLES\\BASE.LANG");
    // A file that does not open adds nothing and leaves the load's result at 0.
    german.AddFile("C:\\tables\\missing.lang");  // does not open: skipped
    EXPECT_EQ(german.LoadFiles(), 0u);
    // base.lang has a text in this manager's language, but version 1.1 still wins. It wins with
    // its only, English text.
    EXPECT_STREQ(german.GetString(text, KZ_STRING_GROUP_RESULTS, 0x80000002).CStr(),
                 "Argument refusé");
    // base.lang has no text in this language, so its English one is used.
    KzStringManager french(0x667261);
    french.AddFile("C:\\tables\\base.lang");
    EXPECT_EQ(french.LoadFiles(), 0u);
    EXPECT_STREQ(french.GetString(text, KZ_STRING_GROUP_RESULTS, 0x80000002).CStr(),
                 "Bad argument");
    // With no later version, this manager's own language text in base.lang is chosen.
    KzStringManager germanOnly(0x676572);
    germanOnly.AddFile("C:\\tables\\base.lang");
    germanOnly.LoadFiles();
    EXPECT_STREQ(germanOnly.GetString(text, KZ_STRING_GROUP_RESULTS, 0x80000002).CStr(),
                 "Falsches Argument");
}

TEST_P(StringTablesTest, TheExportsGiveResultTextsInBothEncodings) {
    WriteTables();
    KzAppTaliq application(nullptr, nullptr);
    // The result here is the broken file's code, as in the test above.
    application.LoadStringTables("C:\\tables");
    KzTaliqLibrary& library = TaliqLibrary();
    // The exports find the application through this pointer. It and lastResult are reset at the
    // end so no later test sees this stack object.
    library.application.store(&application);
    library.lastResult = static_cast<std::int32_t>(0x80000004);
    char text[96] = {};
    WCHAR wide[96] = {};
    // Public code -3 stands for 0x80000002, so its table text is returned. The return value is
    // still the last result.
    int code = -3;
    EXPECT_EQ(static_cast<std::uint32_t>(TaliqGetLastErrorA(&code, text, sizeof text)),
              0x80000004u);
    EXPECT_STREQ(text, "Argument refusé");
    TaliqGetLastErrorW(&code, wide, 96);
    EXPECT_EQ(std::u16string(wide), u"Argument refusé");
    // A text cut to the room is cut between whole characters.
    TaliqGetLastErrorA(&code, text, 15);
    EXPECT_STREQ(text, "Argument refus");
    TaliqGetLastErrorW(&code, wide, 15);
    EXPECT_EQ(std::u16string(wide), u"Argument refus");
    // The table's undefined-error texts give way to the library's own.
    TaliqGetLastErrorA(nullptr, text, sizeof text);
    EXPECT_STREQ(text, "(Code 80000004) An unknown error occurred.");
    // -18 stands for 0x80008008.
    code = -18;
    TaliqGetLastErrorA(&code, text, sizeof text);
    EXPECT_STREQ(text, "(Code 80008008) Function not available to this host.");
    code = -100;  // the last result itself
    TaliqGetLastErrorW(&code, wide, 96);
    EXPECT_EQ(std::u16string(wide), u"(Code 80000004) An unknown error occurred.");
    code = -6;  // no public code: the text of 0x80000000
    TaliqGetLastErrorA(&code, text, sizeof text);
    EXPECT_STREQ(text, "Unknown failure 80000000");
    // A room of zero or below still returns the last result.
    EXPECT_EQ(TaliqGetLastErrorA(&code, text, 0), static_cast<int>(0x80000004));
    EXPECT_EQ(TaliqGetLastErrorA(&code, text, -5), static_cast<int>(0x80000004));
    library.application.store(nullptr);
    library.lastResult = 0;
}

// Runs both tests once as a 32-bit and once as a 64-bit program.
KZ_LIBRARY_WORD_SIZES(StringTablesTest);

}  // namespace

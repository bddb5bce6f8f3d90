// The registry: the Zw calls and the kit's RegistryKey over a registry that
// tests fill directly, and the file that carries it across machine restarts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kit/registry_key.h"
#include "platform/ob/object.h"
#include "platform/registry/registry.h"
#include "platform/registry/zw_registry.h"

namespace {

const std::u16string kService = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KzTest";
const std::u16string kParameters = kService + u"\\Parameters";
const std::vector<std::uint8_t> kDwordOne = {1, 0, 0, 0};

// `base` with each of `chars` in each of its places in turn, and each of its beginnings.
std::vector<std::u16string> NamesDifferingEverywhere(const std::u16string& base,
                                                     std::initializer_list<char16_t> chars) {
    std::vector<std::u16string> names;
    for (std::size_t at = 0; at < base.size(); ++at) {
        for (char16_t c : chars) {
            std::u16string name = base;
            name[at] = c;
            names.push_back(name);
        }
        names.push_back(base.substr(0, at + 1));
    }
    return names;
}

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KzRegistrySetActive(&registry_);
        handlesAtStart_ = KzObOpenHandleCount();
    }
    void TearDown() override {
        KzRegistrySetActive(nullptr);
        EXPECT_EQ(handlesAtStart_, KzObOpenHandleCount()) << "a key handle was left open";
    }
    KzRegistry registry_;
    std::size_t handlesAtStart_ = 0;
};

TEST_F(RegistryTest, DwordReadAcceptsOnlyFourBytesOfRegDword) {
    registry_.SetDword(kParameters, u"ppu", 9);
    registry_.SetValue(kParameters, u"short", {REG_DWORD, {1, 2}});
    registry_.SetValue(kParameters, u"long", {REG_DWORD, {1, 2, 3, 4, 5, 6, 7, 8}});
    registry_.SetBinary(kParameters, u"binary", {1, 0, 0, 0});
    registry_.SetString(kParameters, u"text", u"9");

    RegistryKey key;
    ASSERT_EQ(STATUS_SUCCESS, key.Open(kParameters.c_str()));
    struct Case {
        const char16_t* name;
        NTSTATUS status;
        ULONG value;  // what the target holds afterwards (it starts at 77)
    };
    const Case cases[] = {
        {u"ppu", STATUS_SUCCESS, 9},
        {u"PPU", STATUS_SUCCESS, 9},  // value names ignore case
        {u"short", STATUS_OBJECT_TYPE_MISMATCH, 77},
        {u"long", STATUS_OBJECT_TYPE_MISMATCH, 77},
        {u"binary", STATUS_OBJECT_TYPE_MISMATCH, 77},
        {u"text", STATUS_OBJECT_TYPE_MISMATCH, 77},
        {u"missing", STATUS_OBJECT_NAME_NOT_FOUND, 77},
    };
    for (const Case& c : cases) {
        ULONG value = 77;
        EXPECT_EQ(c.status, key.QueryDword(c.name, &value)) << KzToUtf8(c.name);
        EXPECT_EQ(c.value, value) << KzToUtf8(c.name);
    }
}

TEST_F(RegistryTest, RelativeOpenAndWriteBack) {
    registry_.CreateKey(kParameters);
    RegistryKey service;
    ASSERT_EQ(STATUS_SUCCESS, service.Open(kService.c_str(), KEY_READ));
    RegistryKey parameters;
    ASSERT_EQ(STATUS_SUCCESS, parameters.Open(u"Parameters", KEY_READ | KEY_WRITE, &service));
    EXPECT_EQ(STATUS_SUCCESS, parameters.WriteDword(u"ppu", 6));
    EXPECT_EQ(6u, registry_.GetDword(kParameters, u"ppu"));

    RegistryKey missing;
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, missing.Open(u"Nothing", KEY_READ, &service));
    EXPECT_FALSE(missing.IsOpen());
}

TEST_F(RegistryTest, KeyOpenedForReadingCannotBeWritten) {
    registry_.CreateKey(kParameters);
    RegistryKey key;
    ASSERT_EQ(STATUS_SUCCESS, key.Open(kParameters.c_str(), KEY_READ));
    EXPECT_EQ(STATUS_ACCESS_DENIED, key.WriteDword(u"ppu", 6));
    EXPECT_FALSE(registry_.GetValue(kParameters, u"ppu").has_value());
}

TEST_F(RegistryTest, CreateNeedsTheParentAndReportsDisposition) {
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES attributes;
    HANDLE handle = nullptr;
    ULONG disposition = 0;
    const std::u16string deep = kService + u"\\A\\B";
    RtlInitUnicodeString(&name, deep.c_str());
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND,
              ZwCreateKey(&handle, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, &disposition));

    RtlInitUnicodeString(&name, kService.c_str());
    ASSERT_EQ(STATUS_SUCCESS,
              ZwCreateKey(&handle, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, &disposition));
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    EXPECT_EQ(STATUS_SUCCESS, ZwClose(handle));
    ASSERT_EQ(STATUS_SUCCESS,
              ZwCreateKey(&handle, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, &disposition));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
    EXPECT_EQ(STATUS_SUCCESS, ZwClose(handle));
    EXPECT_EQ(STATUS_INVALID_HANDLE, ZwClose(handle));

    // Made under its parent through a spelling with repeated and trailing backslashes: named as
    // written, cleaned.
    const std::u16string spelt =
        u"\\REGISTRY\\\\machine\\SYSTEM\\\\CurrentControlSet\\Services\\\\KZTEST\\\\New\\\\";
    RtlInitUnicodeString(&name, spelt.c_str());
    ASSERT_EQ(STATUS_SUCCESS,
              ZwCreateKey(&handle, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, &disposition));
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    EXPECT_EQ(STATUS_SUCCESS, ZwClose(handle));
    EXPECT_EQ((std::vector<std::u16string>{u"New"}), registry_.SubkeyNames(kService));
    EXPECT_TRUE(registry_.KeyExists(kService + u"\\new"));
}

TEST_F(RegistryTest, QueryReportsTheSizeItNeeds) {
    registry_.SetBinary(kParameters, u"blob", {1, 2, 3, 4, 5, 6});
    RegistryKey key;
    ASSERT_EQ(STATUS_SUCCESS, key.Open(kParameters.c_str()));
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"blob");
    UCHAR buffer[32] = {};
    ULONG needed = 0;
    constexpr ULONG header = 12;  // TitleIndex, Type, DataLength
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL,
              ZwQueryValueKey(key.Handle(), &name, KeyValuePartialInformation, buffer, 8, &needed));
    EXPECT_EQ(header + 6, needed);
    EXPECT_EQ(
        STATUS_BUFFER_OVERFLOW,
        ZwQueryValueKey(key.Handle(), &name, KeyValuePartialInformation, buffer, 14, &needed));
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    EXPECT_EQ(REG_BINARY, info->Type);
    EXPECT_EQ(6u, info->DataLength);
    EXPECT_EQ(STATUS_SUCCESS, ZwQueryValueKey(key.Handle(), &name, KeyValuePartialInformation,
                                              buffer, sizeof buffer, &needed));
    EXPECT_EQ(6, info->Data[5]);
}

TEST_F(RegistryTest, ARewrittenValueHoldsExactlyItsLastTypeBytesAndSpelling) {
    registry_.CreateKey(kParameters);
    RegistryKey key;
    ASSERT_EQ(STATUS_SUCCESS, key.Open(kParameters.c_str(), KEY_ALL_ACCESS));
    struct Write {
        const char16_t* name;
        ULONG type;
        std::vector<std::uint8_t> data;
    };
    // One value written over and over through its handle: longer, shorter, empty, longer again,
    // under other spellings; then a second name beside it.
    const Write writes[] = {
        {u"Gain", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"GAIN", REG_DWORD, {9, 8, 7, 6}},
        {u"gain", REG_NONE, {}},
        {u"gAiN", REG_SZ, {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 0, 0}},
        {u"Gain2", REG_DWORD, {1, 0, 0, 0}},
    };
    for (const Write& w : writes) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, w.name);
        std::vector<std::uint8_t> bytes = w.data;
        ASSERT_EQ(STATUS_SUCCESS, ZwSetValueKey(key.Handle(), &name, 0, w.type,
                                                bytes.empty() ? nullptr : bytes.data(),
                                                static_cast<ULONG>(bytes.size())));
        const std::optional<KzRegistryValue> stored = registry_.GetValue(kParameters, w.name);
        ASSERT_TRUE(stored.has_value()) << KzToUtf8(w.name);
        EXPECT_EQ(w.type, stored->type) << KzToUtf8(w.name);
        EXPECT_EQ(w.data, stored->data) << KzToUtf8(w.name);
    }
    EXPECT_EQ((std::vector<std::u16string>{u"gAiN", u"Gain2"}), registry_.ValueNames(kParameters));
    EXPECT_EQ(writes[3].data, registry_.GetValue(kParameters, u"GAIN")->data);
}

TEST_F(RegistryTest, HandlesOfADeletedKeyFailCleanly) {
    registry_.CreateKey(kParameters);
    RegistryKey key;
    ASSERT_EQ(STATUS_SUCCESS, key.Open(kParameters.c_str(), KEY_ALL_ACCESS));
    registry_.DeleteKey(kService);
    EXPECT_FALSE(registry_.KeyExists(kParameters));
    ULONG value = 5;
    EXPECT_EQ(STATUS_KEY_DELETED, key.QueryDword(u"ppu", &value));
    EXPECT_EQ(STATUS_KEY_DELETED, key.WriteDword(u"ppu", 1));
}

TEST_F(RegistryTest, AClosedHandleStaysClosedWhenTheNextHandlesAreOpened) {
    registry_.CreateKey(kParameters);
    registry_.CreateKey(kService + u"\\Other");
    RegistryKey first;
    ASSERT_EQ(STATUS_SUCCESS, first.Open(kParameters.c_str(), KEY_ALL_ACCESS));
    const HANDLE closed = first.Handle();
    first.Close();
    // The next handles are new ones, each to its own key; the closed one reaches none of them.
    RegistryKey other;
    ASSERT_EQ(STATUS_SUCCESS, other.Open((kService + u"\\Other").c_str(), KEY_ALL_ACCESS));
    RegistryKey again;
    ASSERT_EQ(STATUS_SUCCESS, again.Open(kParameters.c_str(), KEY_READ));
    EXPECT_NE(closed, other.Handle());
    EXPECT_NE(closed, again.Handle());
    EXPECT_EQ(STATUS_SUCCESS, other.WriteDword(u"ppu", 3));
    EXPECT_EQ(3u, registry_.GetDword(kService + u"\\Other", u"ppu"));
    EXPECT_FALSE(registry_.GetValue(kParameters, u"ppu").has_value());
    EXPECT_EQ(STATUS_ACCESS_DENIED, again.WriteDword(u"ppu", 4));  // its own access, not other's
    EXPECT_EQ(STATUS_INVALID_HANDLE, ZwClose(closed));
}

TEST_F(RegistryTest, KeysAreFoundByEverySpellingOfTheirPathAndNoOther) {
    const std::u16string entry = kParameters + u"\\KevID1";
    registry_.SetDword(entry, u"EventTypeZQ", 3);
    const std::u16string found[] = {
        entry,
        u"\\registry\\machine\\system\\currentcontrolset\\services\\kztest\\PARAMETERS\\kevid1",
        u"\\\\REGISTRY\\\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KzTest\\Parameters\\\\KevID"
        u"1",
        entry + u"\\\\",
        u"REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KzTest\\Parameters\\KevID1",
    };
    for (const std::u16string& path : found) {
        EXPECT_TRUE(registry_.KeyExists(path)) << KzToUtf8(path);
        EXPECT_EQ(3u, registry_.GetDword(path, u"eventtypezq")) << KzToUtf8(path);
    }
    ASSERT_TRUE(registry_.KeyExists(kParameters));
    const std::u16string missing[] = {
        kParameters + u"\\KevID",
        kParameters + u"\\KevID10",
        entry + u"\\KevID1",
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KevID1",
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KzTest\\KevID1",
        // Of the length of a path just found, differing at its first, a middle or its last
        // character.
        u"/REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KzTest\\Parameters",
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KzTesu\\Parameters",
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KzTest\\Parametert",
        kParameters + u"\\KevID2",
    };
    for (const std::u16string& path : missing) {
        EXPECT_FALSE(registry_.KeyExists(path)) << KzToUtf8(path);
        EXPECT_FALSE(registry_.SetValueIfKeyExists(path, u"x", REG_DWORD, kDwordOne))
            << KzToUtf8(path);
    }
    EXPECT_FALSE(registry_.KeyExists(kParameters + u"\\KevID1\\x"));

    // Relative opens fold case too.
    RegistryKey parameters;
    ASSERT_EQ(STATUS_SUCCESS, parameters.Open(kParameters.c_str(), KEY_READ));
    RegistryKey key;
    ASSERT_EQ(STATUS_SUCCESS, key.Open(u"KEVid1", KEY_READ, &parameters));
    ULONG value = 0;
    EXPECT_EQ(STATUS_SUCCESS, key.QueryDword(u"EVENTTYPEZQ", &value));
    EXPECT_EQ(3u, value);
}

// The lookups fold case through a table of their own; the reference is KzUpcase, which
// normalises the paths the tree is ordered and saved by. Every character, in a value name and
// in a key name: found by its upper-cased spelling, and only one value or key per spelling.
TEST_F(RegistryTest, EveryCharacterFoldsAsUpcaseDoes) {
    for (std::uint32_t code = 1; code < 0x10000; ++code) {
        const std::u16string name(1, static_cast<char16_t>(code));
        const std::u16string upper = KzUpcase(name);
        // The character of the other case in ASCII's layout: one name with it only when
        // upper-casing makes them one.
        const std::u16string other(1, static_cast<char16_t>(code ^ 0x20));
        const bool same = KzUpcase(other) == upper;
        registry_.SetDword(kParameters, u"v" + name, code);
        ASSERT_EQ(code, registry_.GetDword(kParameters, u"V" + upper)) << code;
        ASSERT_EQ(same, registry_.GetValue(kParameters, u"v" + other).has_value()) << code;
        registry_.DeleteValue(kParameters, u"V" + upper);
        ASSERT_FALSE(registry_.GetValue(kParameters, u"v" + name).has_value()) << code;
        if (code == u'\\' || other[0] == u'\\' || other[0] == 0) {
            continue;  // a separator (or none), not a name's character
        }
        registry_.CreateKey(kParameters + u"\\k" + name);
        ASSERT_TRUE(registry_.KeyExists(kParameters + u"\\K" + upper)) << code;
        ASSERT_EQ(same, registry_.KeyExists(kParameters + u"\\k" + other)) << code;
        ASSERT_TRUE(registry_.DeleteKey(kParameters + u"\\K" + upper)) << code;
        ASSERT_FALSE(registry_.KeyExists(kParameters + u"\\k" + name)) << code;
    }
    EXPECT_TRUE(registry_.ValueNames(kParameters).empty());
    EXPECT_TRUE(registry_.SubkeyNames(kParameters).empty());
}

TEST_F(RegistryTest, LongNamesOrderAsTheirUpperCasedFormsWhereverTheyDiffer) {
    // Names of one long beginning that differ at each place (in a run of four characters and in
    // the rest), by case only, by length only, and by characters around the letters ('_' lies
    // between the upper and the lower case; the highest character last).
    const std::u16string base = u"MonitorGain_1_2";
    std::vector<std::u16string> names = NamesDifferingEverywhere(
        base, {u'@', u'A', u'a', u'Z', u'z', u'_', u'{', u'0', char16_t{0xFFFF}});
    names.push_back(base + u"x");
    std::vector<std::u16string> expected;
    for (const std::u16string& name : names) {
        if (!registry_.GetValue(kParameters, name).has_value()) {
            expected.push_back(name);
        }
        registry_.SetDword(kParameters, name, 1);
    }
    std::stable_sort(
        expected.begin(), expected.end(),
        [](const std::u16string& a, const std::u16string& b) { return KzUpcase(a) < KzUpcase(b); });
    std::vector<std::u16string> written = registry_.ValueNames(kParameters);
    ASSERT_EQ(expected.size(), written.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(KzUpcase(expected[i]), KzUpcase(written[i])) << i;
    }
    for (const std::u16string& name : names) {
        EXPECT_TRUE(registry_.GetValue(kParameters, KzUpcase(name)).has_value());
    }
}

// Subkeys of one long path that differ at each place (on either side of a run of four
// characters), by case, by length, and by characters around the letters and the backslash,
// made through spellings with repeated and trailing backslashes: listed and saved in the order
// of their upper-cased paths, each under its name as written and nothing more.
TEST_F(RegistryTest, KeysOrderAsTheirUpperCasedPathsAndKeepTheirNamesAsWritten) {
    registry_.CreateKey(kParameters);
    const std::vector<std::u16string> names = NamesDifferingEverywhere(
        u"KevID_12_345", {u'!', u'0', u'[', u']', u'A', u'a', u'_', u'{', char16_t{0xFFFF}});
    std::vector<std::u16string> expected;
    for (const std::u16string& name : names) {
        if (!registry_.KeyExists(kParameters + u"\\" + name)) {
            expected.push_back(name);
        }
        registry_.CreateKey(kParameters + u"\\\\" + name + u"\\\\");
    }
    std::stable_sort(
        expected.begin(), expected.end(),
        [](const std::u16string& a, const std::u16string& b) { return KzUpcase(a) < KzUpcase(b); });
    EXPECT_EQ(expected, registry_.SubkeyNames(kParameters));
    // Saved as written, cleaned: no escaped backslash doubled or ending a path.
    const std::string text = registry_.SaveToText();
    EXPECT_EQ(std::string::npos, text.find("\\\\\\\\"));
    EXPECT_EQ(std::string::npos, text.find("\\\\\""));
}

// A value written again keeps no part of what it held: longer, shorter, empty, another type.
TEST_F(RegistryTest, AValueWrittenAgainHoldsOnlyTheLastWrite) {
    registry_.CreateKey(kParameters);
    RegistryKey key;
    ASSERT_EQ(STATUS_SUCCESS, key.Open(kParameters.c_str(), KEY_READ | KEY_WRITE));
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Blob");
    const std::vector<std::uint8_t> writes[] = {{1, 2, 3}, {4, 5, 6, 7, 8, 9, 10, 11}, {12}, {}};
    for (ULONG type : {REG_BINARY, REG_DWORD}) {
        for (const std::vector<std::uint8_t>& bytes : writes) {
            std::vector<std::uint8_t> data = bytes;
            ASSERT_EQ(STATUS_SUCCESS, ZwSetValueKey(key.Handle(), &name, 0, type, data.data(),
                                                    static_cast<ULONG>(data.size())));
            data.assign(data.size(), 0xEE);  // the registry keeps its own copy
            const auto value = registry_.GetValue(kParameters, u"BLOB");
            ASSERT_TRUE(value.has_value());
            EXPECT_EQ(type, value->type);
            EXPECT_EQ(bytes, value->data);
        }
    }
    EXPECT_EQ(std::vector<std::u16string>{u"Blob"}, registry_.ValueNames(kParameters));
}

TEST_F(RegistryTest, ADeletedTreeComesBackEmptyAndNamesKeepTheirOrder) {
    for (const char16_t* name : {u"b", u"A", u"c", u"B2"}) {
        registry_.SetDword(kParameters + u"\\" + name, u"v", 1);
    }
    registry_.SetDword(kParameters, u"ppu", 1);
    registry_.SetDword(kParameters, u"Alpha", 2);
    registry_.SetDword(kParameters, u"PPU", 3);  // the same value, its name as last written
    EXPECT_EQ((std::vector<std::u16string>{u"A", u"b", u"B2", u"c"}),
              registry_.SubkeyNames(kParameters));
    EXPECT_EQ((std::vector<std::u16string>{u"Alpha", u"PPU"}), registry_.ValueNames(kParameters));
    const auto values = registry_.Values(kParameters);
    ASSERT_EQ(2u, values.size());
    EXPECT_EQ(u"Alpha", values[0].first);
    EXPECT_EQ(u"PPU", values[1].first);
    EXPECT_EQ(REG_DWORD, values[1].second.type);
    EXPECT_EQ((std::vector<std::uint8_t>{3, 0, 0, 0}), values[1].second.data);
    EXPECT_EQ(3u, registry_.GetDword(kParameters, u"ppu"));
    EXPECT_TRUE(registry_.DeleteValue(kParameters, u"alpha"));
    EXPECT_FALSE(registry_.DeleteValue(kParameters, u"alpha"));

    EXPECT_TRUE(registry_.DeleteKey(kService));
    EXPECT_FALSE(registry_.DeleteKey(kService));
    for (const char16_t* name : {u"b", u"A", u"c", u"B2"}) {
        EXPECT_FALSE(registry_.KeyExists(kParameters + u"\\" + name));
    }
    EXPECT_FALSE(registry_.KeyExists(kParameters));

    // Made again under another spelling: nothing of the old tree, the new names as written.
    registry_.SetDword(
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KZTEST\\"
        u"parameters\\B",
        u"w", 4);
    EXPECT_EQ((std::vector<std::u16string>{u"B"}), registry_.SubkeyNames(kParameters));
    EXPECT_TRUE(registry_.ValueNames(kParameters).empty());
    EXPECT_TRUE(registry_.Values(kParameters).empty());
    EXPECT_TRUE(registry_.Values(kParameters + u"\\missing").empty());
    EXPECT_EQ(std::nullopt, registry_.GetDword(kParameters + u"\\b", u"v"));
    EXPECT_EQ(4u, registry_.GetDword(kParameters + u"\\b", u"W"));
    const auto services =
        registry_.SubkeyNames(u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services");
    EXPECT_NE(services.end(), std::find(services.begin(), services.end(), u"KZTEST"));
}

// A sibling whose name goes on past the deleted key's ("KzTest1", "KzTest!") sorts between the
// key and its subkeys: the subkeys still go with the key, and the sibling stays.
TEST_F(RegistryTest, DeletingAKeyTakesItsSubkeysPastSiblingsThatSortBetween) {
    for (const char16_t* sibling : {u"1", u"!", u"-x"}) {
        registry_.SetDword(kParameters + u"\\Deep", u"v", 1);
        registry_.SetDword(kService + sibling, u"s", 2);
        EXPECT_TRUE(registry_.DeleteKey(kService));
        EXPECT_EQ(2u, registry_.GetDword(kService + sibling, u"s")) << KzToUtf8(sibling);
        registry_.CreateKey(kService);
        EXPECT_TRUE(registry_.SubkeyNames(kService).empty()) << KzToUtf8(sibling);
        EXPECT_FALSE(registry_.KeyExists(kParameters + u"\\Deep"));
        EXPECT_EQ(std::string::npos, registry_.SaveToText().find("Deep")) << KzToUtf8(sibling);
        registry_.DeleteKey(kService + sibling);
        registry_.DeleteKey(kService);
    }
}

TEST_F(RegistryTest, RestoreBringsBackTheTreeAsTakenAndLeavesTheRestAlone) {
    registry_.SetDword(kParameters, u"Top", 1);
    registry_.SetDword(kParameters + u"\\KevID1", u"EventTypeZQ", 2);
    registry_.SetBinary(kParameters + u"\\KevID1\\Deep", u"Data", {1, 2, 3});
    registry_.SetDword(kParameters + u"\\KevID2", u"EventTypeZQ", 3);
    registry_.SetDword(kService, u"Outside", 4);
    const std::string before = registry_.SaveToText();
    const KzRegistry::Snapshot snapshot = registry_.TakeSnapshot(kParameters);

    // Every kind of change below the key: values changed, retyped, added and removed, keys
    // removed (with their subkeys), added, and made again under another spelling.
    registry_.SetDword(kParameters, u"top", 9);
    registry_.SetString(kParameters + u"\\KevID1", u"EventTypeZQ", u"x");
    registry_.SetDword(kParameters + u"\\KevID1", u"New", 5);
    registry_.DeleteKey(kParameters + u"\\KevID1\\Deep");
    registry_.DeleteKey(kParameters + u"\\KevID2");
    registry_.SetDword(kParameters + u"\\KEVID2", u"EventTypeZQ", 3);
    registry_.SetDword(kParameters + u"\\KevID10\\Sub", u"v", 6);
    registry_.SetDword(kParameters + u"1", u"Sibling", 7);
    registry_.Restore(snapshot);
    registry_.DeleteKey(kParameters + u"1");
    EXPECT_EQ(before, registry_.SaveToText());

    // The whole service gone, then the key put back with its parents; restoring a snapshot of a
    // key that did not exist removes it.
    registry_.DeleteKey(kService);
    registry_.Restore(snapshot);
    EXPECT_EQ(2u, registry_.GetDword(kParameters + u"\\kevid1", u"EventTypeZQ"));
    EXPECT_EQ((std::vector<std::u16string>{u"KevID1", u"KevID2"}),
              registry_.SubkeyNames(kParameters));
    EXPECT_EQ(std::nullopt, registry_.GetDword(kService, u"Outside"));
    const KzRegistry::Snapshot missing = registry_.TakeSnapshot(kService + u"\\None");
    registry_.SetDword(kService + u"\\None\\Sub", u"v", 1);
    registry_.Restore(missing);
    EXPECT_FALSE(registry_.KeyExists(kService + u"\\None"));
    EXPECT_FALSE(registry_.KeyExists(kService + u"\\None\\Sub"));
}

TEST_F(RegistryTest, FileRoundTripKeepsTypesNamesAndOddCharacters) {
    const std::string file = ::testing::TempDir() + "kz_registry_roundtrip.txt";
    registry_.SetDword(kParameters, u"ppu", 0xDEADBEEF);
    registry_.SetBinary(kParameters, u"empty", {});
    registry_.SetString(kService + u"\\Odd \"Key\"", u"say \\ \u00e9", u"caf\u00e9");
    ASSERT_TRUE(registry_.SaveToFile(file));

    KzRegistry loaded;
    ASSERT_TRUE(loaded.LoadFromFile(file));
    EXPECT_EQ(0xDEADBEEFu, loaded.GetDword(kParameters, u"PPU"));
    auto empty = loaded.GetValue(kParameters, u"empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(REG_BINARY, empty->type);
    EXPECT_TRUE(empty->data.empty());
    EXPECT_EQ(u"caf\u00e9", loaded.GetString(kService + u"\\odd \"key\"", u"SAY \\ \u00e9"));
    std::remove(file.c_str());
}

// Every malformed file is refused as a whole, naming its first bad line, and
// the registry keeps what it held.
struct MalformedFile {
    const char* name;
    const char* text;
    const char* reason;  // the start of the error text
};

void PrintTo(const MalformedFile& c, std::ostream* os) {
    *os << c.name;
}

class RegistryMalformedFileTest : public RegistryTest,
                                  public ::testing::WithParamInterface<MalformedFile> {};

TEST_P(RegistryMalformedFileTest, IsRefusedWithItsLineAndTheTreeUnchanged) {
    const std::string file = ::testing::TempDir() + "kz_registry_bad_" + GetParam().name + ".txt";
    {
        std::ofstream f(file, std::ios::binary);
        f << GetParam().text;
    }
    registry_.SetDword(kParameters, u"ppu", 2);
    std::string error;
    EXPECT_FALSE(registry_.LoadFromFile(file, &error));
    EXPECT_EQ(0u, error.rfind(GetParam().reason, 0)) << error;
    EXPECT_EQ(2u, registry_.GetDword(kParameters, u"ppu"));
    EXPECT_FALSE(registry_.KeyExists(u"\\REGISTRY\\X"));
    std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Files, RegistryMalformedFileTest,
    ::testing::Values(
        MalformedFile{"OtherFile", "# README\nSome text\n", "line 1: not a registry file"},
        MalformedFile{"Empty", "", "line 1: not a registry file"},
        MalformedFile{"OddHexDigits", "KzRegistry 1\nkey \"\\\\X\"\nvalue \"v\" 4 0a0\n",
                      "line 3: the value data"},
        MalformedFile{"NotHex", "KzRegistry 1\nkey \"\\\\X\"\nvalue \"v\" 3 0x\n",
                      "line 3: the value data"},
        MalformedFile{"TypeTooBig", "KzRegistry 1\nkey \"\\\\X\"\nvalue \"v\" 4294967296 00\n",
                      "line 3: the value type"},
        MalformedFile{"TrailingText", "KzRegistry 1\nkey \"\\\\X\"\nvalue \"v\" 4 01000000 more\n",
                      "line 3: unexpected text"},
        MalformedFile{"ValueBeforeKey", "KzRegistry 1\n\nvalue \"v\" 4 01000000\n",
                      "line 3: a value line before any key line"},
        MalformedFile{"UnclosedQuote", "KzRegistry 1\nkey \"\\\\X\n", "line 2: the key path"},
        MalformedFile{"BadEscape", "KzRegistry 1\nkey \"\\q\"\n", "line 2: the key path"},
        MalformedFile{"UnknownLine", "KzRegistry 1\nkey \"\\\\X\"\nvalu \"v\" 4 00\n",
                      "line 3: neither a key line nor a value line"},
        MalformedFile{"BadLineAfterGoodOnes",
                      "KzRegistry 1\nkey \"\\\\REGISTRY\\\\X\"\nvalue \"a\" 4 01000000\ngarbage\n",
                      "line 4: neither"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, FileWithWindowsLineEndsLoads) {
    std::istringstream text("KzRegistry 1\r\nkey \"\\\\X\"\r\nvalue \"v\" 4 07000000\r\n");
    std::string error;
    ASSERT_TRUE(registry_.LoadFromStream(text, &error)) << error;
    EXPECT_EQ(7u, registry_.GetDword(u"\\X", u"v"));
}

TEST_F(RegistryTest, MissingFileIsRefused) {
    std::string error;
    EXPECT_FALSE(registry_.LoadFromFile(::testing::TempDir() + "kz_registry_missing.txt", &error));
    EXPECT_FALSE(error.empty());
}

// Saving replaces the file through a temporary one beside it: the target ends
// up holding exactly the new tree, keeps its permissions, and nothing else is
// left in the folder.
TEST_F(RegistryTest, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / "kz_registry_save_dir";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "registry.txt").string();
    {
        std::ofstream f(file);
        f << "an older, longer file that must not show through anywhere in the new one\n";
    }
    std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    registry_.SetDword(kParameters, u"ppu", 3);
    ASSERT_TRUE(registry_.SaveToFile(file));

    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++entries;
    }
    EXPECT_EQ(1u, entries);
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read,
              std::filesystem::status(file).permissions());
    KzRegistry loaded;
    std::string error;
    ASSERT_TRUE(loaded.LoadFromFile(file, &error)) << error;
    EXPECT_EQ(3u, loaded.GetDword(kParameters, u"ppu"));

    // A folder that cannot take the temporary file: the save fails and the
    // old file stays.
    std::filesystem::permissions(
        dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    registry_.SetDword(kParameters, u"ppu", 4);
    const bool savedIntoReadOnlyFolder = registry_.SaveToFile(file);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    if (::geteuid() != 0) {  // root writes anyway
        EXPECT_FALSE(savedIntoReadOnlyFolder);
        ASSERT_TRUE(loaded.LoadFromFile(file, &error)) << error;
        EXPECT_EQ(3u, loaded.GetDword(kParameters, u"ppu"));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

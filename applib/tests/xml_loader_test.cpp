// The XML element layer over expat and the string-table elements: trees
// built, failures that leave nothing behind, and the id rule.
#include <gtest/gtest.h>

#include <string>

#include "applib/strings/kz_asset_catalogue.h"
#include "applib/strings/kz_string_manager.h"
#include "applib/strings/kz_string_table.h"
#include "applib/strings/kz_xml.h"

namespace {

// Owns the parsed root and deletes it with the whole tree it heads, so each case frees its
// elements when it goes out of scope.
struct Parsed {
    std::uint32_t rc;
    KzXMLObject* root;
    ~Parsed() { delete root; }
};

// The fifth argument is false, so character data is not passed on; `attributes` is handed through
// as the sixth.
Parsed Parse(const std::string& text, KzXMLFactory& factory, bool attributes = true) {
    Parsed p{0, nullptr};
    p.rc = KzXMLParseBuffer(text.data(), text.size(), &factory, &p.root, false, attributes);
    return p;
}

TEST(XmlLoader, BuildsTheTreeOfAStringTable) {
    KzStringFactory factory(nullptr);
    const Parsed p = Parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<KzStringBox Name="Base" Version="1.1">
  <KzStringGroup ID="RESL" Name="Results">
    <KzStringEntry ID="0x80000002" eng="Bad argument" ger="Falsches Argument"/>
    <KzStringEntry ID="12" eng="Twelve" Encoded="Yes" fr="ignored"/>
  </KzStringGroup>
</KzStringBox>)",
                           factory);
    ASSERT_EQ(p.rc, 0u);
    ASSERT_NE(p.root, nullptr);
    // The factory makes string-table classes by element name, so the root is a KzStringBox and its
    // children are groups and entries in document order.
    auto* box = dynamic_cast<KzStringBox*>(p.root);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->Name().Equals("Base"));
    EXPECT_EQ(box->Version(), 0x01100000u);
    ASSERT_EQ(box->ChildCount(), 1u);
    auto* group = dynamic_cast<KzStringGroup*>(box->Child(0));
    ASSERT_NE(group, nullptr);
    // A four-character ID that is not a number packs its characters with the first one in the
    // highest byte.
    EXPECT_EQ(group->Id(), 0x5245534Cu);
    EXPECT_EQ(group->Parent(), box);
    ASSERT_EQ(group->ChildCount(), 2u);
    auto* first = dynamic_cast<KzStringEntry*>(group->Child(0));
    auto* second = dynamic_cast<KzStringEntry*>(group->Child(1));
    EXPECT_EQ(first->Id(), 0x80000002u);
    EXPECT_FALSE(first->Encoded());
    // The first language argument selects the text and the second is the fallback.
    EXPECT_TRUE(first->Text(0x676572, KZ_LANGUAGE_ENGLISH).Equals("Falsches Argument"));
    // A language the entry lacks falls back to English.
    EXPECT_TRUE(first->Text(0x667261, KZ_LANGUAGE_ENGLISH).Equals("Bad argument"));
    EXPECT_EQ(second->Id(), 12u);
    EXPECT_TRUE(second->Encoded());
    EXPECT_TRUE(second->Text(0x667261, 0x676572).IsEmpty());  // "fr" is no language
}

// Every failure ends the parse with its code and hands out no tree; under
// AddressSanitizer a leaked or doubly deleted element shows here.
TEST(XmlLoader, FailuresLeaveNothingBehind) {
    // Opens and closes KZ_XML_MAX_DEPTH + 1 nested elements, one level more than the parser
    // accepts.
    const std::string deep = [] {
        std::string text;
        for (std::uint32_t i = 0; i <= KZ_XML_MAX_DEPTH; ++i) {
            text += "<a>";
        }
        for (std::uint32_t i = 0; i <= KZ_XML_MAX_DEPTH; ++i) {
            text += "</a>";
        }
        return text;
    }();
    // Each case must end with its code and a null root; the string-table codes come from the
    // elements, the parse code from expat.
    struct Case {
        const char* what;
        std::string text;
        std::uint32_t rc;
    } cases[] = {
        {"unknown element", "<KzStringBox><Other/></KzStringBox>", 0x80000000},
        {"group without ID",
         "<KzStringBox><KzStringGroup Name='x'><KzStringEntry ID='1'/></KzStringGroup>"
         "</KzStringBox>",
         0x80000002},
        {"entry with empty ID",
         "<KzStringBox><KzStringGroup ID='RESL'><KzStringEntry ID=''/></KzStringGroup>"
         "</KzStringBox>",
         0x80000002},
        {"ID beyond 32 bits", "<KzStringBox><KzStringGroup ID='4294967296'/></KzStringBox>",
         0x80000002},
        {"malformed", "<KzStringBox><KzStringGroup ID='1'></KzStringBox>", 0x80001019},
        {"failure then more elements",
         "<KzStringBox><KzStringGroup/><KzStringGroup ID='1'/></KzStringBox>", 0x80000002},
        {"empty text", "", 0x80001019},
    };
    KzStringFactory factory(nullptr);
    for (const Case& c : cases) {
        const Parsed p = Parse(c.text, factory);
        EXPECT_EQ(p.rc, c.rc) << c.what;
        EXPECT_EQ(p.root, nullptr) << c.what;
    }
    // The plain factory accepts any element name, so only the depth can fail here.
    KzXMLFactory plain;
    const Parsed nested = Parse(deep, plain);
    EXPECT_EQ(nested.rc, 0x80001019u);
    EXPECT_EQ(nested.root, nullptr);
    // Dropping the first "<a>" (3 characters) and the last "</a>" (4) removes 7 characters and one
    // level, leaving exactly KZ_XML_MAX_DEPTH levels.
    const Parsed limit = Parse(deep.substr(3, deep.size() - 7), plain);  // exactly at the limit
    EXPECT_EQ(limit.rc, 0u);
    EXPECT_NE(limit.root, nullptr);
}

TEST(XmlLoader, RefusesSizesExpatCannotTake) {
    KzXMLFactory plain;
    // The root starts non-null so the test sees the parser clear it on refusal.
    KzXMLObject* root = reinterpret_cast<KzXMLObject*>(1);
    // A size of 4 + 2^32 does not fit expat's int length; cut to 32 bits it would read as 4, the
    // true length, so only a size check can refuse it.
    EXPECT_EQ(KzXMLParseBuffer("<a/>", 0x100000004ull, &plain, &root, false, true), 0x80000001u);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(KzXMLParseBuffer("<a/>", 4, nullptr, &root, false, true), 0x80000002u);
}

// The fifth argument switches character data on; every element's text goes into one string of the
// factory, so the test checks the pieces arrive in document order.
TEST(XmlLoader, CharacterDataReachesTheOpenElement) {
    struct Collector : KzXMLObject {
        std::string* text;
        explicit Collector(std::string* t) : text(t) {}
        void Characters(const KzStringEx& piece) override { *text += piece.CStr(); }
    };
    struct Factory : KzXMLFactory {
        std::string text;
        KzXMLObject* Create(const char*) override { return new Collector(&text); }
    } factory;
    const std::string xml = "<a>one <b>two</b> three</a>";
    KzXMLObject* root = nullptr;
    ASSERT_EQ(KzXMLParseBuffer(xml.data(), xml.size(), &factory, &root, true, false), 0u);
    delete root;
    EXPECT_EQ(factory.text, "one two three");
    factory.text.clear();
    ASSERT_EQ(KzXMLParseBuffer(xml.data(), xml.size(), &factory, &root, false, false), 0u);
    delete root;
    EXPECT_EQ(factory.text, "");
}

// Decimal and 0x hex parse as numbers, "-2" wraps to 0xFFFFFFFE, four characters that are no
// number are packed, and anything beyond 32 bits or otherwise unparsable fails.
TEST(StringTableIds, FollowTheIdRule) {
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t id;
    } cases[] = {
        {"0x1F", true, 31},
        {"RUNK", true, 0x52554E4B},
        {"1234", true, 1234},
        {"0xZZ", true, 0x30785A5A},
        {"0x", true, 0},
        {"0X1F0", true, 0x1F0},
        {"ASTN", true, 0x4153544E},
        {"4294967295", true, 0xFFFFFFFF},
        {"-2", true, 0xFFFFFFFE},
        {"", false, 0},
        {"4294967296", false, 0},
        {"0x123456789", false, 0},
        {"12ab5", false, 0},
        {"0X", false, 0},
        {"0X1f", true, 0x30583166},
        {"-2147483649", false, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t id = 0;
        EXPECT_EQ(KzStringTableParseID(KzStringEx(c.text), &id), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }
}

// [n] takes argument n counting from 1, [[x]] gives [x], an index with no argument gives nothing,
// a stray bracket is dropped, and an unclosed placeholder stays as written.
TEST(StringTemplates, ReplacePlaceholders) {
    KzArray<KzStringEx> one;
    one.Add(KzStringEx("A"));
    struct Case {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"Code [1] failed [[x]] [2]", "Code A failed [x] "},
        {"end]", "end"},
        {"end[", "end"},
        {"a]b", "ab"},
        {"[1][1]", "AA"},
        {"open [1 and no close", "open [1 and no close"},
        {"Grüße [1]", "Grüße A"},
        {"[0x1]", "A"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(KzSubstitutePlaceholders(c.pattern, one).CStr(), c.expected) << c.pattern;
    }
}

// With no tables loaded, strings and result texts are empty or the given default, while asset
// names still come from the built-in catalogue.
TEST(StringManager, EmptyTablesAnswerDefaultsAndTheCatalogue) {
    KzStringManager manager;
    EXPECT_EQ(manager.Language(), KZ_LANGUAGE_ENGLISH);
    KzStringEx text;
    EXPECT_TRUE(manager.GetString(text, KZ_STRING_GROUP_RESULTS, 1).IsEmpty());
    EXPECT_TRUE(manager.GetString(text, KZ_STRING_GROUP_RESULTS, 1, "fallback").Equals("fallback"));
    EXPECT_TRUE(manager.GetResultText(text, 0x80000002).IsEmpty());
    EXPECT_FALSE(manager.GetAssetName(text, 0x00000000).IsEmpty());
    EXPECT_TRUE(manager.GetAssetName(text, 0x2F000000).IsEmpty());
    EXPECT_EQ(manager.AddFile("C:\\Tables\\Base.lang"), 0u);
    // The second path differs only in case and is not added again, though both calls answer 0.
    EXPECT_EQ(manager.AddFile("c:\\tables\\BASE.LANG"), 0u);
    EXPECT_EQ(manager.FileCount(), 1u);
}

TEST(AssetCatalogue, HoldsItsEntriesInTheirCategories) {
    std::uint32_t named = 0;
    KzStringEx name;
    // An asset id is the category in the top byte, the class in the next and the index in the low
    // byte; counting every name in these six categories must reach the catalogue's size, so no
    // entry lies outside them.
    for (std::uint32_t category : {0x00u, 0x01u, 0x02u, 0x03u, 0x04u, 0x7Du}) {
        for (std::uint32_t assetClass = 0; assetClass < 0x100; ++assetClass) {
            for (std::uint32_t index = 0; index < 0x100; ++index) {
                named += KzAssetCatalogueName(category << 24 | assetClass << 16 | index, &name);
            }
        }
    }
    EXPECT_EQ(named, KZ_ASSET_CATALOGUE_SIZE);
    EXPECT_FALSE(KzAssetCatalogueName(0x05000000, &name));
    EXPECT_FALSE(KzAssetCatalogueName(0x02080000, &name));  // no class 8 of effects
}

}  // namespace

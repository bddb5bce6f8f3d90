// The registry's storage kept for the keys and values that come next: a registry brought back to
// a fresh one's keys (Reset) after any use reads back, through every call, exactly as a fresh
// registry that went through the same calls; and keys made while others go (Restore) are their
// own, whatever storage they take.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kit/registry_key.h"
#include "platform/ob/object.h"
#include "platform/registry/registry.h"
#include "platform/registry/zw_registry.h"

namespace registry_reuse_test {

const std::u16string kServices = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services";
const std::u16string kDriver = kServices + u"\\KzReuse";

std::u16string Numbered(const std::u16string& text, int n) {
    return text + static_cast<char16_t>(u'0' + n / 10) + static_cast<char16_t>(u'0' + n % 10);
}

// What an earlier machine leaves: keys at several depths, some of the next driver's own among
// them, values of every type and length under short and long names, names rewritten under other
// spellings, values and keys deleted, and a restore of a snapshot.
void UseAsAnEarlierMachine(KzRegistry& registry) {
    const KzRegistry::Snapshot empty = registry.TakeSnapshot(kDriver + u"\\Maps");
    for (int k = 0; k < 12; ++k) {
        const std::u16string key = Numbered(kDriver + u"\\Maps\\Entry", k);
        registry.SetDword(key, u"ab", static_cast<std::uint32_t>(k));
        registry.SetString(key, u"A value name longer than the room a node is made with", u"text");
        registry.SetBinary(key + u"\\Deeper", u"Bytes", std::vector<std::uint8_t>(40 + k, 0xA5));
        registry.SetDword(key, u"AB", 7);  // the same name, respelt
    }
    registry.SetDword(kDriver + u"\\Parameters", u"Gone", 1);
    registry.SetDword(kServices + u"\\Other\\Deep\\Key", u"Other", 2);
    registry.DeleteValue(Numbered(kDriver + u"\\Maps\\Entry", 2), u"ab");
    registry.DeleteKey(Numbered(kDriver + u"\\Maps\\Entry", 3));
    registry.Restore(empty);
    registry.SetDword(kDriver + u"\\MAPS\\entry07", u"Again", 3);
    registry.SetBinary(kDriver + u"\\Parameters", u"GONE", {1, 2, 3, 4, 5, 6, 7, 8, 9});
}

// A driver's start through the Zw calls (keys made one under the other, values written and
// rewritten, keys opened by absolute and relative paths and values read back) and the plain
// calls: what each call answered, in order.
std::vector<std::string> StartADriver(KzRegistry& registry) {
    KzRegistrySetActive(&registry);
    std::vector<std::string> answers;
    auto note = [&answers](const std::string& what, NTSTATUS status, ULONG extra = 0) {
        answers.push_back(what + " " + std::to_string(static_cast<unsigned>(status)) + " " +
                          std::to_string(extra));
    };
    auto create = [&](const std::u16string& path, HANDLE root, HANDLE* handle) {
        UNICODE_STRING name;
        OBJECT_ATTRIBUTES attributes;
        RtlInitUnicodeString(&name, path.c_str());
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                                   root, nullptr);
        ULONG disposition = 0;
        note("create",
             ZwCreateKey(handle, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, &disposition),
             disposition);
    };
    auto query = [&](HANDLE handle, const std::u16string& valueName) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, valueName.c_str());
        std::uint8_t buffer[128] = {};
        ULONG length = 0;
        note("query",
             ZwQueryValueKey(handle, &name, KeyValuePartialInformation, buffer, sizeof buffer,
                             &length),
             length);
    };

    HANDLE driver = nullptr;
    create(kDriver, nullptr, &driver);
    HANDLE maps = nullptr;
    create(u"Maps", driver, &maps);
    for (int k = 0; k < 6; ++k) {
        HANDLE entry = nullptr;
        create(Numbered(u"Entry", k * 2), maps, &entry);
        const std::uint32_t value = static_cast<std::uint32_t>(k * 11);
        UNICODE_STRING name;
        RtlInitUnicodeString(&name,
                             k % 2 == 0 ? u"ab" : u"A longer name of a value, written twice");
        note("set", ZwSetValueKey(entry, &name, 0, REG_DWORD, const_cast<std::uint32_t*>(&value),
                                  sizeof value));
        note("set",
             ZwSetValueKey(entry, &name, 0, REG_BINARY, const_cast<std::uint32_t*>(&value), k % 4));
        query(entry, u"ab");
        query(entry, u"Again");
        note("close", ZwClose(entry));
    }
    note("close", ZwClose(maps));
    note("close", ZwClose(driver));

    RegistryKey parameters;
    note("open", parameters.Open((kDriver + u"\\Parameters").c_str(), KEY_READ));
    RegistryKey other;
    note("open", other.Open((kServices + u"\\Other").c_str(), KEY_READ));
    registry.SetDword(kDriver + u"\\Parameters", u"ppu", 6);
    registry.SetString(kDriver + u"\\PARAMETERS", u"Name", u"a driver");
    note("open", parameters.Open((kDriver + u"\\Parameters").c_str(), KEY_READ));
    std::uint32_t ppu = 0;
    note("read", parameters.QueryDword(u"PPU", &ppu), ppu);
    note("read", parameters.QueryDword(u"Gone", &ppu), ppu);
    registry.DeleteValue(kDriver + u"\\Parameters", u"Name");
    KzRegistrySetActive(nullptr);
    return answers;
}

// Everything a reader sees: every key as written with its values (names as last written, types
// and bytes) in the tree's order, each key's subkeys, and what looking up the earlier machine's
// keys and values answers.
std::string Everything(const KzRegistry& registry) {
    std::string text = registry.SaveToText();
    const std::u16string keys[] = {kServices, kDriver, kDriver + u"\\Maps",
                                   kDriver + u"\\maps\\ENTRY04", kServices + u"\\Other"};
    for (const std::u16string& key : keys) {
        text += "subkeys:";
        for (const std::u16string& name : registry.SubkeyNames(key)) {
            text += " " + std::string(name.begin(), name.end());
        }
        text += registry.KeyExists(key) ? " exists\n" : " missing\n";
        for (const auto& [name, value] : registry.Values(key)) {
            text += std::string(name.begin(), name.end()) + " " + std::to_string(value.type) + " " +
                    std::to_string(value.data.size()) + "\n";
        }
    }
    for (const char16_t* name : {u"ab", u"AB", u"Again", u"Bytes"}) {
        const std::optional<KzRegistryValue> value =
            registry.GetValue(kDriver + u"\\Maps\\Entry07", name);
        text += value ? std::to_string(value->type) + "\n" : "none\n";
    }
    return text;
}

class RegistryReuseTest : public ::testing::Test {
  protected:
    void SetUp() override { handlesAtStart_ = KzObOpenHandleCount(); }
    void TearDown() override {
        KzRegistrySetActive(nullptr);
        EXPECT_EQ(handlesAtStart_, KzObOpenHandleCount()) << "a key handle was left open";
    }
    std::size_t handlesAtStart_ = 0;
};

TEST_F(RegistryReuseTest, AResetRegistryAnswersAndReadsBackAsAFreshOne) {
    KzRegistry fresh;
    const std::vector<std::string> freshAnswers = StartADriver(fresh);
    const std::string freshText = Everything(fresh);

    KzRegistry reused;
    for (int round = 0; round < 3; ++round) {
        UseAsAnEarlierMachine(reused);
        reused.Reset();
        EXPECT_EQ(KzRegistry().SaveToText(), reused.SaveToText()) << "round " << round;
        EXPECT_EQ(freshAnswers, StartADriver(reused)) << "round " << round;
        EXPECT_EQ(freshText, Everything(reused)) << "round " << round;
    }
}

// A key made while a sibling whose name it begins with goes may take that sibling's storage, and
// the sibling's subkeys, which sort after both ("KEY", "KEYS", "KEYS\SUB", "KEY\SUB"), are still
// in the tree when the key's own subkeys are made.
TEST_F(RegistryReuseTest, RestoreMakesKeysBesideTheOnesItRemovesAsTheirOwn) {
    const std::u16string root = kDriver + u"\\Maps";
    KzRegistry wanted;
    wanted.SetDword(root + u"\\Keys\\Sub", u"new", 3);
    wanted.SetDword(root + u"\\Keys\\Sub\\Deep", u"new", 4);

    KzRegistry registry;
    registry.SetDword(root + u"\\Key\\Sub", u"old", 1);
    registry.SetDword(root + u"\\Key\\Sub\\Deep", u"old", 2);
    registry.Restore(wanted.TakeSnapshot(root));

    EXPECT_EQ(wanted.SaveToText(), registry.SaveToText());
    EXPECT_EQ(4u, registry.GetDword(root + u"\\keys\\sub\\deep", u"new"));
    EXPECT_FALSE(registry.KeyExists(root + u"\\Key\\Sub"));
    EXPECT_EQ((std::vector<std::u16string>{u"Deep"}), registry.SubkeyNames(root + u"\\Keys\\Sub"));
}

}  // namespace registry_reuse_test

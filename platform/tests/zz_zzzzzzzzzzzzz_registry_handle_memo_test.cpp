// A key handle's writes and reads reach the key its path names now, whatever became of the key it
// reached before: deleted, made again, the registry reset or restored, or another registry active.
#include <gtest/gtest.h>

#include <string>

#include "platform/kit/registry_key.h"
#include "platform/ob/object.h"
#include "platform/registry/registry.h"
#include "platform/registry/zw_registry.h"

namespace registry_handle_memo_test {

const std::u16string kService =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KzMemoTest";
const std::u16string kParameters = kService + u"\\Parameters";

class RegistryHandleMemoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KzRegistrySetActive(&registry_);
        registry_.CreateKey(kParameters);
        ASSERT_EQ(STATUS_SUCCESS, key_.Open(kParameters.c_str(), KEY_ALL_ACCESS));
        // Found once through the handle, so that the next calls could answer from what it keeps.
        ASSERT_EQ(STATUS_SUCCESS, key_.WriteDword(u"ppu", 1));
        ULONG read = 0;
        ASSERT_EQ(STATUS_SUCCESS, key_.QueryDword(u"ppu", &read));
        ASSERT_EQ(1u, read);
    }
    void TearDown() override {
        key_.Close();
        KzRegistrySetActive(nullptr);
    }
    ULONG Read(const char16_t* name, NTSTATUS expected) {
        ULONG read = 0;
        EXPECT_EQ(expected, key_.QueryDword(name, &read)) << std::u16string(name).size();
        return read;
    }
    KzRegistry registry_;
    RegistryKey key_;
};

TEST_F(RegistryHandleMemoTest, AKeyDeletedThenMadeAgainIsTheOneReached) {
    registry_.DeleteKey(kService);
    Read(u"ppu", STATUS_KEY_DELETED);
    EXPECT_EQ(STATUS_KEY_DELETED, key_.WriteDword(u"ppu", 2));
    // Made again, by another spelling of its path, with other values and keys beside it.
    registry_.CreateKey(kService + u"\\Other");
    registry_.SetDword(
        u"\\registry\\machine\\system\\currentcontrolset\\services\\kzmemotest\\"
        u"PARAMETERS",
        u"att", 7);
    EXPECT_EQ(7u, Read(u"att", STATUS_SUCCESS));
    Read(u"ppu", STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(STATUS_SUCCESS, key_.WriteDword(u"ppu", 3));
    EXPECT_EQ(3u, registry_.GetDword(kParameters, u"ppu"));
    EXPECT_FALSE(registry_.GetValue(kService + u"\\Other", u"ppu").has_value());
}

TEST_F(RegistryHandleMemoTest, AResetOrRestoredRegistryIsTheOneReached) {
    const KzRegistry::Snapshot taken = registry_.TakeSnapshot(kService);
    registry_.Reset();
    Read(u"ppu", STATUS_KEY_DELETED);
    registry_.Restore(taken);
    EXPECT_EQ(1u, Read(u"ppu", STATUS_SUCCESS));
    EXPECT_EQ(STATUS_SUCCESS, key_.WriteDword(u"ppu", 4));
    EXPECT_EQ(4u, registry_.GetDword(kParameters, u"ppu"));
}

TEST_F(RegistryHandleMemoTest, AnotherActiveRegistryIsTheOneReached) {
    KzRegistry other;
    KzRegistrySetActive(&other);
    Read(u"ppu", STATUS_KEY_DELETED);
    other.SetDword(kParameters, u"ppu", 5);
    EXPECT_EQ(5u, Read(u"ppu", STATUS_SUCCESS));
    EXPECT_EQ(STATUS_SUCCESS, key_.WriteDword(u"att", 6));
    KzRegistrySetActive(&registry_);
    EXPECT_EQ(1u, Read(u"ppu", STATUS_SUCCESS));
    Read(u"att", STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(6u, other.GetDword(kParameters, u"att"));
}

}  // namespace registry_handle_memo_test

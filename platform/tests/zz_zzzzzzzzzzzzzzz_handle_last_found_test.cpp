// The handle table's memory of the handle it found last: a reference through it answers what a
// search of the table answers, and a closed handle is refused however recently it was found.
#include <gtest/gtest.h>

#include "platform/ob/object.h"

namespace handle_last_found_test {

OBJECT_TYPE g_first{"First"};
OBJECT_TYPE g_second{"Second"};

class Counted : public KzKernelObject {
  public:
    Counted(POBJECT_TYPE type, bool* destroyed) : KzKernelObject(type), destroyed_(destroyed) {}
    void DestroyObject() override {
        *destroyed_ = true;
        delete this;
    }

  private:
    bool* destroyed_;
};

NTSTATUS Reference(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, PVOID* object) {
    *object = nullptr;
    const NTSTATUS status = KzObReferenceKernelHandle(handle, access, type, object);
    if (NT_SUCCESS(status)) {
        KzObDereference(static_cast<KzKernelObject*>(*object));
    }
    return status;
}

TEST(HandleLastFoundTest, AReferenceAnswersAsTheTableDoesWhicheverHandleWasFoundLast) {
    bool firstGone = false;
    bool secondGone = false;
    auto* first = new Counted(&g_first, &firstGone);
    auto* second = new Counted(&g_second, &secondGone);
    const HANDLE a = KzObCreateHandle(first, 0x1);
    const HANDLE b = KzObCreateHandle(second, 0x3);
    KzObDereference(first);  // the handles hold them now
    KzObDereference(second);
    PVOID object = nullptr;

    // The same handle twice in a row (the second through the memory), then the other.
    ASSERT_EQ(Reference(a, 0x1, &g_first, &object), STATUS_SUCCESS);
    EXPECT_EQ(object, first);
    ASSERT_EQ(Reference(a, 0x1, &g_first, &object), STATUS_SUCCESS);
    EXPECT_EQ(object, first);
    // The type and the access are checked on an entry found through the memory too.
    EXPECT_EQ(Reference(a, 0x1, &g_second, &object), STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(Reference(a, 0x2, &g_first, &object), STATUS_ACCESS_DENIED);
    ASSERT_EQ(Reference(b, 0x2, &g_second, &object), STATUS_SUCCESS);
    EXPECT_EQ(object, second);
    EXPECT_EQ(Reference(nullptr, 0, nullptr, &object), STATUS_INVALID_HANDLE);

    // Closed right after it was found: refused, its object destroyed, the other still there.
    ASSERT_EQ(Reference(b, 0x2, &g_second, &object), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(b), STATUS_SUCCESS);
    EXPECT_TRUE(secondGone);
    EXPECT_EQ(Reference(b, 0x2, &g_second, &object), STATUS_INVALID_HANDLE);
    EXPECT_EQ(ZwClose(b), STATUS_INVALID_HANDLE);
    ASSERT_EQ(Reference(a, 0x1, &g_first, &object), STATUS_SUCCESS);
    EXPECT_EQ(object, first);

    // A handle made after the close is a new value, found as itself.
    bool thirdGone = false;
    auto* third = new Counted(&g_second, &thirdGone);
    const HANDLE c = KzObCreateHandle(third, 0x1);
    KzObDereference(third);
    ASSERT_NE(c, b);
    ASSERT_EQ(Reference(c, 0x1, &g_second, &object), STATUS_SUCCESS);
    EXPECT_EQ(object, third);
    EXPECT_EQ(Reference(b, 0x1, &g_second, &object), STATUS_INVALID_HANDLE);

    EXPECT_EQ(ZwClose(a), STATUS_SUCCESS);
    EXPECT_EQ(Reference(a, 0x1, &g_first, &object), STATUS_INVALID_HANDLE);
    EXPECT_EQ(ZwClose(c), STATUS_SUCCESS);
    EXPECT_TRUE(firstGone);
    EXPECT_TRUE(thirdGone);
}

}  // namespace handle_last_found_test

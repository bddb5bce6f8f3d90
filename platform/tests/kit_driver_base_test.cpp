// The kit's driver entry and unload with two kit drivers loaded at once: each
// unload releases the object of its own DRIVER_OBJECT and leaves the other's.
#include <gtest/gtest.h>

#include "platform/io/device_object.h"
#include "platform/kernel/kernel.h"
#include "platform/kit/driver_base.h"

namespace {

class CountingDriver : public DriverBase {
  public:
    explicit CountingDriver(int* unloads) : unloads_(unloads) {}
    NTSTATUS DriverEntry(PUNICODE_STRING) override { return STATUS_SUCCESS; }
    void Unload() override { ++*unloads_; }

  private:
    int* unloads_;
};

int g_firstUnloads = 0;
int g_secondUnloads = 0;

TEST(KitDriverBase, EachUnloadReleasesItsOwnDriver) {
    const ULONGLONG mark = KzPoolMark();
    auto* first = new DRIVER_OBJECT;
    auto* second = new DRIVER_OBJECT;
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\A");

    ASSERT_EQ(STATUS_SUCCESS, DriverBase::KitDriverEntry(first, &path, [](PDRIVER_OBJECT) {
                  return static_cast<DriverBase*>(new CountingDriver(&g_firstUnloads));
              }));
    DriverBase* firstDriver = DriverBase::Instance();
    ASSERT_NE(nullptr, firstDriver);
    EXPECT_EQ(first, firstDriver->DriverObject());
    ASSERT_EQ(STATUS_SUCCESS, DriverBase::KitDriverEntry(second, &path, [](PDRIVER_OBJECT) {
                  return static_cast<DriverBase*>(new CountingDriver(&g_secondUnloads));
              }));
    EXPECT_EQ(second, DriverBase::Instance()->DriverObject());

    // The driver loaded first unloads first: the second's object stays.
    first->DriverUnload(first);
    EXPECT_EQ(1, g_firstUnloads);
    EXPECT_EQ(0, g_secondUnloads);
    ASSERT_NE(nullptr, DriverBase::Instance());
    EXPECT_EQ(second, DriverBase::Instance()->DriverObject());

    second->DriverUnload(second);
    EXPECT_EQ(1, g_secondUnloads);
    EXPECT_EQ(nullptr, DriverBase::Instance());
    // An unload of a driver whose object is gone does nothing.
    DriverBase::KitUnload(first);
    EXPECT_EQ(1, g_firstUnloads);

    ObDereferenceObject(first);
    ObDereferenceObject(second);
    EXPECT_EQ("", KzPoolLeakReport(mark));
}

}  // namespace

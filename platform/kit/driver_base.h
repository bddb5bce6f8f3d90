// DriverBase: the class kit's driver object. A driver derives one class from
// it; the kit's driver entry builds that object in non-paged pool, keeps a
// copy of the registry path and calls the DriverEntry virtual.
//
//   NTSTATUS MyDriverEntry(PDRIVER_OBJECT d, PUNICODE_STRING path) {
//       return DriverBase::KitDriverEntry(d, path, [](PDRIVER_OBJECT) -> DriverBase* {
//           return new MyDriver;  // operator new of DriverBase: pool, null without memory
//       });
//   }
//
// The kit's unload (installed in DriverUnload before DriverEntry runs)
// calls ReleaseDevices, then Unload, then deletes the object. A driver that
// replaces DriverUnload (a stream-class minidriver chains to the stream
// class's unload) takes over that duty.
#pragma once

#include <cstddef>

#include "platform/io/device_object.h"
#include "platform/io/unicode_string.h"
#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

class DriverBase {
  public:
    DriverBase();
    // Frees the registry-path copy and forgets the instance.
    virtual ~DriverBase();
    DriverBase(const DriverBase&) = delete;
    DriverBase& operator=(const DriverBase&) = delete;

    // Slot 2: the driver's own entry, with the driver's registry path.
    virtual NTSTATUS DriverEntry(PUNICODE_STRING registryPath) = 0;
    // Slot 3: releases the device objects the kit created for this driver
    // (deletes every device object still on the driver object's list).
    virtual void ReleaseDevices();
    // Slot 4: the kit's default unload step (nothing by default).
    virtual void Unload();

    PDRIVER_OBJECT DriverObject() const { return driverObject_; }
    // The kit's copy of the registry path (pool buffer, NUL-terminated).
    PUNICODE_STRING RegistryPath() { return &registryPath_; }

    // The kit's driver object of the driver loaded last that is still
    // loaded, or null.
    static DriverBase* Instance();

    // Builds the driver object with create, keeps the registry path, installs
    // the kit's unload and calls DriverEntry. Without memory the entry fails
    // with STATUS_INSUFFICIENT_RESOURCES; a failed DriverEntry deletes the object.
    static NTSTATUS KitDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath,
                                   DriverBase* (*create)(PDRIVER_OBJECT driverObject));
    // The kit's DriverUnload routine: releases and deletes the kit's object
    // of that DRIVER_OBJECT (another loaded driver's stays).
    static void KitUnload(PDRIVER_OBJECT driverObject);

    // Driver objects live in non-paged pool (tag 'KzDb'); null without memory.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;

  private:
    PDRIVER_OBJECT driverObject_ = nullptr;
    UNICODE_STRING registryPath_{};
};

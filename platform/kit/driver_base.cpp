// The kit's driver object and its driver entry and unload.
#include "platform/kit/driver_base.h"

#include <atomic>
#include <cstring>

#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kDriverTag = KzPoolTag("KzDb");
constexpr ULONG kPathTag = KzPoolTag("KzRp");
std::atomic<DriverBase*> g_instance{nullptr};

}  // namespace

void* DriverBase::operator new(std::size_t size) noexcept {
    return ExAllocatePoolWithTag(NonPagedPool, size, kDriverTag);
}

void DriverBase::operator delete(void* p) noexcept {
    if (p != nullptr) {
        ExFreePoolWithTag(p, kDriverTag);
    }
}

DriverBase::DriverBase() = default;

DriverBase::~DriverBase() {
    if (registryPath_.Buffer != nullptr) {
        ExFreePoolWithTag(registryPath_.Buffer, kPathTag);
        registryPath_ = UNICODE_STRING{};
    }
    DriverBase* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

DriverBase* DriverBase::Instance() {
    return g_instance.load();
}

void DriverBase::ReleaseDevices() {
    if (driverObject_ == nullptr) {
        return;
    }
    while (driverObject_->DeviceObject != nullptr) {
        IoDeleteDevice(driverObject_->DeviceObject);
    }
}

void DriverBase::Unload() {}

NTSTATUS DriverBase::KitDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath,
                                    DriverBase* (*create)(PDRIVER_OBJECT driverObject)) {
    DriverBase* driver = create(driverObject);
    if (driver == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    driver->driverObject_ = driverObject;
    const USHORT length = registryPath ? registryPath->Length : 0;
    const USHORT maximum = static_cast<USHORT>(length + sizeof(WCHAR));
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, maximum, kPathTag));
    if (buffer == nullptr) {
        delete driver;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(buffer, 0, maximum);
    if (length != 0) {
        std::memcpy(buffer, registryPath->Buffer, length);
    }
    driver->registryPath_ = UNICODE_STRING{length, maximum, buffer};
    g_instance.store(driver);
    driverObject->DriverUnload = KitUnload;

    const NTSTATUS status = driver->DriverEntry(&driver->registryPath_);
    if (!NT_SUCCESS(status)) {
        // A failed entry is never unloaded: the object goes now.
        if (g_instance.load() == driver) {
            delete driver;
        }
        if (driverObject->DriverUnload == KitUnload) {
            driverObject->DriverUnload = nullptr;
        }
    }
    return status;
}

void DriverBase::KitUnload(PDRIVER_OBJECT driverObject) {
    (void)driverObject;
    DriverBase* driver = g_instance.load();
    if (driver == nullptr) {
        return;
    }
    driver->ReleaseDevices();
    driver->Unload();
    delete driver;
}

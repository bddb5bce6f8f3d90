// The kit's driver object and its driver entry and unload.
#include "platform/kit/driver_base.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kDriverTag = KzPoolTag("KzDb");
constexpr ULONG kPathTag = KzPoolTag("KzRp");

// The kit's driver objects that live now, in load order. Every driver image
// has its own on the real system; here the drivers share one process, so the
// unload finds its object by the DRIVER_OBJECT it is called with.
std::mutex g_instancesLock;
std::vector<DriverBase*> g_instances;

bool IsLive(DriverBase* driver) {
    std::lock_guard<std::mutex> hold(g_instancesLock);
    return std::find(g_instances.begin(), g_instances.end(), driver) != g_instances.end();
}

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
    std::lock_guard<std::mutex> hold(g_instancesLock);
    std::erase(g_instances, this);
}

DriverBase* DriverBase::Instance() {
    std::lock_guard<std::mutex> hold(g_instancesLock);
    return g_instances.empty() ? nullptr : g_instances.back();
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
    {
        std::lock_guard<std::mutex> hold(g_instancesLock);
        g_instances.push_back(driver);
    }
    driverObject->DriverUnload = KitUnload;

    const NTSTATUS status = driver->DriverEntry(&driver->registryPath_);
    if (!NT_SUCCESS(status)) {
        // A failed entry is never unloaded: the object goes now.
        if (IsLive(driver)) {  // unless the entry deleted it already
            delete driver;
        }
        if (driverObject->DriverUnload == KitUnload) {
            driverObject->DriverUnload = nullptr;
        }
    }
    return status;
}

void DriverBase::KitUnload(PDRIVER_OBJECT driverObject) {
    DriverBase* driver = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_instancesLock);
        for (DriverBase* live : g_instances) {
            if (live->DriverObject() == driverObject) {
                driver = live;
            }
        }
    }
    if (driver == nullptr) {
        return;
    }
    driver->ReleaseDevices();
    driver->Unload();
    delete driver;
}

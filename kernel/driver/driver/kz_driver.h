// KzDriver: the one driver object of the loaded driver, a stream-class
// minidriver. It registers with the stream class, receives every device request
// through three callbacks, serves one device (a second INITIALIZE_DEVICE is
// refused until the driver is unloaded), keeps the `Parameters` values and
// chains its unload to the stream class's.
#pragma once

#include "kernel/driver/adapter/kz_adapter.h"
#include "platform/io/device_object.h"
#include "platform/io/unicode_string.h"
#include "platform/kernel/nt_types.h"
#include "platform/kit/driver_base.h"
#include "platform/kit/registry_key.h"
#include "platform/ntstatus.h"
#include "platform/streamclass/stream_class.h"

class KzDriver : public DriverBase {
  public:
    KzDriver();
    // Destroys an adapter still present and frees the saved registry path.
    ~KzDriver() override;

    // The kit calls this once per load; it is RegisterAdapter.
    NTSTATUS DriverEntry(PUNICODE_STRING registryPath) override;

    // Registers with the stream class and reads the `Parameters` values.
    NTSTATUS RegisterAdapter(PUNICODE_STRING registryPath);

    // INITIALIZE_DEVICE: builds and starts the adapter in the device extension.
    virtual NTSTATUS InitializeDevice(PPORT_CONFIGURATION_INFORMATION configInfo,
                                      PVOID deviceExtension, PHW_STREAM_REQUEST_BLOCK srb);
    // UNINITIALIZE_DEVICE: destroys the adapter and writes the values back.
    virtual NTSTATUS UninitializeDevice(PVOID deviceExtension, PHW_STREAM_REQUEST_BLOCK srb);
    virtual NTSTATUS PagingOut();

    // Reads the values from the open `Parameters` key, in table order; `ppu`
    // is clamped to 1..6. A missing value or one of another type keeps its
    // current value.
    void LoadParameters(const RegistryKey& parameters);
    // Writes the values back to `Parameters` under the saved registry path.
    // The key is opened, never created; write failures are ignored.
    void SaveParameters();
    // SaveParameters of the loaded driver (nothing without one), for whoever
    // changes a persisted value at PASSIVE_LEVEL.
    static void SaveLoadedParameters();

    // The stream class's callbacks.
    static void HwReceivePacket(PHW_STREAM_REQUEST_BLOCK srb);
    static void HwCancelPacket(PHW_STREAM_REQUEST_BLOCK srb);
    static void HwRequestTimeoutHandler(PHW_STREAM_REQUEST_BLOCK srb);
    // The driver's DriverUnload: tears the driver down, runs the exit list and
    // then the stream class's unload.
    static void OnUnload(PDRIVER_OBJECT driverObject);

    // The loaded driver, or null.
    static KzDriver* Instance();
    // The adapter of the device being served, or null.
    KzAdapter* Adapter() const { return adapter_; }
    // The adapter when it lives in this device extension, else null.
    KzAdapter* AdapterOf(PVOID deviceExtension) const;
    // INITIALIZE_DEVICE requests seen since the driver loaded.
    static LONG InitializeRequestCount();
    // The driver's own copy of the registry path (empty once the device is
    // uninitialised).
    const UNICODE_STRING& SavedRegistryPath() const { return savedRegistryPath_; }

    // Replaces the saved stream-class unload routine that OnUnload chains to
    // and answers the previous one (tests observe the chain with it).
    PDRIVER_UNLOAD ExchangeStreamClassUnload(PDRIVER_UNLOAD routine);

  private:
    friend NTSTATUS KzDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING);
    static void ResetLoadState();

    NTSTATUS CopyRegistryPath(PCUNICODE_STRING registryPath);
    void FreeSavedRegistryPath();
    void DestroyAdapter();

    KzAdapter* adapter_ = nullptr;
    PDRIVER_UNLOAD streamClassUnload_ = nullptr;
    UNICODE_STRING savedRegistryPath_{};
};

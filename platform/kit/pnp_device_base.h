// PnpDeviceBase: the class kit's Plug and Play device. It dispatches Plug
// and Play and power requests to the device's start, stop and removal
// operations and passes everything down to the lower device. It counts the
// requests in flight (the kit's IRP count): a request is counted when it
// arrives and released when it is passed down or completed.
//
// A stream-class minidriver does not own its functional device object; its
// USB device object derives from this class for the operations and the
// lower device, and the adapter calls OnStartDevice and the others itself.
#pragma once

#include <atomic>

#include "platform/io/device_object.h"
#include "platform/io/irp.h"
#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

class PnpDeviceBase {
  public:
    PnpDeviceBase() = default;
    virtual ~PnpDeviceBase();
    PnpDeviceBase(const PnpDeviceBase&) = delete;
    PnpDeviceBase& operator=(const PnpDeviceBase&) = delete;

    // The kit's device set-up: remembers the physical device object and the
    // device to pass requests to (the physical one when lower is null).
    // STATUS_INVALID_PARAMETER without a physical device object.
    NTSTATUS SetupDevice(PDEVICE_OBJECT physicalDevice, PDEVICE_OBJECT lowerDevice = nullptr);

    // Operations a device overrides (the defaults succeed).
    virtual NTSTATUS OnStartDevice(PIRP irp);
    virtual NTSTATUS OnStopDevice(PIRP irp);
    virtual NTSTATUS OnDeviceGone(PIRP irp);  // IRP_MN_REMOVE_DEVICE
    // Skips the current stack location, releases the IRP count and calls the
    // lower device.
    virtual NTSTATUS PassIrpDown(PIRP irp);
    // PoStartNextPowerIrp, copies the stack location to the next one with
    // its control bits cleared, releases the IRP count and calls the lower device.
    virtual NTSTATUS PassPowerIrpDown(PIRP irp);

    // The dispatch entries: START (after the lower device has started),
    // STOP and REMOVE go to their operations, then down; other minor
    // functions go straight down. Power requests go down.
    NTSTATUS DispatchPnp(PIRP irp);
    NTSTATUS DispatchPower(PIRP irp);
    // Every major function by its slot: Plug and Play and power as above,
    // any other to the handler the device installed for the slots it does
    // not serve (without one, the request goes down).
    NTSTATUS DispatchIrp(PIRP irp);
    void SetUnhandledIrpHandler(PDRIVER_DISPATCH handler) { unhandled_ = handler; }

    PDEVICE_OBJECT PhysicalDevice() const { return physicalDevice_; }
    PDEVICE_OBJECT LowerDevice() const { return lowerDevice_; }
    LONG OutstandingIrps() const { return irpCount_.load(); }

  protected:
    void AcquireIrpCount() { irpCount_.fetch_add(1); }
    void ReleaseIrpCount() { irpCount_.fetch_sub(1); }

  private:
    PDEVICE_OBJECT physicalDevice_ = nullptr;
    PDEVICE_OBJECT lowerDevice_ = nullptr;
    std::atomic<LONG> irpCount_{0};
    PDRIVER_DISPATCH unhandled_ = nullptr;
};

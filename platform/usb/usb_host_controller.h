// KzUsbHostController: the USB bus of the stand-in. It owns a bus driver
// object and makes one physical device object (PDO) per attached device;
// a driver talks to the device by sending IOCTL_INTERNAL_USB_SUBMIT_URB
// requests to that PDO, exactly as to the USB bus driver.
//
// What the bus does with each URB function:
// - GET_DESCRIPTOR_FROM_DEVICE, SELECT_CONFIGURATION (fills the pipe handles
//   and interface handles), SELECT_INTERFACE, GET_CURRENT_FRAME_NUMBER: at
//   once, from the device's descriptors;
// - VENDOR_DEVICE / VENDOR_INTERFACE / VENDOR_ENDPOINT, SET_FEATURE_TO_DEVICE,
//   CLEAR_FEATURE_TO_DEVICE: a control transfer the device answers (it may
//   stay pending until aborted or cancelled: a device that never answers);
// - BULK_OR_INTERRUPT_TRANSFER: queued on its endpoint, in order; the device
//   serves it now or when it reports the endpoint ready;
// - ISOCH_TRANSFER: scheduled on the frame counter. Each packet is one frame
//   (1 ms) at full speed or one microframe (125 us) at high speed; the URB
//   completes when the frame of its last packet has passed, with every
//   packet's length and status. USBD_START_ISO_TRANSFER_ASAP starts right
//   after the endpoint's last scheduled packet (or 2 frames ahead when the
//   endpoint is idle); otherwise StartFrame must lie within the next 1024
//   frames and not behind the current one (USBD_STATUS_BAD_START_FRAME);
// - ABORT_PIPE: every transfer queued or scheduled on the pipe completes
//   with STATUS_CANCELLED / USBD_STATUS_CANCELED before the abort completes;
// - SYNC_RESET_PIPE_AND_CLEAR_STALL: the same, then the device's endpoint is reset.
// Unplug completes everything pending with STATUS_CANCELLED /
// USBD_STATUS_CANCELED; later URBs fail with STATUS_DEVICE_NOT_CONNECTED /
// USBD_STATUS_DEVICE_GONE.
//
// The frame counter runs on the one clock (platform/kernel/clock.h): frame =
// the clock's milliseconds + KZ_USB_FRAME_BASE (never 0); under virtual time
// the frame thread completes each frame's isochronous URBs at exactly that
// frame's time. A control transfer sent below DISPATCH_LEVEL starts with the
// next (micro)frame (the sender waits for it); at DISPATCH_LEVEL at once.
// Completion routines run at DISPATCH_LEVEL: inline in the submitting thread
// when the device answers at once, else in the host's frame thread. The host keeps no lock while it
// completes an IRP, so a completion routine may submit again.
//
// The host is the hardware, not a driver: it allocates nothing from the
// tracked pool except the PDOs (IoCreateDevice).
#pragma once

#include <memory>

#include "platform/io/device_object.h"
#include "platform/io/irp.h"
#include "platform/kernel/nt_types.h"
#include "platform/usb/urb.h"
#include "platform/usb/usb_function.h"

inline constexpr ULONG KZ_USB_FRAME_BASE = 4096;
// Furthest ahead a StartFrame may lie.
inline constexpr ULONG KZ_USB_MAX_FRAME_LOOKAHEAD = 1024;
// Frames between an idle endpoint's first ASAP transfer and the current frame.
inline constexpr ULONG KZ_USB_ASAP_LATENCY_FRAMES = 2;

class KzUsbHostController {
  public:
    KzUsbHostController();
    // Unplugs every device still attached and deletes the PDOs.
    ~KzUsbHostController();
    KzUsbHostController(const KzUsbHostController&) = delete;
    KzUsbHostController& operator=(const KzUsbHostController&) = delete;

    // Attaches a device (the caller keeps owning it and keeps it alive until
    // Release): answers its new PDO, or null without memory.
    PDEVICE_OBJECT Attach(KzUsbFunction* device);
    // The device leaves the bus: pending URBs complete cancelled, later ones
    // fail. The PDO stays until Release (the function driver may still hold it).
    void Unplug(PDEVICE_OBJECT physicalDevice);
    // Unplugs when still attached and deletes the PDO; the device is no longer used.
    void Release(PDEVICE_OBJECT physicalDevice);
    bool IsAttached(PDEVICE_OBJECT physicalDevice) const;

    // A device (from any thread, at any IRQL up to DISPATCH_LEVEL) tells the
    // host that an endpoint can serve its queued transfers now.
    void EndpointReady(KzUsbFunction* device, UCHAR endpointAddress);

    // Transfers now queued or scheduled on an endpoint of a device (tests).
    ULONG PendingTransfers(PDEVICE_OBJECT physicalDevice, UCHAR endpointAddress) const;
    // Waits (at most timeoutMs on the clock) until no transfer of the device is
    // queued or scheduled; false on time-out.
    bool WaitIdle(PDEVICE_OBJECT physicalDevice, ULONG timeoutMs) const;

    // The current 1 ms frame number and the current 125 us microframe number
    // (8 per frame) on the clock.
    static ULONG CurrentFrame();
    static ULONGLONG CurrentMicroframe();

    // The host of a PDO it made, or null.
    static KzUsbHostController* FromPhysicalDevice(PDEVICE_OBJECT physicalDevice);

    // Stand-in for cancelling an IRP that the bus holds: when `irp` is queued
    // or scheduled on any host, it completes with STATUS_CANCELLED /
    // USBD_STATUS_CANCELED and the call answers TRUE; FALSE when no host
    // holds it (it completed already or was never sent).
    static BOOLEAN CancelIrp(PIRP irp);

    struct State;  // the bus's bookkeeping (usb_host_controller.cpp)

  private:
    std::unique_ptr<State> state_;
};

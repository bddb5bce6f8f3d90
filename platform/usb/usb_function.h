// KzUsbFunction: a USB device as the host controller sees it (the device's
// firmware). The simulated devices (sim/usb/) implement it; tests may
// implement small ones of their own.
//
// The host calls these from the submitting thread or from its frame thread,
// never while it holds its own lock. Calls for different endpoints may come
// at the same time (a transfer served on one endpoint while the frame thread
// moves isochronous packets), so a device guards its own state; calls for
// one control, bulk or interrupt endpoint come one at a time.
// A device that cannot answer a control or bulk/interrupt transfer now
// answers Pending: the host keeps the transfer queued on its endpoint and
// asks again when the device calls KzUsbHostController::EndpointReady, until
// the transfer is aborted, cancelled or the device unplugged.
#pragma once

#include <cstddef>
#include <span>

#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"
#include "platform/usb/usb_descriptors.h"
#include "platform/usb/usbd_status.h"

enum class KzUsbSpeed { Full = 1, High = 2 };

// What the device does with one transfer (or one isochronous packet).
struct KzUsbOutcome {
    enum Kind {
        Done,     // finished: `length` bytes moved, `status` (USBD) as the result
        Pending,  // not now: the host asks again after EndpointReady
        FailIrp,  // the request fails as a whole with `irpStatus` (fault injection)
    };
    Kind kind = Done;
    ULONG length = 0;
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    NTSTATUS irpStatus = STATUS_UNSUCCESSFUL;

    static KzUsbOutcome Ok(ULONG bytes) { return {Done, bytes, USBD_STATUS_SUCCESS, 0}; }
    static KzUsbOutcome Stall() { return {Done, 0, USBD_STATUS_STALL_PID, 0}; }
    static KzUsbOutcome Wait() { return {Pending, 0, USBD_STATUS_PENDING, 0}; }
    static KzUsbOutcome Fail(NTSTATUS status) {
        return {FailIrp, 0, USBD_STATUS_REQUEST_FAILED, status};
    }
};

// One packet of an isochronous transfer as the host offers it to the device: its (micro)frame,
// its bytes (IN: the room for them) and, once answered, what the device did with it.
struct KzUsbIsochPacket {
    ULONG frame = 0;
    UCHAR* buffer = nullptr;
    ULONG length = 0;
    KzUsbOutcome outcome;
};

class KzUsbFunction {
  public:
    virtual ~KzUsbFunction() = default;

    virtual KzUsbSpeed Speed() const = 0;
    // The 18-byte device descriptor and the whole configuration descriptor
    // (configuration, interfaces and endpoints, wTotalLength bytes).
    virtual std::span<const UCHAR> DeviceDescriptor() const = 0;
    virtual std::span<const UCHAR> ConfigurationDescriptor() const = 0;

    // A control transfer on the default pipe that the host does not answer
    // itself (vendor and class requests, SET_FEATURE, ...). `data` holds
    // wLength bytes: the OUT data, or room for the IN data.
    virtual KzUsbOutcome Control(const USB_SETUP_PACKET& setup, UCHAR* data) = 0;
    // SET_CONFIGURATION (0 = unconfigured) and SET_INTERFACE, as the host
    // carries out select-configuration and select-interface URBs. A false
    // answer fails the URB (the device stalled the request).
    virtual bool SetConfiguration(UCHAR configurationValue) = 0;
    virtual bool SetInterface(UCHAR interfaceNumber, UCHAR alternateSetting) = 0;

    // A bulk or interrupt transfer on a non-default endpoint. IN: fill at most
    // `length` bytes of `buffer`; OUT: take `length` bytes.
    virtual KzUsbOutcome Transfer(UCHAR endpointAddress, UCHAR* buffer, ULONG length) = 0;

    // One isochronous packet at its (micro)frame. IN: fill at most `length`
    // bytes; OUT: take them. Pending counts as a packet the device did not
    // serve (USBD_STATUS_NOT_ACCESSED).
    virtual KzUsbOutcome IsochPacket(UCHAR endpointAddress, ULONG frame, UCHAR* buffer,
                                     ULONG length) = 0;
    // The packets of one isochronous transfer that the host offers the device, in order: answers
    // each as IsochPacket would, and stops after the first that fails the request (FailIrp),
    // which the host deals with before it offers the rest. Returns the packets answered, that one
    // included. A device answers them under one look-up of the endpoint's state; this default
    // asks IsochPacket once a packet.
    virtual std::size_t IsochPackets(UCHAR endpointAddress, std::span<KzUsbIsochPacket> packets) {
        for (std::size_t i = 0; i < packets.size(); ++i) {
            KzUsbIsochPacket& packet = packets[i];
            packet.outcome =
                IsochPacket(endpointAddress, packet.frame, packet.buffer, packet.length);
            if (packet.outcome.kind == KzUsbOutcome::FailIrp) {
                return i + 1;
            }
        }
        return packets.size();
    }

    // The pipe was reset (URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL): a
    // stalled endpoint runs again. Aborts need nothing from the device.
    virtual void ResetEndpoint(UCHAR endpointAddress) = 0;
};

// The MIDI objects' link to the USB device object.
#include "kernel/driver/midi/kz_midi_device_link.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "kernel/driver/usb/kz_vendor_request.h"

namespace {

// Control values SendMidiControl sends through the vendor channel to switch the device's MIDI off
// or on.
constexpr UCHAR kMidiOffControl = 0x00;
constexpr UCHAR kMidiOnControl = 0x01;

}  // namespace

// Every method here forwards to the USB device object, so a device must be set through SetDevice
// before any is called.
const KzDeviceCaps& KzUsbMidiLink::Caps() const {
    return device_->Caps();
}

bool KzUsbMidiLink::IsDeviceGone() const {
    return device_->IsDeviceGone();
}

NTSTATUS KzUsbMidiLink::WriteMidiPipe(const void* data, ULONG length) {
    return device_->WriteMidiPipe(data, length);
}

NTSTATUS KzUsbMidiLink::ReadMidiPipe(void* buffer, ULONG* length) {
    return device_->ReadMidiPipe(buffer, length);
}

NTSTATUS KzUsbMidiLink::QueueAbortPipe() {
    return device_->QueueAbortPipe();
}

ULONG KzUsbMidiLink::MidiPacketSize() const {
    return device_->MidiOutPacketSize();
}

// Hands out the device's own mutex, so every user of this link locks the same one.
KernelMutex* KzUsbMidiLink::DeviceMidiMutex() {
    return &device_->DeviceMidiMutex();
}

NTSTATUS KzUsbMidiLink::SendMidiControl(bool on) {
    return device_->VendorChannel().SendControl(on ? kMidiOnControl : kMidiOffControl);
}

// The MIDI-in reader.
#include "kernel/driver/readers/kz_midi_in_reader.h"

#include "kernel/driver/usb/kz_usb_device.h"
#include "kernel/driver/usb/ports/model_control_port.h"

// `control` may be null, in which case Deliver drops every byte.
NTSTATUS KzMidiInReader::Bind(KzUsbDevice* device, KzModelControlPort* control) {
    if (device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    boundDevice_ = device;
    control_ = control;
    return STATUS_SUCCESS;
}

NTSTATUS KzMidiInReader::Start() {
    if (boundDevice_ == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Both steps must succeed. The null target does not matter, because this class overrides
    // Deliver.
    if (!KzUsbRingReader::Start(boundDevice_, nullptr) || !StartTransfer()) {
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

void KzMidiInReader::StopAndRelease() {
    // The device is checked before StopAll, which aborts the pipe only while the reader does not
    // count the device as gone.
    if (boundDevice_ != nullptr && boundDevice_->IsDeviceGone()) {
        MarkDeviceGone();
    }
    StopAll();
    Stop();
}

UsbPipe* KzMidiInReader::PipeOf(KzUsbDevice* device) const {
    return device->BulkInPipe();
}

KzUsbStreamReader* KzMidiInReader::NewTransfer(UsbPipe* pipe) {
    // The transfer always asks for 64 bytes, whatever length the ring reader passes.
    return new (NonPagedPool) KzMidiInTransfer(pipe);
}

void KzMidiInReader::Deliver(const UCHAR* bytes, ULONG length) {
    if (control_ != nullptr) {
        // The bytes go straight to the model control from the reader's thread, not from the
        // completion routine.
        control_->ReceiveFrames(bytes, length);
    }
}

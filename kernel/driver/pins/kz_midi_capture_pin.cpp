// A MIDI capture pin: registered with the port manager from open to close,
// it receives a copy of every captured message in its queue; its pump puts
// each message into the read SRBs, one event per SRB, at the pace of the
// MIDI wire.
#include <cstring>

#include "kernel/driver/midi/kz_midi_port_manager.h"
#include "kernel/driver/pins/kz_midi_pin_templates.h"
#include "kernel/driver/pins/kz_midi_pins.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/wait.h"

namespace {

// DataUsed of an event carrying n bytes: the header and the bytes rounded up
// to 4 (one padded word for an empty event), not rounded from 1024 bytes on,
// and never more than the buffer holds.
ULONG EventDataUsed(ULONG n, ULONG frameExtent) {
    ULONG used = static_cast<ULONG>(sizeof(KSMUSICFORMAT)) + n;
    if (n == 0) {
        used += 4;
    } else if (n < KZ_MIDI_CAPTURE_NO_ROUNDING) {
        used = (used + 3) & ~3u;
    }
    return used < frameExtent ? used : frameExtent;
}

}  // namespace

KzMidiCapturePin::KzMidiCapturePin() {
    queue_.Allocate(KZ_MIDI_CAPTURE_QUEUE_BYTES);
}

KzMidiCapturePin::~KzMidiCapturePin() {
    StopThread();  // the pump reads this pin's queue
    if (isOpen_) {
        if (KzMidiPortManager* manager = PortManager()) {
            manager->UnregisterCapturePin(&queue_);
        }
    }
    WakeAndDrain();
}

NTSTATUS KzMidiCapturePin::Init() {
    if (!queue_.attached) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return InitMidiPin(kKzMidiCaptureTemplate);
}

void KzMidiCapturePin::WakeAndDrain() {
    queue_.Wake();
    KzMidiMessage* message = nullptr;
    while (queue_.GetWait(sizeof(message), &message, 0) == sizeof(message)) {
        KzMidiMessageDelete(message);
    }
}

NTSTATUS KzMidiCapturePin::Open(PHW_STREAM_REQUEST_BLOCK srb) {
    controlMutex_.Wait();
    if (srb != nullptr) {
        srb->Status = STATUS_SUCCESS;
    }
    WakeAndDrain();
    remaining_ = 0;
    readOffset_ = 0;
    if (KzMidiPortManager* manager = PortManager()) {
        manager->RegisterCapturePin(&queue_);
    }
    isOpen_ = true;
    ++openCount_;
    controlMutex_.Release();
    return STATUS_SUCCESS;
}

NTSTATUS KzMidiCapturePin::Close(PHW_STREAM_REQUEST_BLOCK srb) {
    controlMutex_.Wait();
    if (state_ != KSSTATE_STOP) {
        StoreState(KSSTATE_STOP);
        CancelQueuedSrbs();
    }
    WakeAndDrain();
    KzMidiPortManager* manager = PortManager();
    if (manager != nullptr && isOpen_) {
        manager->UnregisterCapturePin(&queue_);
        // Port 1 stays open while any capture pin is registered, so it is
        // closed only now that this pin has let it go (by the last pin that does).
        manager->ClosePort(KZ_MIDI_PORT_RENDER);
    }
    isOpen_ = false;
    WaitPumpIdle();
    EndClose(srb);
    controlMutex_.Release();
    return STATUS_SUCCESS;
}

void KzMidiCapturePin::SetState(PHW_STREAM_REQUEST_BLOCK srb) {
    if (Removed()) {
        CompleteSrb(srb, STATUS_CANCELLED);
        return;
    }
    KzMidiPortManager* manager = PortManager();
    auto closePort = [manager] {
        if (manager != nullptr) {
            manager->ClosePort(KZ_MIDI_PORT_RENDER);  // no effect while pins are registered
        }
    };
    const KSSTATE previous = state_;
    const ULONG requested = srb->CommandData.StreamState;
    switch (requested) {
        case KSSTATE_STOP:
            StoreState(KSSTATE_STOP);
            CancelQueuedSrbs();
            closePort();
            WakeAndDrain();
            WaitPumpIdle();
            break;
        case KSSTATE_ACQUIRE:
            StoreState(KSSTATE_ACQUIRE);
            CancelQueuedSrbs();
            if (previous == KSSTATE_STOP) {
                ResumePump();
            } else {
                closePort();
                WakeAndDrain();
                WaitPumpIdle();
            }
            break;
        case KSSTATE_PAUSE:
            StoreState(KSSTATE_PAUSE);
            if (previous == KSSTATE_STOP) {
                ResumePump();
            }
            if (previous != KSSTATE_RUN) {
                remaining_ = 0;  // forget the message being delivered
            }
            closePort();
            WakeAndDrain();
            break;
        case KSSTATE_RUN:
            if (previous == KSSTATE_STOP) {
                ResumePump();
            }
            StoreState(KSSTATE_RUN);
            if (manager != nullptr) {
                manager->OpenPort(KZ_MIDI_PORT_RENDER);
            }
            KeQuerySystemTime(&runStart_);
            break;
        default:
            break;  // not a state: nothing changes
    }
    CompleteSrb(srb, STATUS_SUCCESS);
}

void KzMidiCapturePin::CancelSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    KzStreamPin::CancelSrb(srb);
    WakeAndDrain();  // a pump waiting for a message with this SRB completes it
}

void KzMidiCapturePin::OnStreamStop() {
    if (state_ == KSSTATE_STOP) {
        return;
    }
    StoreState(KSSTATE_STOP);
    CancelQueuedSrbs();
    if (KzMidiPortManager* manager = PortManager()) {
        manager->ClosePort(KZ_MIDI_PORT_RENDER);
    }
    WakeAndDrain();
}

void KzMidiCapturePin::StopThread() {
    queue_.Wake();  // a pump waiting for a message must see the stop
    KzStreamPin::StopThread();
}

ULONG KzMidiCapturePin::FillEvent(KSSTREAM_HEADER& header) {
    auto* out = static_cast<std::uint8_t*>(header.Data);
    const ULONG room = header.FrameExtent - static_cast<ULONG>(sizeof(KSMUSICFORMAT));
    const ULONG left = remaining_.load();
    const ULONG n = left < room ? left : room;
    std::memcpy(out + sizeof(KSMUSICFORMAT), message_.data + readOffset_, n);
    readOffset_ += n;
    remaining_ -= n;
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    const KSMUSICFORMAT event{static_cast<ULONG>((now.QuadPart - runStart_.QuadPart) / 10000), n};
    std::memcpy(out, &event, sizeof(event));
    if (n != 0) {
        LARGE_INTEGER wire;
        wire.QuadPart = KzRelativeUs(KZ_MIDI_BYTE_WIRE_US * n);
        KeDelayExecutionThread(KernelMode, FALSE, &wire);
    }
    return EventDataUsed(n, header.FrameExtent);
}

void KzMidiCapturePin::Pump() {
    while (PHW_STREAM_REQUEST_BLOCK srb = NextPumpSrb()) {
        KSSTREAM_HEADER* header = FirstHeader(srb);
        // A buffer that cannot hold one event header gets nothing.
        if (header->Data == nullptr || header->FrameExtent < sizeof(KSMUSICFORMAT)) {
            CompleteData(srb, 0, STATUS_BUFFER_TOO_SMALL);
            SignalSrbDone();
            continue;
        }
        KzMidiPortManager* manager = PortManager();
        if (remaining_ == 0 && manager != nullptr && manager->HasDevice() && !Removed() &&
            Streaming()) {
            KzMidiMessage* next = nullptr;
            if (queue_.Get(sizeof(next), &next) == sizeof(next)) {
                message_.CopyFrom(*next);
                remaining_ = message_.length;
                readOffset_ = 0;
                KzMidiMessageDelete(next);
            }
        }
        ULONG used = 0;
        if (remaining_ != 0 && !Removed() && Streaming()) {
            used = FillEvent(*header);
        }
        const ULONG extent = header->FrameExtent;
        if (FinishPumpSrb(srb, used, STATUS_SUCCESS)) {
            bytesDelivered_ += extent;
        }
    }
}

// The MIDI render pin: its pump parses every event of each write SRB and
// sends each complete message to the device through the MIDI port manager,
// holding the device MIDI mutex for each one. A message whose mutex wait times
// out is not sent; the SRB completes with success all the same.
//
// Every event of an SRB is read, not only the first: the MIDI stack packs
// several events into one write, and reading the first alone would drop the
// application's other messages without a word.
#include <algorithm>
#include <cstring>

#include "kernel/driver/midi/kz_midi_port_manager.h"
#include "kernel/driver/pins/kz_midi_pin_templates.h"
#include "kernel/driver/pins/kz_midi_pins.h"
#include "platform/kernel/wait.h"

namespace {

constexpr std::uint8_t kMtcQuarterFrame = 0xF1;

// The event header at `at` (the client's buffer need not be aligned).
KSMUSICFORMAT EventAt(const std::uint8_t* data, ULONGLONG at) {
    KSMUSICFORMAT event;
    std::memcpy(&event, data + at, sizeof(event));
    return event;
}

// System messages the device must not get: song position, song select and
// the two undefined ones (0xF2..0xF5), and the quarter frames 0x56 and 0x57.
bool WithheldFromDevice(const KzMidiMessage& message) {
    if (message.length == 0) {
        return true;
    }
    const std::uint8_t status = message.data[0];
    if (status >= 0xF2 && status <= 0xF5) {
        return true;
    }
    return status == kMtcQuarterFrame && message.length > 1 &&
           (message.data[1] == 0x56 || message.data[1] == 0x57);
}

}  // namespace

KzMidiRenderPin::KzMidiRenderPin() {
    KeInitializeEvent(&runEvent_, NotificationEvent, FALSE);
    parser_.Init(&record_);
}

KzMidiRenderPin::~KzMidiRenderPin() {
    StopThread();  // the pump uses this pin's parser and event
}

NTSTATUS KzMidiRenderPin::Init() {
    return InitMidiPin(kKzMidiRenderTemplate);
}

NTSTATUS KzMidiRenderPin::Open(PHW_STREAM_REQUEST_BLOCK srb) {
    (void)srb;
    KzMidiPortManager* manager = PortManager();
    if (manager == nullptr || !manager->HasDevice()) {
        return STATUS_UNSUCCESSFUL;
    }
    controlMutex_.Wait();
    parser_.Init(&record_);
    ++openCount_;
    controlMutex_.Release();
    return STATUS_SUCCESS;
}

void KzMidiRenderPin::HaltPump() {
    CancelQueuedSrbs();
    KeSetEvent(&runEvent_, 0, FALSE);
    WaitPumpIdle();
}

NTSTATUS KzMidiRenderPin::Close(PHW_STREAM_REQUEST_BLOCK srb) {
    controlMutex_.Wait();
    if (state_ != KSSTATE_STOP) {
        StoreState(KSSTATE_STOP);
        HaltPump();
    }
    CancelQueuedSrbs();
    EndClose(srb);
    controlMutex_.Release();
    return STATUS_SUCCESS;
}

void KzMidiRenderPin::OnStreamStop() {
    if (state_ != KSSTATE_STOP) {
        StoreState(KSSTATE_STOP);
        HaltPump();
    }
}

void KzMidiRenderPin::StopThread() {
    KeSetEvent(&runEvent_, 0, FALSE);  // a pump waiting for RUN must see the stop
    KzStreamPin::StopThread();
}

void KzMidiRenderPin::SetState(PHW_STREAM_REQUEST_BLOCK srb) {
    if (Removed()) {
        CompleteSrb(srb, STATUS_CANCELLED);
        return;
    }
    const KSSTATE previous = state_;
    const ULONG requested = srb->CommandData.StreamState;
    switch (requested) {
        case KSSTATE_STOP:
            StoreState(KSSTATE_STOP);
            // Straight from PAUSE or RUN the pump may hold queued SRBs: they
            // are cancelled and the pump released, as on the way through ACQUIRE.
            if (previous == KSSTATE_PAUSE || previous == KSSTATE_RUN) {
                HaltPump();
            }
            break;
        case KSSTATE_ACQUIRE:
            StoreState(KSSTATE_ACQUIRE);
            if (previous == KSSTATE_STOP) {
                KeClearEvent(&runEvent_);
                CancelQueuedSrbs();
                ResumePump();
            } else if (previous == KSSTATE_PAUSE || previous == KSSTATE_RUN) {
                HaltPump();
            }
            break;
        case KSSTATE_PAUSE:
            StoreState(KSSTATE_PAUSE);
            KeClearEvent(&runEvent_);
            if (previous == KSSTATE_STOP) {
                ResumePump();
            }
            break;
        case KSSTATE_RUN:
            StoreState(KSSTATE_RUN);
            if (previous == KSSTATE_STOP) {
                ResumePump();
            }
            KeSetEvent(&runEvent_, 0, FALSE);
            break;
        default:
            break;  // not a state: nothing changes
    }
    CompleteSrb(srb, STATUS_SUCCESS);
}

bool KzMidiRenderPin::SendMessage() {
    if (WithheldFromDevice(record_)) {
        return true;
    }
    KzMidiPortManager* manager = PortManager();
    if (manager == nullptr || !manager->HasDevice()) {
        return true;
    }
    if (!manager->LockDevice()) {
        // Another writer held the device for the whole 3 s: this message is dropped and the
        // write goes on with the next one; the SRB still completes with success.
        return true;
    }
    const bool streaming = Streaming() && !Removed();
    if (streaming) {
        manager->SendToDevice(&record_, KZ_MIDI_PORT_RENDER);
    }
    manager->UnlockDevice();
    return streaming;
}

NTSTATUS KzMidiRenderPin::SendEvents(const KSSTREAM_HEADER& header) {
    const auto* data = static_cast<const std::uint8_t*>(header.Data);
    // A read sent to this pin comes through no check of DataUsed: events are looked for only
    // inside the buffer.
    const ULONGLONG used = std::min(header.DataUsed, header.FrameExtent);
    // Every event must lie inside the bytes the client handed in; an SRB
    // with one that does not is refused before anything is sent.
    for (ULONGLONG at = 0; at + sizeof(KSMUSICFORMAT) <= used;) {
        const ULONG count = EventAt(data, at).ByteCount;
        if (at + sizeof(KSMUSICFORMAT) + count > used) {
            return STATUS_INVALID_PARAMETER;
        }
        at += KzMusicEventSpan(count);
    }
    for (ULONGLONG at = 0; at + sizeof(KSMUSICFORMAT) <= used;) {
        const ULONG count = EventAt(data, at).ByteCount;
        const std::uint8_t* bytes = data + at + sizeof(KSMUSICFORMAT);
        for (ULONG i = 0; i < count; ++i) {
            if (!parser_.Feed(bytes[i])) {
                continue;
            }
            const bool goOn = SendMessage();
            record_.Clear();
            if (!goOn) {
                return STATUS_SUCCESS;  // the pump's completion tells a stop from a removal
            }
        }
        at += KzMusicEventSpan(count);
    }
    return STATUS_SUCCESS;
}

void KzMidiRenderPin::WaitToPump() {
    KeWaitForSingleObject(&runEvent_, Executive, KernelMode, TRUE, nullptr);
}

void KzMidiRenderPin::Pump() {
    while (PHW_STREAM_REQUEST_BLOCK srb = NextPumpSrb()) {
        const KSSTREAM_HEADER* header = FirstHeader(srb);
        const NTSTATUS status = SendEvents(*header);
        FinishPumpSrb(srb, NT_SUCCESS(status) ? header->DataUsed : 0, status);
    }
}

#include "devmgr/quarrow/kz_zd_direct_midi_service.h"

#include <new>

#include "devmgr/quarrow/kz_quarrow_replies.h"
#include "devmgr/support/kzdm_trace.h"
#include "platform/win32/sync.h"
#include "shared/kz_quarrow_interface.h"
#include "shared/kz_user_results.h"

struct KzZdDirectMidiServiceWin::Reader {
    Reader()
        : stop(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          ready(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        parser.Bind(&record);
        parser.SetSplit(true);  // a long system-exclusive message arrives in pieces
    }
    ~Reader() {
        if (stop != nullptr) {
            CloseHandle(stop);
        }
        if (ready != nullptr) {
            CloseHandle(ready);
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool Stopping() const { return WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; }
    // One read and what it carried to the callbacks: false when the read failed.
    bool ReadOnce() {
        std::uint32_t returned = sizeof buffer;
        if (!input->ControlInPlaceVar(IOCTL_KZQUARROW_MIDI_READ, buffer, &returned)) {
            return false;
        }
        const std::uint32_t count = KzZdMidiReadCount(returned, sizeof buffer);
        if (!Stopping()) {
            KzZdDispatchMidi(parser, record, buffer, count, targets);
        }
        return true;
    }

    HANDLE stop;
    HANDLE ready;
    std::unique_ptr<KzDeviceControl> input;
    std::uint8_t buffer[KZ_QUARROW_MIDI_READ_BYTES] = {};
    KzMidiStreamParser parser;
    KzMidiMessageRecord record;
    KzZdMidiTargets targets;
};

KzZdDirectMidiServiceWin::~KzZdDirectMidiServiceWin() {
    CloseIn();
    CloseOut();
}

bool KzZdDirectMidiServiceWin::InputOpen() {
    KzDMLock hold(lock_);
    return reader_ != nullptr;
}

std::uint32_t KzZdDirectMidiServiceWin::ReaderBody(void* argument) {
    // The thread's own reference to the state; the service may let go of its one first.
    std::shared_ptr<Reader> reader = std::move(*static_cast<std::shared_ptr<Reader>*>(argument));
    delete static_cast<std::shared_ptr<Reader>*>(argument);
    SetEvent(reader->ready);
    while (!reader->Stopping()) {
        if (!reader->ReadOnce()) {
            // Not reported: the reader reads again, once the pause shows it is not stopping.
            WaitForSingleObject(reader->stop, KZ_ZD_READ_RETRY_MS);
        }
    }
    return 0;
}

std::uint32_t KzZdDirectMidiServiceWin::OpenIn(KzMidiShortCallback shortMessage,
                                               KzMidiSysExCallback sysEx, void* context) {
    KzDMLock hold(lock_);
    if (reader_ != nullptr) {
        const KzZdMidiTargets& held = reader_->targets;
        return held.shortMessage == shortMessage && held.sysEx == sysEx && held.context == context
                   ? 0
                   : KZ_E_PORT_OPEN;
    }
    std::shared_ptr<Reader> reader(new (std::nothrow) Reader);
    std::unique_ptr<KzDeviceControl> control(new (std::nothrow)
                                                 KzDeviceControl(GUID_DEVINTERFACE_KZ_QUARROW));
    if (reader == nullptr || control == nullptr || reader->stop == nullptr ||
        reader->ready == nullptr) {
        return KZ_E_PORT_CREATE;
    }
    reader->input.reset(new (std::nothrow) KzDeviceControl(GUID_DEVINTERFACE_KZ_QUARROW));
    if (reader->input == nullptr) {
        return KZ_E_PORT_CREATE;
    }
    if (!reader->input->Open() || !control->Open()) {
        return KZ_E_PORT_OPEN;  // both handles close with their objects
    }
    reader->targets = KzZdMidiTargets{shortMessage, sysEx, context};
    const std::uint32_t start[2] = {0, 1};
    reader->input->ControlIn(IOCTL_KZQUARROW_START_MIDI_IN, start, sizeof start);  // not checked
    reader->record.Clear();
    auto* argument = new (std::nothrow) std::shared_ptr<Reader>(reader);
    std::unique_ptr<KzDMThread> thread(
        argument != nullptr ? new (std::nothrow) KzDMThread(&ReaderBody, argument) : nullptr);
    if (thread == nullptr) {
        delete argument;
        return KZ_E_PORT_CREATE;
    }
    if (thread->Start() != 0) {
        delete argument;  // the thread never ran, so it never took it
        control->Control(IOCTL_KZQUARROW_STOP_MIDI_IN);  // input goes back to how it was
        return KZ_E_PORT_OPEN;
    }
    WaitForSingleObject(reader->ready, KZ_ZD_READER_START_MS);  // whatever the outcome
    reader_ = std::move(reader);
    control_ = std::move(control);
    thread_ = std::move(thread);
    return 0;
}

std::uint32_t KzZdDirectMidiServiceWin::CloseIn() {
    std::shared_ptr<Reader> reader;
    std::unique_ptr<KzDeviceControl> control;
    std::unique_ptr<KzDMThread> thread;
    {
        // Taken out under the lock, stopped outside it: a callback that sends MIDI (which takes
        // the lock) can still finish while the reader is waited for.
        KzDMLock hold(lock_);
        if (reader_ == nullptr) {
            return 0;
        }
        reader = std::move(reader_);
        control = std::move(control_);
        thread = std::move(thread_);
    }
    // The event first: a read that returns now ends the reader, and one that the stop request
    // could not reach (a device that went) fails and sees the event. The reader checks the event
    // before it delivers a read's messages; CloseIn returns once it ended.
    SetEvent(reader->stop);
    control->Control(IOCTL_KZQUARROW_STOP_MIDI_IN);
    if (thread->Wait(KZ_ZD_READER_STOP_MS) == KZ_E_WAIT_TIMEOUT) {
        KzDMTrace(KZDM_TRACE_ERROR, "Quarrow MIDI reader did not stop; left to end on its own.\n");
    }
    // The input handle closes with the state, once a reader that is still running lets go of it.
    return 0;
}

std::uint32_t KzZdDirectMidiServiceWin::OpenOut() {
    KzDMLock hold(lock_);
    if (output_ != nullptr) {
        return 0;
    }
    std::unique_ptr<KzDeviceControl> output(new (std::nothrow)
                                                KzDeviceControl(GUID_DEVINTERFACE_KZ_QUARROW));
    if (output == nullptr) {
        return KZ_E_PORT_CREATE;
    }
    if (!output->Open()) {
        return KZ_E_PORT_OPEN;
    }
    output_ = std::move(output);
    return 0;
}

std::uint32_t KzZdDirectMidiServiceWin::CloseOut() {
    KzDMLock hold(lock_);
    output_.reset();
    return 0;
}

std::uint32_t KzZdDirectMidiServiceWin::Send(const std::uint8_t* bytes, std::uint32_t length) {
    if (bytes == nullptr) {
        return KZ_E_MIDI_NO_DATA;
    }
    KzDMLock hold(lock_);
    if (output_ == nullptr) {
        return KZ_E_PORT_NOT_OPEN;
    }
    if (length == 0) {
        return 0;
    }
    return output_->ControlIn(IOCTL_KZQUARROW_MIDI_WRITE, bytes, length) ? 0 : KZ_E_MIDI_SEND;
}

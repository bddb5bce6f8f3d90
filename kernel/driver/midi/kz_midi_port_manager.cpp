// The MIDI port manager: ports, the device poll, the capture distribution
// and the device MIDI mutex.
#include "kernel/driver/midi/kz_midi_port_manager.h"

#include <cstring>

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/midi/kz_midi_device_link.h"
#include "platform/kernel/wait.h"

namespace {

// The single manager: Create refuses while one is published, and Destroy clears the pointer before
// deleting.
std::atomic<KzMidiPortManager*> g_portManager{nullptr};

// Blocks the calling thread, so callers of OpenPort, which waits here twice, must be able to wait.
void Delay(ULONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = KzRelativeMs(milliseconds);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

}  // namespace

KzMidiPortManager* KzMidiPortManager::Instance() {
    return g_portManager.load();
}

// Null when a manager already exists, when allocation fails, or when any queue could not be
// allocated; only a complete manager is published.
KzMidiPortManager* KzMidiPortManager::Create() {
    if (g_portManager.load() != nullptr) {
        return nullptr;
    }
    auto* manager = new (NonPagedPool) KzMidiPortManager();
    if (manager == nullptr) {
        return nullptr;
    }
    if (!manager->queuesReady_) {
        delete manager;
        return nullptr;
    }
    g_portManager.store(manager);
    return manager;
}

void KzMidiPortManager::Destroy() {
    delete g_portManager.exchange(nullptr);
}

KzMidiPortManager::KzMidiPortManager() {
    KeInitializeSpinLock(&pinLock_);
    queuesReady_ = true;
    for (KzMessageQueue& queue : queues_) {
        // Allocate is evaluated before the &&, so every queue is tried even after one fails, and
        // queuesReady_ ends true only if all succeeded.
        queuesReady_ = queue.Allocate(KZ_MIDI_PORT_QUEUE_BYTES) && queuesReady_;
    }
}

KzMidiPortManager::~KzMidiPortManager() {
    // Stop runs first, then distribution is aborted and the render queue woken, so a pass waiting
    // for a message returns before distribution_.Stop waits for it. Messages left in any queue are
    // freed afterwards.
    Stop();
    distribution_.abort = true;
    queues_[KZ_MIDI_PORT_RENDER].Wake();  // a distribution pass waiting for a message returns
    distribution_.Stop();
    for (std::uint32_t port = 0; port < KZ_MIDI_PORT_COUNT; ++port) {
        Drain(port);
    }
    KzWorkerThread::Stop();
}

bool KzMidiPortManager::Start(KzMidiDeviceLink* device) {
    device_.store(device);
    stopping_.store(false);
    idle = false;
    abort = false;
    paused = true;  // resumed by the first open
    // The pipe transfer size is clamped to inBuffer_, so a read never writes past it. Both threads
    // start paused, and the result is true only if both started.
    inSize_ = device != nullptr ? device->MidiPacketSize() : 0;
    if (inSize_ > sizeof(inBuffer_)) {
        inSize_ = sizeof(inBuffer_);
    }
    distribution_.callback = &KzMidiPortManager::DistributeCapture;
    distribution_.userData = this;
    distribution_.abort = false;
    distribution_.paused = true;  // resumed by the first capture pin
    const bool polling = KzWorkerThread::Start();
    if (polling) {
        thread.SetPriority(KZ_MIDI_POLL_PRIORITY);
    }
    return polling && distribution_.Start();
}

void KzMidiPortManager::StopPollThread() {
    // The poll may wait in a read of the MIDI IN pipe, which has no
    // time-out: the read is aborted before the thread is waited for, and
    // again while it lives, in case it began another read just before it
    // saw the stop.
    Resume();  // a paused thread must wake to see the stop
    // The loop repeats the abort and the wake every KZ_MIDI_STOP_ABORT_PACE_MS until the thread
    // has ended.
    while (thread.IsStarted() && !thread.HasEnded()) {
        if (KzMidiDeviceLink* device = device_.load()) {
            device->QueueAbortPipe();
        }
        if (wakeEvent != nullptr) {
            wakeEvent->Set();
        }
        if (thread.WaitMs(KZ_MIDI_STOP_ABORT_PACE_MS) == STATUS_SUCCESS) {
            break;
        }
    }
    KzWorkerThread::Stop();
}

void KzMidiPortManager::Stop() {
    // idle is set before the poll is stopped, so a read that finishes now is dropped in Run, and
    // OpenPort, ClosePort and QueueMessage refuse from here on.
    idle = true;
    stopping_.store(true);
    abort = true;
    distribution_.abort = true;
    StopPollThread();
    portMutex_.Wait();
    for (std::uint32_t port = 0; port < KZ_MIDI_PORT_COUNT; ++port) {
        portOpen_[port].store(false);
        Drain(port);
        // Waking each queue lets a ReadPort waiting on it return, and it then answers false
        // because idle is set. openPorts_ is reset without sending MIDI off.
        queues_[port].Wake();
    }
    openPorts_ = 0;
    portMutex_.Release();
}

void KzMidiPortManager::Drain(std::uint32_t port) {
    KzMidiMessage* message = nullptr;
    // A time-out of 0 takes whatever is queued without waiting, freeing each message pointer.
    while (queues_[port].GetWait(sizeof(message), &message, 0) == sizeof(message)) {
        KzMidiMessageDelete(message);
    }
}

// --- ports ----------------------------------------------------------------------------

bool KzMidiPortManager::IsPortOpen(std::uint32_t port) const {
    return port < KZ_MIDI_PORT_COUNT && portOpen_[port].load();
}

bool KzMidiPortManager::OpenPort(std::uint32_t port) {
    KzMidiDeviceLink* device = device_.load();
    if (device == nullptr || idle || port >= KZ_MIDI_PORT_COUNT) {
        return false;
    }
    portMutex_.Wait();
    // Opening a port that is already open answers true without counting it again, so openPorts_
    // counts distinct open ports.
    if (portOpen_[port].load()) {
        portMutex_.Release();
        return true;
    }
    // The first open aborts any pending IN read, switches device MIDI on, waits, resumes the poll
    // and waits again before the port is marked open.
    if (++openPorts_ == 1) {
        device->QueueAbortPipe();
        device->SendMidiControl(true);
        Delay(KZ_MIDI_SWITCH_ON_WAIT_MS);
        Resume();
        Delay(KZ_MIDI_POLL_RESUME_WAIT_MS);
    }
    Drain(port);  // what was queued while closed is not read
    portOpen_[port].store(true);
    portMutex_.Release();
    return true;
}

void KzMidiPortManager::ClosePort(std::uint32_t port) {
    KzMidiDeviceLink* device = device_.load();
    if (device == nullptr || idle || port >= KZ_MIDI_PORT_COUNT) {
        return;
    }
    portMutex_.Wait();
    KIRQL irql;
    KeAcquireSpinLock(&pinLock_, &irql);
    // The render port stays open while capture pins are registered, because distribution reads it
    // for them.
    const bool pinsHoldPort = port == KZ_MIDI_PORT_RENDER && capturePins_ > 0;
    KeReleaseSpinLock(&pinLock_, irql);
    if (!portOpen_[port].load() || pinsHoldPort) {
        portMutex_.Release();
        return;
    }
    portOpen_[port].store(false);
    Drain(port);
    // The last close pauses the poll and aborts its read. MIDI off is not sent when a stop is
    // under way.
    if (--openPorts_ == 0) {
        Pause();
        device->QueueAbortPipe();
        if (!stopping_.load()) {
            device->SendMidiControl(false);
        }
    }
    portMutex_.Release();
}

bool KzMidiPortManager::QueueMessage(const KzMidiMessage* record, std::uint32_t port) {
    if (record == nullptr || record->length == 0 || idle || !IsPortOpen(port)) {
        return false;
    }
    // The queue holds pointers to pool copies. The answer is true even when the queue was full and
    // the copy was dropped; false means refused or out of memory.
    KzMidiMessage* copy = KzMidiMessageNew(*record);
    if (copy == nullptr) {
        return false;
    }
    if (queues_[port].Put(sizeof(copy), &copy) < sizeof(copy)) {
        KzMidiMessageDelete(copy);  // full: dropped
    }
    return true;
}

bool KzMidiPortManager::ReadPort(std::uint32_t port, std::uint8_t* buffer, ULONG* length) {
    if (!IsPortOpen(port) || buffer == nullptr || length == nullptr) {
        return false;
    }
    for (;;) {
        KzMidiMessage* message = nullptr;
        // Each attempt waits up to KZ_MIDI_READ_WAIT_MS. On failure `message` is still null, which
        // KzMidiMessageDelete ignores.
        if (queues_[port].GetWait(sizeof(message), &message, KZ_MIDI_READ_WAIT_MS) !=
                sizeof(message) ||
            idle) {
            KzMidiMessageDelete(message);
            return false;
        }
        if (message->length == 0) {
            KzMidiMessageDelete(message);
            continue;
        }
        // *length is the caller's room on entry. A message longer than that is discarded, not kept
        // for a larger buffer.
        if (message->length > *length || !IsPortOpen(port)) {
            KzMidiMessageDelete(message);
            return false;
        }
        std::memcpy(buffer, message->data, message->length);
        *length = message->length;
        // Every channel message is reported on channel 1; a system message
        // has no channel and keeps its status byte.
        if (KzMidiIsChannelStatus(buffer[0])) {
            // For example, 93 3C 40 is returned as 90 3C 40.
            buffer[0] &= 0xF0;
        }
        KzMidiMessageDelete(message);
        return true;
    }
}

// --- capture pins ----------------------------------------------------------------------

std::uint32_t KzMidiPortManager::RegisterCapturePin(KzMessageQueue* pinQueue) {
    // The answer is the slot taken, or KZ_MIDI_CAPTURE_SLOTS when the queue is null or every slot
    // is used. Distribution is resumed only after the spin lock is released.
    std::uint32_t slot = KZ_MIDI_CAPTURE_SLOTS;
    KIRQL irql;
    KeAcquireSpinLock(&pinLock_, &irql);
    for (std::uint32_t i = 0; pinQueue != nullptr && i < KZ_MIDI_CAPTURE_SLOTS; ++i) {
        if (pinQueues_[i] == nullptr) {
            pinQueues_[i] = pinQueue;
            ++capturePins_;
            slot = i;
            break;
        }
    }
    KeReleaseSpinLock(&pinLock_, irql);
    if (slot != KZ_MIDI_CAPTURE_SLOTS) {
        distribution_.Resume();
    }
    return slot;
}

std::uint32_t KzMidiPortManager::UnregisterCapturePin(KzMessageQueue* pinQueue) {
    std::uint32_t slot = KZ_MIDI_CAPTURE_SLOTS;
    bool last = false;
    KIRQL irql;
    KeAcquireSpinLock(&pinLock_, &irql);
    for (std::uint32_t i = 0; pinQueue != nullptr && i < KZ_MIDI_CAPTURE_SLOTS; ++i) {
        if (pinQueues_[i] == pinQueue) {
            pinQueues_[i] = nullptr;
            // Removing the last pin pauses distribution, and the wake below ends a pass that may
            // be waiting.
            last = --capturePins_ == 0;
            slot = i;
            break;
        }
    }
    KeReleaseSpinLock(&pinLock_, irql);
    if (last) {
        distribution_.Pause();
        queues_[KZ_MIDI_PORT_RENDER].Wake();  // a pass waiting for a message ends, and pauses
    }
    return slot;
}

VOID KzMidiPortManager::DistributeCapture(PVOID manager) {
    static_cast<KzMidiPortManager*>(manager)->DistributeOne();
}

void KzMidiPortManager::DistributeOne() {
    if (idle) {
        return;
    }
    KzMessageQueue& capture = queues_[KZ_MIDI_PORT_RENDER];
    KzMidiMessage* message = nullptr;
    // Get does not wait. With nothing queued, or the render port closed, the pass frees what it
    // took and waits up to KZ_MIDI_IDLE_WAIT_MS on the wake event.
    const ULONG got = capture.Get(sizeof(message), &message);
    if (got != sizeof(message) || !portOpen_[KZ_MIDI_PORT_RENDER].load() || idle) {
        KzMidiMessageDelete(got == sizeof(message) ? message : nullptr);
        if (distribution_.wakeEvent != nullptr) {
            distribution_.wakeEvent->WaitMs(KZ_MIDI_IDLE_WAIT_MS);
        }
        return;
    }
    if (message->length != 0) {
        KIRQL irql;
        KeAcquireSpinLock(&pinLock_, &irql);
        // Every registered pin receives its own copy, made under pinLock_ so no pin can be removed
        // mid-loop; the message taken from the queue is freed after the loop.
        for (KzMessageQueue* pinQueue : pinQueues_) {
            if (pinQueue == nullptr) {
                continue;
            }
            KzMidiMessage* copy = KzMidiMessageNew(*message);
            if (copy != nullptr && pinQueue->Put(sizeof(copy), &copy) < sizeof(copy)) {
                KzMidiMessageDelete(copy);  // the pin's queue is full
            }
        }
        KeReleaseSpinLock(&pinLock_, irql);
    }
    KzMidiMessageDelete(message);
}

// --- the device ------------------------------------------------------------------------

bool KzMidiPortManager::LockDevice() {
    // The answer is false with no device, no mutex, or a timed-out wait, which is counted.
    // UnlockDevice belongs only after true.
    KzMidiDeviceLink* device = device_.load();
    KernelMutex* mutex = device != nullptr ? device->DeviceMidiMutex() : nullptr;
    if (mutex == nullptr) {
        return false;
    }
    if (mutex->WaitMs(KZ_DEVICE_MIDI_LOCK_MS) != STATUS_SUCCESS) {
        KzStatisticsCount(KzStatMidiMutexTimeout);
        return false;
    }
    return true;
}

void KzMidiPortManager::UnlockDevice() {
    KzMidiDeviceLink* device = device_.load();
    if (KernelMutex* mutex = device != nullptr ? device->DeviceMidiMutex() : nullptr) {
        mutex->Release();
    }
}

bool KzMidiPortManager::SendToDevice(const KzMidiMessage* record, std::uint32_t port) {
    KzMidiRouter* router = router_.load();
    KzMidiDeviceLink* device = device_.load();
    if (router == nullptr || record == nullptr || device == nullptr) {
        return false;
    }
    // With isochronous MIDI, the render port goes both to clients and to the device; both parses
    // run even if the first fails. Other ports go only to the device.
    if (device->Caps().pipeLayout == KZ_PIPE_LAYOUT_ISOCH_MIDI) {
        if (port == KZ_MIDI_PORT_RENDER) {
            const bool toClients =
                router->ParseBytes(port, KZ_MIDI_TO_CLIENTS, record->data, record->length);
            return router->ParseBytes(port, KZ_MIDI_TO_DEVICE, record->data, record->length) &&
                   toClients;
        }
        return router->ParseBytes(port, KZ_MIDI_TO_DEVICE, record->data, record->length);
    }
    // Otherwise the render port goes to the clients and every other port to capture.
    const std::uint32_t type =
        port == KZ_MIDI_PORT_RENDER ? KZ_MIDI_TO_CLIENTS : KZ_MIDI_TO_CAPTURE;
    return router->ParseBytes(port, type, record->data, record->length);
}

void KzMidiPortManager::IdleWait(ULONG milliseconds) {
    if (wakeEvent != nullptr) {
        wakeEvent->WaitMs(milliseconds);
    }
}

void KzMidiPortManager::Run() {
    KzMidiDeviceLink* device = device_.load();
    // One poll pass per call. With no port open or no device, the pass waits instead of reading.
    if (openPorts_ == 0 || device == nullptr) {
        IdleWait(KZ_MIDI_IDLE_WAIT_MS);
        return;
    }
    ULONG length = inSize_;
    // The read has no time-out, which is why ClosePort and StopPollThread abort the pipe. `length`
    // returns the bytes received.
    const NTSTATUS status = device->ReadMidiPipe(inBuffer_, &length);
    if (idle) {
        return;  // shutting down: what came is dropped
    }
    if (!NT_SUCCESS(status)) {
        KzStatisticsCount(KzStatMidiInReadFailed);
        // A failed read waits before the next pass, so a failing pipe is not retried without
        // pause.
        IdleWait(KZ_MIDI_IDLE_WAIT_MS);
        return;
    }
    KzStatisticsCount(KzStatMidiInReads);
    KzStatisticsAdd(KzStatMidiInBytes, length);
    if (KzMidiRouter* router = router_.load()) {
        // Bytes from the device are parsed as the device-in port and sent both to capture and to
        // the clients.
        router->ParseBytes(KZ_MIDI_PORT_DEVICE_IN, KZ_MIDI_TO_CAPTURE_AND_CLIENTS, inBuffer_,
                           length);
    }
}

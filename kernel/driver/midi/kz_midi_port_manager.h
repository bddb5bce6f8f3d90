// KzMidiPortManager: the driver's one MIDI port manager. It owns twelve
// numbered port queues of MIDI messages, polls the device's MIDI IN pipe on
// its own thread (priority 16) while any port is open and hands what comes
// to the router as port 2, runs the capture distribution thread that copies
// each message of port 1 into every registered MIDI capture pin's queue, and
// guards the device MIDI mutex through which every MIDI write to the device
// passes.
//
// Ports open and close with their users (the capture pins open port 1, the
// client MIDI channels ports 9 and 10). The first open switches the
// device's MIDI on and resumes the poll, the last close switches it off and
// pauses the poll. Port 1 stays open while any capture pin is registered.
//
// Locks: open and close send vendor requests and wait, so they are
// serialised by a kernel mutex (PASSIVE_LEVEL), never a spin lock; the
// capture-pin slots are guarded by a spin lock taken only to change or walk
// them. The port queues take their own spin locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/midi/kz_midi_message.h"
#include "kernel/driver/midi/kz_midi_router.h"
#include "kernel/driver/threads/message_queue.h"
#include "kernel/driver/threads/worker_thread.h"
#include "platform/kit/kernel_mutex.h"

class KzMidiDeviceLink;

inline constexpr std::uint32_t KZ_MIDI_CAPTURE_SLOTS = 8;
inline constexpr ULONG KZ_MIDI_PORT_QUEUE_BYTES = 801;  // 100 message pointers
inline constexpr KPRIORITY KZ_MIDI_POLL_PRIORITY = 16;
// How long the device MIDI mutex is waited for.
inline constexpr ULONG KZ_DEVICE_MIDI_LOCK_MS = 3000;
// ReadPort's wait for each try.
inline constexpr ULONG KZ_MIDI_READ_WAIT_MS = 100;
// The pace of the poll and distribution threads when they have nothing to do.
inline constexpr ULONG KZ_MIDI_IDLE_WAIT_MS = 100;
// The pauses of the first open: after switching MIDI on, and after resuming the poll.
inline constexpr ULONG KZ_MIDI_SWITCH_ON_WAIT_MS = 50;
inline constexpr ULONG KZ_MIDI_POLL_RESUME_WAIT_MS = 100;
// A stop gives the poll thread this long between two aborts of the MIDI IN pipe.
inline constexpr ULONG KZ_MIDI_STOP_ABORT_PACE_MS = 100;

class KzMidiPortManager final : public KzWorkerThread {
  public:
    // The one port manager (null until created).
    static KzMidiPortManager* Instance();
    // Makes the one port manager; null without memory or when one exists.
    static KzMidiPortManager* Create();
    // Destroys the one port manager (stops its threads, frees its queues).
    static void Destroy();

    // Binds the device, starts the poll and distribution threads (both
    // paused) and gives the poll thread its priority. False when a thread or
    // a queue could not be made.
    bool Start(KzMidiDeviceLink* device);
    // Shuts down: the poll thread is stopped (a read it waits in is aborted
    // first), every port is closed and its queue emptied.
    void Stop();
    void BindRouter(KzMidiRouter* router) { router_.store(router); }

    bool OpenPort(std::uint32_t port);
    void ClosePort(std::uint32_t port);
    bool IsPortOpen(std::uint32_t port) const;
    std::int32_t OpenPorts() const { return openPorts_.load(); }
    // Queues a copy of the record on an open port (a full queue drops it).
    bool QueueMessage(const KzMidiMessage* record, std::uint32_t port);
    // Takes the next message of an open port into the buffer (waiting 100 ms
    // a try); *length in: room, out: bytes. Channel messages are reported on
    // channel 1. False when there is none, it does not fit (it is dropped)
    // or the port closed.
    bool ReadPort(std::uint32_t port, std::uint8_t* buffer, ULONG* length);

    // The capture pins' queues: a slot index 0..7, or 8 when there is none
    // (register: all taken; unregister: not registered).
    std::uint32_t RegisterCapturePin(KzMessageQueue* pinQueue);
    std::uint32_t UnregisterCapturePin(KzMessageQueue* pinQueue);
    std::int32_t CapturePins() const { return capturePins_.load(); }

    // The device MIDI mutex, waited for 3 s; false on time-out or without one.
    bool LockDevice();
    void UnlockDevice();
    // Hands a complete message from a writer's port to the router (the
    // caller holds the device MIDI mutex).
    bool SendToDevice(const KzMidiMessage* record, std::uint32_t port);

    bool HasDevice() const { return device_.load() != nullptr; }
    bool IsStopping() const { return stopping_.load(); }

    // --- KzWorkerThread: the device poll ----------------------------------------
    void Run() override;

  private:
    KzMidiPortManager();
    ~KzMidiPortManager() override;
    static VOID DistributeCapture(PVOID manager);
    void DistributeOne();
    void Drain(std::uint32_t port);
    // Waits on the poll thread's wake event (a stop ends it at once).
    void IdleWait(ULONG milliseconds);
    void StopPollThread();

    std::atomic<std::int32_t> openPorts_{0};  // changed under portMutex_
    std::uint8_t inBuffer_[64] = {};
    ULONG inSize_ = 0;
    std::atomic<bool> portOpen_[KZ_MIDI_PORT_COUNT] = {};
    KzMessageQueue queues_[KZ_MIDI_PORT_COUNT];
    std::atomic<bool> stopping_{false};
    std::atomic<std::int32_t> capturePins_{0};  // changed under pinLock_
    KzCallbackThread distribution_;
    KzMessageQueue* pinQueues_[KZ_MIDI_CAPTURE_SLOTS] = {};
    KSPIN_LOCK pinLock_ = 0;
    KernelMutex portMutex_;
    std::atomic<KzMidiDeviceLink*> device_{nullptr};
    std::atomic<KzMidiRouter*> router_{nullptr};
    bool queuesReady_ = false;
};

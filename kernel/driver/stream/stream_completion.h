// KzStreamCompletion: the streaming engine's three transfer sets in flight and their completion
// path. Both IRPs of a set complete separately (at DISPATCH_LEVEL, in any thread); the second to
// complete counts and traces the set and queues it as ready. Ready sets are finished in
// completion order by one drainer at a time (inline, or with `semode` 1 in the set's prepared
// work item): KzStreamSetProcessor processes the set, the URB builder refills it and it is
// resubmitted at once, so the device always has sets in flight while the stream runs. A failed
// IRP stops the resubmission; once every IRP is back the pump thread gets a recovery command.
//
// Nothing here allocates or waits on the completion path; its spin locks are leaves: each set's
// own (its two halves meet) and the ready queue's (sets finish in order, one drainer).
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/driver/kz_work_item.h"
#include "kernel/driver/stream/iso_urb_builder.h"
#include "kernel/driver/stream/stream_format_block.h"
#include "kernel/driver/stream/transfer_set.h"
#include "platform/kernel/event.h"
#include "platform/kernel/spin_lock.h"

class KzStreamSetProcessor;
class KzUsbPumpThread;

inline constexpr std::uint32_t KZ_TRANSFER_SET_COUNT = 3;
inline constexpr std::uint32_t KZ_STREAM_TRACE_RECORDS = 1024;
// Frames (1 ms each) of completed sets that pass between a stop request and the pipe aborts.
inline constexpr std::uint32_t KZ_STOP_DRAIN_FRAMES = 67;

// One packet failure: {system time low word, packet status, IRP status, packet length, packet
// offset, 1 for OUT / 0 for IN, the set's index (OUT only), completed sets}.
struct KzStreamTraceRecord {
    std::uint32_t words[8];
};

// The stream timing: the performance-counter interval between completed sets and the time one
// set's processing took, the last of each and their sums since the last reset.
struct KzStreamTiming {
    std::uint32_t lastInterval = 0;
    std::uint64_t intervalSum = 0;
    std::uint32_t intervalCount = 0;
    std::uint32_t lastProcessing = 0;
    std::uint64_t processingSum = 0;
};

class KzStreamCompletion {
  public:
    KzStreamCompletion(const KzStreamFormatBlock& block, KzIsoUrbBuilder& builder,
                       KzStreamSetProcessor& processor, KzUsbPumpThread& pump);
    ~KzStreamCompletion();
    KzStreamCompletion(const KzStreamCompletion&) = delete;
    KzStreamCompletion& operator=(const KzStreamCompletion&) = delete;

    // --- the sets (command side, nothing in flight) ------------------------------------------
    // Builds the three sets from the block and prepares one work item per set; any failure
    // frees all of them.
    NTSTATUS BuildSets();
    void FreeSets();
    KzTransferSet& Set(std::uint32_t i) { return slots_[i % KZ_TRANSFER_SET_COUNT].set; }
    // The routing bytes changed: every set re-points its engine inputs.
    void ResetMaps();

    // --- a run (command thread) --------------------------------------------------------------
    // A stream start: the counts of completed sets begin again, no stop error, not stopping.
    void BeginRun();
    // Fills and submits every set at DISPATCH_LEVEL (the stop-seen and all-returned events
    // cleared first); false when a set cannot be filled.
    bool SubmitAll();
    // A start or recovery that failed: nothing is in flight, so both events are set.
    void SignalNothingInFlight();
    // The next completion restarts the timing sums.
    void RequestTimingReset() { timingReset_ = true; }
    // Stopping: completed sets keep being resubmitted until 67 ms of audio have passed; then
    // the next completion of each set sees the stream stopped. WaitUntilStopSeen waits for that
    // and clears running; WaitUntilAllReturned waits until every IRP and work item is back.
    void BeginStopping(bool counting);
    void WaitUntilStopSeen();
    void WaitUntilAllReturned();
    void EndStopping();
    // Waits until no work item of the completion path is queued or running.
    void WaitWorkItemsIdle();

    // --- state ---------------------------------------------------------------------------------
    bool IsRunning() const { return running_.load(); }
    void SetRunning(bool on) { running_ = on; }
    bool StopError() const { return stopError_.load(); }
    void ClearStopError() { stopError_ = false; }
    bool IsStopping() const { return stopping_.load(); }
    void ClearStopping() { stopping_ = false; }
    bool WorkItemMode() const { return workItemMode_; }
    void SetWorkItemMode(bool on) { workItemMode_ = on; }
    std::uint32_t CompletedSets() const { return completedSets_.load(); }
    // A recovery counts its completed sets from 0 again.
    void ResetCompletedSets() { completedSets_ = 0; }
    std::uint32_t TraceCount() const { return traceCount_.load(); }
    const KzStreamTraceRecord& Trace(std::uint32_t i) const {
        return trace_[i % KZ_STREAM_TRACE_RECORDS];
    }
    KzStreamTiming Timing() const;

  private:
    struct SetSlot {
        KzStreamCompletion* owner = nullptr;
        KzTransferSet set;
        KzWorkItem work{};                    // prepared when the sets are built
        std::atomic<bool> workQueued{false};  // the work item sits in the system's queue
        SetSlot* nextReady = nullptr;         // guarded by readyLock_
    };

    static NTSTATUS OnIrpComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static void OnWorkItem(KzWorkItem* record, PVOID context);
    void EnterCompletion() { ++inCompletion_; }
    void LeaveCompletion();
    void CheckSet(SetSlot* slot, PIRP irp);
    void CountTiming();
    void QueueReady(SetSlot* slot);
    void DrainReady();
    void FinishSet(SetSlot* slot);
    void Submit(SetSlot* slot);
    void WriteTrace(const USBD_ISO_PACKET_DESCRIPTOR& packet, NTSTATUS irpStatus, bool out,
                    std::uint32_t setIndex);

    // The streaming engine's parts this path works with (owned by the engine).
    const KzStreamFormatBlock& block_;
    KzIsoUrbBuilder& builder_;
    KzStreamSetProcessor& processor_;
    KzUsbPumpThread& pump_;

    // The sets: built and freed on the command side while nothing is in flight; a set's two
    // completion flags are guarded by its own spin lock.
    SetSlot slots_[KZ_TRANSFER_SET_COUNT];
    // Atomic: the command thread and the completion path both read and write them.
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stopError_{false};
    std::atomic<std::uint32_t> stoppingFrames_{0};
    std::atomic<std::int32_t> pending_{0};  // IRPs in flight plus sets being finished
    // Set on the command side while nothing is in flight.
    bool workItemMode_ = false;
    // Kernel events: their own synchronisation.
    KEVENT stopSeen_;
    KEVENT allReturned_;
    KEVENT workItemsIdle_;
    // The ready queue and its one drainer, guarded by readyLock_ (a leaf lock).
    KSPIN_LOCK readyLock_ = 0;
    SetSlot* readyHead_ = nullptr;
    SetSlot* readyTail_ = nullptr;
    bool draining_ = false;
    // Threads inside the completion path, and a pending "all IRPs returned" (atomic): the event
    // is set by the last thread to leave the path, so a waiter that frees the sets or the engine
    // never races a drain loop still on its way out.
    std::atomic<std::int32_t> inCompletion_{0};
    std::atomic<bool> allReturnedDue_{false};
    std::atomic<std::int32_t> workItemsQueued_{0};
    // Counters (atomic): completions on any thread.
    std::atomic<std::uint32_t> completedSets_{0};
    std::atomic<std::uint32_t> setsSinceStart_{0};
    // Timing (atomic: the second half of a set may complete on any thread, and sets are
    // finished in whichever thread drains).
    std::atomic<LONGLONG> lastCompletion_{0};
    std::atomic<std::uint32_t> lastInterval_{0};
    std::atomic<std::uint64_t> intervalSum_{0};
    std::atomic<std::uint32_t> intervalCount_{0};
    std::atomic<std::uint32_t> lastProcessing_{0};
    std::atomic<std::uint64_t> processingSum_{0};
    std::atomic<bool> timingReset_{false};
    // The packet trace: each record is claimed by one fetch_add of traceCount_.
    std::atomic<std::uint32_t> traceCount_{0};
    KzStreamTraceRecord trace_[KZ_STREAM_TRACE_RECORDS] = {};
};

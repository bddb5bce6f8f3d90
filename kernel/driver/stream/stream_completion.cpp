/*
 * Runs the isochronous transfer sets through the lower USB device. Each set pairs an IN and an OUT
 * IRP. The completion routine lets the half that returns second carry on: it counts timing and
 * errors, then puts the set on a ready list. DrainReady, run on the completing thread or in the
 * set's prepared work item, processes each ready set, refills it and resubmits it while running_
 * holds. pending_ counts IRPs in flight plus each set being finished; when it reaches zero while
 * stopped, the last thread leaving the path sets allReturned_. BuildSets, BeginRun and SubmitAll
 * come first; BeginStopping and the two waits end a run.
 */
#include "kernel/driver/stream/stream_completion.h"

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/stream/stream_set_processor.h"
#include "kernel/driver/stream/usb_pump_thread.h"
#include "platform/kernel/kernel.h"
#include "platform/usb/usb_lower_device.h"

namespace {

// USBD statuses compared below with packet and URB header statuses; only their names tell what
// they stand for.
constexpr USBD_STATUS kDataOverrun = static_cast<USBD_STATUS>(0xC0000008);
constexpr USBD_STATUS kDataUnderrun = static_cast<USBD_STATUS>(0xC0000009);
constexpr USBD_STATUS kNotAccessed = static_cast<USBD_STATUS>(0xC000000F);
constexpr USBD_STATUS kBadStartFrame = static_cast<USBD_STATUS>(0xC0000A00);
constexpr USBD_STATUS kIsochFailed = static_cast<USBD_STATUS>(0xC0000B00);

// Keeps the low 32 bits, so a counter difference that fits in 32 bits survives exactly and a
// larger one wraps.
std::uint32_t CounterLow(LONGLONG value) {
    return static_cast<std::uint32_t>(value);
}

}  // namespace

KzStreamCompletion::KzStreamCompletion(const KzStreamFormatBlock& block, KzIsoUrbBuilder& builder,
                                       KzStreamSetProcessor& processor, KzUsbPumpThread& pump)
    : block_(block), builder_(builder), processor_(processor), pump_(pump) {
    for (auto& slot : slots_) {
        // The static completion routine and work item get only the slot as context; `owner` leads
        // them back to the engine.
        slot.owner = this;
    }
    // All three events start set, so with nothing submitted the stop wait, the return wait and the
    // destructor's wait return at once.
    KeInitializeEvent(&stopSeen_, NotificationEvent, TRUE);
    KeInitializeEvent(&allReturned_, NotificationEvent, TRUE);
    KeInitializeEvent(&workItemsIdle_, NotificationEvent, TRUE);
    KeInitializeSpinLock(&readyLock_);
}

KzStreamCompletion::~KzStreamCompletion() {
    // A work item may still be running DrainReady over these sets, so the sets are freed only
    // after it.
    WaitWorkItemsIdle();
    // Only an engine that never shut down gets here with sets: nothing is in flight once the
    // lower device is gone, so they can go.
    FreeSets();
}

// --- the sets ------------------------------------------------------------------------------

NTSTATUS KzStreamCompletion::BuildSets() {
    for (std::uint32_t i = 0; i < KZ_TRANSFER_SET_COUNT; ++i) {
        const NTSTATUS built = slots_[i].set.Build(&block_, i);
        // A failed build frees every slot's set, including those built so far, and answers the
        // build's status.
        if (!NT_SUCCESS(built)) {
            FreeSets();
            return built;
        }
        // One work item per set, prepared here so that the completion path never allocates.
        KzWorkItemInit(&slots_[i].work, &KzStreamCompletion::OnWorkItem, &slots_[i]);
    }
    return STATUS_SUCCESS;
}

void KzStreamCompletion::FreeSets() {
    for (auto& slot : slots_) {
        slot.set.Free();
    }
}

void KzStreamCompletion::ResetMaps() {
    for (auto& slot : slots_) {
        slot.set.ResetMap();
    }
}

// --- a run -------------------------------------------------------------------------------

void KzStreamCompletion::BeginRun() {
    completedSets_ = 0;
    setsSinceStart_ = 0;
    stopError_ = false;
    stopping_ = false;
}

bool KzStreamCompletion::SubmitAll() {
    for (auto& slot : slots_) {
        // Every set is cleared and filled before any goes out, so a fill failure returns false
        // with nothing submitted and all events still set.
        slot.set.ClearCompleted();
        slot.set.ClearFrames();
        if (!builder_.Fill(&slot.set)) {
            return false;
        }
    }
    KIRQL old;
    // At DISPATCH_LEVEL no completion DPC runs on this processor until every set has gone out. The
    // events are cleared first so that an early completion which stops the stream still sets them
    // afterwards.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeClearEvent(&stopSeen_);
    KeClearEvent(&allReturned_);
    // This drops an arming left over from the previous run.
    allReturnedDue_ = false;
    for (auto& slot : slots_) {
        Submit(&slot);
    }
    KeLowerIrql(old);
    return true;
}

void KzStreamCompletion::SignalNothingInFlight() {
    // Used when no set was submitted, so waiters wake without any completion.
    KeSetEvent(&stopSeen_, 0, FALSE);
    KeSetEvent(&allReturned_, 0, FALSE);
}

void KzStreamCompletion::BeginStopping(bool counting) {
    stopping_ = true;
    if (counting) {
        // Without `counting`, the frame count carries on from where it stood.
        stoppingFrames_ = 0;
    }
}

void KzStreamCompletion::WaitUntilStopSeen() {
    KeWaitForSingleObject(&stopSeen_, Executive, KernelMode, FALSE, nullptr);
    // From here no finishing set is resubmitted.
    running_ = false;
}

void KzStreamCompletion::WaitUntilAllReturned() {
    KeWaitForSingleObject(&allReturned_, Executive, KernelMode, FALSE, nullptr);
    // A work item that found its set already finished by another may still be on its way out;
    // the sets stay until it is.
    WaitWorkItemsIdle();
}

void KzStreamCompletion::EndStopping() {
    stopError_ = false;
    stopping_ = false;
}

void KzStreamCompletion::WaitWorkItemsIdle() {
    KeWaitForSingleObject(&workItemsIdle_, Executive, KernelMode, FALSE, nullptr);
}

KzStreamTiming KzStreamCompletion::Timing() const {
    KzStreamTiming t;
    // Each field is loaded on its own, so a snapshot can mix values from two completions.
    t.lastInterval = lastInterval_.load();
    t.intervalSum = intervalSum_.load();
    t.intervalCount = intervalCount_.load();
    t.lastProcessing = lastProcessing_.load();
    t.processingSum = processingSum_.load();
    return t;
}

// --- the completion path -------------------------------------------------------------------

NTSTATUS KzStreamCompletion::OnIrpComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* slot = static_cast<SetSlot*>(context);
    if (slot == nullptr || slot->owner == nullptr) {
        // The IRPs are reused through IoReuseIrp, so the routine always keeps them with
        // STATUS_MORE_PROCESSING_REQUIRED.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    KzStreamCompletion* self = slot->owner;
    // These calls bracket the threads on the path, and allReturned_ is set only when their count
    // falls to zero.
    self->EnterCompletion();
    self->CheckSet(slot, irp);
    self->LeaveCompletion();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void KzStreamCompletion::LeaveCompletion() {
    // The last touch of the engine on this path: once the event is set, the sets (or the whole
    // engine) may go.
    if (--inCompletion_ == 0 && allReturnedDue_.exchange(false)) {
        KeSetEvent(&allReturned_, 0, FALSE);
    }
}

void KzStreamCompletion::CountTiming() {
    // The second halves of two sets may complete on two threads at once: each takes its own
    // interval from the exchange, and the sums only ever add.
    const LONGLONG now = KeQueryPerformanceCounter(nullptr).QuadPart;
    // The exchange gives each completing set the ticks since the set before it.
    const std::uint32_t interval = CounterLow(now - lastCompletion_.exchange(now));
    lastInterval_ = interval;
    // A pending reset zeroes the sums and leaves this interval uncounted, so the next average
    // starts from a clean interval.
    if (timingReset_.exchange(false)) {
        intervalSum_ = 0;
        intervalCount_ = 0;
        processingSum_ = 0;
    } else {
        intervalSum_ += interval;
        ++intervalCount_;
    }
}

void KzStreamCompletion::WriteTrace(const USBD_ISO_PACKET_DESCRIPTOR& packet, NTSTATUS irpStatus,
                                    bool out, std::uint32_t setIndex) {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // fetch_add gives each writer its own record; after KZ_STREAM_TRACE_RECORDS records the ring
    // wraps and the oldest is overwritten.
    const std::uint32_t n = traceCount_.fetch_add(1);
    KzStreamTraceRecord& r = trace_[n % KZ_STREAM_TRACE_RECORDS];
    r.words[0] = CounterLow(now.QuadPart);
    r.words[1] = static_cast<std::uint32_t>(packet.Status);
    r.words[2] = static_cast<std::uint32_t>(irpStatus);
    r.words[3] = packet.Length;
    r.words[4] = packet.Offset;
    r.words[5] = out ? 1u : 0u;
    // IN records keep 0 here, so words[5] is what tells the direction.
    r.words[6] = out ? setIndex : 0u;
    r.words[7] = completedSets_.load();
}

void KzStreamCompletion::CheckSet(SetSlot* slot, PIRP irp) {
    KzTransferSet& set = slot->set;
    const bool in = irp == set.InIrp();
    // 1: the pair meets under the set's lock; the half that completes it keeps its count in
    // pending_ until the set is finished.
    if (!set.MarkCompleted(in)) {
        // The first half to return only drops its IRP's count; the set is left alone until its
        // partner returns.
        --pending_;
        return;
    }
    // 2: timing.
    KzStatisticsCount(KzStatCompletedSets);
    CountTiming();
    ++completedSets_;

    // 3: packet errors are traced and counted; they do not stop the stream.
    const auto& inUrb = set.InUrb()->UrbIsochronousTransfer;
    const auto& outUrb = set.OutUrb()->UrbIsochronousTransfer;
    const NTSTATUS inStatus = set.InIrp()->IoStatus.Status;
    const NTSTATUS outStatus = set.OutIrp()->IoStatus.Status;
    // At most PacketsPerUrb descriptors are read per URB, even when NumberOfPackets in the header
    // is larger.
    const std::uint32_t inPackets =
        inUrb.NumberOfPackets < set.PacketsPerUrb() ? inUrb.NumberOfPackets : set.PacketsPerUrb();
    const std::uint32_t outPackets =
        outUrb.NumberOfPackets < set.PacketsPerUrb() ? outUrb.NumberOfPackets : set.PacketsPerUrb();
    const auto packetFailed = [&](const USBD_ISO_PACKET_DESCRIPTOR& p, bool out) {
        WriteTrace(p, out ? outStatus : inStatus, out, set.Index());
        if (p.Status == kDataOverrun) {
            KzStatisticsAdd(KzStatDataOverrun, 1);
        }
        KzStatisticsAdd(out ? KzStatOutPacketErrors : KzStatInPacketErrors, 1);
        KzStatisticsStore(out ? KzStatLastOutPacketStatus : KzStatLastInPacketStatus,
                          static_cast<std::uint32_t>(p.Status));
        KzStatisticsCount(KzStatPacketErrors);
    };
    for (std::uint32_t i = 0; i < outPackets; ++i) {
        if (!USBD_SUCCESS(outUrb.IsoPacket[i].Status)) {
            packetFailed(outUrb.IsoPacket[i], true);
        }
    }
    std::uint32_t inBytes = 0;
    for (std::uint32_t i = 0; i < inPackets; ++i) {
        const auto& p = inUrb.IsoPacket[i];
        if (USBD_SUCCESS(p.Status)) {
            // Only successful IN packets add their length. A URB whose packets all fail, or carry
            // length 0, totals 0, which step 4 counts as a URB error.
            inBytes += p.Length;
        } else {
            packetFailed(p, false);
        }
    }

    // 4: a failed IRP stops the stream; a failed URB is only counted.
    const bool inSent = inUrb.NumberOfPackets != 0;
    const bool outSent = outUrb.NumberOfPackets != 0;
    const bool inIrpFailed = inSent && !NT_SUCCESS(inStatus);
    const bool outIrpFailed = outSent && !NT_SUCCESS(outStatus);
    if (inIrpFailed || outIrpFailed) {
        KzStatisticsStore(KzStatLastCompletionStatus,
                          static_cast<std::uint32_t>(NT_SUCCESS(inStatus) ? outStatus : inStatus));
        // running_ false ends resubmission in FinishSet. stopError_ makes the last set finished
        // post a recovery, unless a stop is already under way.
        running_ = false;
        stopError_ = true;
        if ((inSent && inUrb.Hdr.Status == kBadStartFrame) ||
            (outSent && outUrb.Hdr.Status == kBadStartFrame)) {
            KzStatisticsCount(KzStatBadStartFrame);
        }
    } else if ((inSent && !USBD_SUCCESS(inUrb.Hdr.Status)) ||
               (outSent && !USBD_SUCCESS(outUrb.Hdr.Status)) || (inSent && inBytes == 0)) {
        KzStatisticsStore(KzStatLastInUrbStatus, static_cast<std::uint32_t>(inUrb.Hdr.Status));
        KzStatisticsStore(KzStatLastOutUrbStatus, static_cast<std::uint32_t>(outUrb.Hdr.Status));
        const USBD_STATUS firstIn = inPackets > 0 ? inUrb.IsoPacket[0].Status : 0;
        const USBD_STATUS firstOut = outPackets > 0 ? outUrb.IsoPacket[0].Status : 0;
        KzStatisticsStore(KzStatLastInFirstPacketStatus, static_cast<std::uint32_t>(firstIn));
        KzStatisticsStore(KzStatLastOutFirstPacketStatus, static_cast<std::uint32_t>(firstOut));
        const bool requestFailed =
            inUrb.Hdr.Status == kIsochFailed || outUrb.Hdr.Status == kIsochFailed;
        const bool firstNotMoved = firstIn == kNotAccessed || firstIn == kDataUnderrun ||
                                   firstOut == kNotAccessed || firstOut == kDataUnderrun;
        // Counted only when a header reports kIsochFailed and a first packet shows kNotAccessed or
        // kDataUnderrun.
        if (requestFailed && firstNotMoved) {
            KzStatisticsCount(KzStatIsochRequestFailed);
        }
        KzStatisticsCount(KzStatPacketErrors);
    }
    // 5.
    ++setsSinceStart_;
    QueueReady(slot);
    // 6: work-item mode finishes in the set's own prepared work item (one that still waits in
    // the system's queue will drain this set too).
    if (workItemMode_) {
        bool expected = false;
        if (slot->workQueued.compare_exchange_strong(expected, true)) {
            // Going from 0 to 1 queued item clears workItemsIdle_, so WaitWorkItemsIdle blocks
            // until OnWorkItem brings the count back to 0.
            if (++workItemsQueued_ == 1) {
                KeClearEvent(&workItemsIdle_);
            }
            KzWorkItemQueue(&slot->work, HyperCriticalWorkQueue);
        }
        return;
    }
    // 7.
    DrainReady();
}

void KzStreamCompletion::QueueReady(SetSlot* slot) {
    KeAcquireSpinLockAtDpcLevel(&readyLock_);
    slot->nextReady = nullptr;
    if (readyTail_ == nullptr) {
        readyHead_ = readyTail_ = slot;
    } else {
        readyTail_->nextReady = slot;
        readyTail_ = slot;
    }
    KeReleaseSpinLockFromDpcLevel(&readyLock_);
}

void KzStreamCompletion::DrainReady() {
    KeAcquireSpinLockAtDpcLevel(&readyLock_);
    // Only one thread drains at a time. A thread arriving during a drain leaves its set on the
    // list, and the draining thread takes it before it clears the flag under the lock, so sets
    // finish in the order they were queued.
    if (draining_) {
        KeReleaseSpinLockFromDpcLevel(&readyLock_);
        return;
    }
    draining_ = true;
    for (;;) {
        SetSlot* slot = readyHead_;
        if (slot == nullptr) {
            draining_ = false;
            break;
        }
        readyHead_ = slot->nextReady;
        if (readyHead_ == nullptr) {
            readyTail_ = nullptr;
        }
        // The lock is dropped while FinishSet processes, fills and submits, so other completions
        // can append meanwhile.
        KeReleaseSpinLockFromDpcLevel(&readyLock_);
        FinishSet(slot);
        KeAcquireSpinLockAtDpcLevel(&readyLock_);
    }
    KeReleaseSpinLockFromDpcLevel(&readyLock_);
}

void KzStreamCompletion::OnWorkItem(KzWorkItem*, PVOID context) {
    auto* slot = static_cast<SetSlot*>(context);
    KzStreamCompletion* engine = slot->owner;
    // The flag is cleared before draining, so a completion queuing after this point queues the
    // item again instead of relying on a drain that has already passed its set.
    slot->workQueued = false;
    KIRQL old;
    // DrainReady takes readyLock_ with the AtDpcLevel calls, which need DISPATCH_LEVEL as on the
    // completion routine's path.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    engine->EnterCompletion();
    engine->DrainReady();
    engine->LeaveCompletion();
    KeLowerIrql(old);
    if (--engine->workItemsQueued_ == 0) {
        KeSetEvent(&engine->workItemsIdle_, 0, FALSE);
    }
}

void KzStreamCompletion::FinishSet(SetSlot* slot) {
    KzTransferSet& set = slot->set;
    const LONGLONG begin = KeQueryPerformanceCounter(nullptr).QuadPart;
    // A set that comes back after the stream stopped is neither processed nor resubmitted; only
    // its count is dropped below.
    if (running_) {
        processor_.Process(&set, completedSets_.load());
        if (stopping_) {
            // While stopping, frames add up across sets. The set that pushes the total past
            // KZ_STOP_DRAIN_FRAMES is still filled and submitted, and it is the last.
            const std::uint32_t frames = stoppingFrames_ += set.FramesPerSet();
            if (frames > KZ_STOP_DRAIN_FRAMES) {
                running_ = false;
            }
        }
        builder_.Fill(&set);
        const LONGLONG end = KeQueryPerformanceCounter(nullptr).QuadPart;
        const std::uint32_t processing = CounterLow(end - begin);
        lastProcessing_ = processing;
        // Processing time is added only while intervals are counted, so after a reset both sums
        // start together.
        if (intervalCount_.load() != 0) {
            processingSum_ += processing;
        }
        Submit(slot);
    }
    if (!running_) {
        // Every set finishing while stopped sets this event, not only the last one.
        KeSetEvent(&stopSeen_, 0, FALSE);
    }
    // The set's own count goes; the IRPs just sent (if any) carry their own.
    if (--pending_ == 0 && !running_) {
        KzStatisticsCount(KzStatPacketErrors);
        if (stopError_ && !stopping_) {
            pump_.PostRecover();
        }
        allReturnedDue_ = true;  // set by the last thread leaving the completion path
    }
}

void KzStreamCompletion::Submit(SetSlot* slot) {
    KzTransferSet& set = slot->set;
    // The completed marks are cleared before the unsent halves are marked.
    set.ClearCompleted();
    const bool sendIn = set.InUrb()->UrbIsochronousTransfer.NumberOfPackets != 0;
    const bool sendOut = set.OutUrb()->UrbIsochronousTransfer.NumberOfPackets != 0;
    // Halves that are not sent count as completed before anything goes out, so the pair meets
    // whichever half completes last.
    if (!sendIn) {
        // For example, a set with no IN packets is marked IN-complete here, so the OUT completion
        // alone finishes it.
        set.MarkCompleted(true);
    }
    if (!sendOut) {
        set.MarkCompleted(false);
    }
    if (sendIn) {
        // The count rises before the send, because the completion can run and decrement it before
        // SubmitUrb returns.
        ++pending_;
        IoReuseIrp(set.InIrp(), STATUS_SUCCESS);
        const NTSTATUS status = block_.lower->SubmitUrb(set.InIrp(), set.InUrb(),
                                                        &KzStreamCompletion::OnIrpComplete, slot);
        // A failed send is only counted and its status stored; the stream carries on.
        if (!NT_SUCCESS(status)) {
            KzStatisticsCount(KzStatIrpSendFailed);
            KzStatisticsStore(KzStatLastInIrpSendStatus, static_cast<std::uint32_t>(status));
        }
    }
    if (sendOut) {
        ++pending_;
        IoReuseIrp(set.OutIrp(), STATUS_SUCCESS);
        const NTSTATUS status = block_.lower->SubmitUrb(set.OutIrp(), set.OutUrb(),
                                                        &KzStreamCompletion::OnIrpComplete, slot);
        if (!NT_SUCCESS(status)) {
            KzStatisticsCount(KzStatIrpSendFailed);
            KzStatisticsStore(KzStatLastOutIrpSendStatus, static_cast<std::uint32_t>(status));
        }
    }
}

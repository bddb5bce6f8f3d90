// KzUsbStreamEngine: the completion path. Runs at DISPATCH_LEVEL in any thread (or in a system
// work item raised to DISPATCH_LEVEL); allocates nothing and waits for nothing.
#include <cstring>

#include "kernel/driver/audio/sample_rate_converter.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/stream/iso_packet_codec.h"
#include "kernel/driver/stream/usb_stream_engine.h"
#include "platform/kernel/kernel.h"
#include "platform/usb/usb_lower_device.h"

namespace {

constexpr USBD_STATUS kDataOverrun = static_cast<USBD_STATUS>(0xC0000008);
constexpr USBD_STATUS kDataUnderrun = static_cast<USBD_STATUS>(0xC0000009);
constexpr USBD_STATUS kNotAccessed = static_cast<USBD_STATUS>(0xC000000F);
constexpr USBD_STATUS kBadStartFrame = static_cast<USBD_STATUS>(0xC0000A00);
constexpr USBD_STATUS kIsochFailed = static_cast<USBD_STATUS>(0xC0000B00);

std::uint32_t CounterLow(LONGLONG value) {
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// Completion routine for both IRPs of a set, with the set's slot as context. Every path returns
// STATUS_MORE_PROCESSING_REQUIRED, so the I/O manager stops completing the IRP and the engine
// keeps it for resubmission. A null slot or engine leaves the IRP untouched.
NTSTATUS KzUsbStreamEngine::OnIrpComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* slot = static_cast<SetSlot*>(context);
    if (slot == nullptr || slot->engine == nullptr) {
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    KzUsbStreamEngine* engine = slot->engine;
    // Enter and Leave bracket all work on this path. The allReturned_ event can only be set by the
    // thread that leaves last, so a waiter never frees the engine while CheckSet still runs.
    engine->EnterCompletion();
    engine->CheckSet(slot, irp);
    engine->LeaveCompletion();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Only the thread that brings inCompletion_ to zero can signal. The exchange consumes
// allReturnedDue_, so one raised flag gives one KeSetEvent even if several threads leave at once.
void KzUsbStreamEngine::LeaveCompletion() {
    // The last touch of the engine on this path: once the event is set, the sets (or the whole
    // engine) may go.
    if (--inCompletion_ == 0 && allReturnedDue_.exchange(false)) {
        KeSetEvent(&allReturned_, 0, FALSE);
    }
}

// Appends one record to a ring of KZ_STREAM_TRACE_RECORDS entries. fetch_add gives each caller its
// own count n, and n goes to slot n modulo the size. With 64 records, for example, write 64
// overwrites slot 0. The oldest records are lost first.
void KzUsbStreamEngine::WriteTrace(const USBD_ISO_PACKET_DESCRIPTOR& packet, NTSTATUS irpStatus,
                                   bool out, std::uint32_t setIndex) {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    const std::uint32_t n = traceCount_.fetch_add(1);
    KzStreamTraceRecord& r = trace_[n % KZ_STREAM_TRACE_RECORDS];
    r.words[0] = CounterLow(now.QuadPart);
    r.words[1] = static_cast<std::uint32_t>(packet.Status);
    r.words[2] = static_cast<std::uint32_t>(irpStatus);
    r.words[3] = packet.Length;
    r.words[4] = packet.Offset;
    r.words[5] = out ? 1u : 0u;
    // IN records always store 0 here. The set index is kept only for OUT packets, next to the
    // direction flag in word 5.
    r.words[6] = out ? setIndex : 0u;
    r.words[7] = completedSets_.load();
}

// Runs once per IRP completion. Each set has an IN and an OUT IRP, and only the completion that
// finishes the pair goes past MarkCompleted. The direction is found by comparing the IRP with the
// set's IN IRP.
void KzUsbStreamEngine::CheckSet(SetSlot* slot, PIRP irp) {
    KzTransferSet& set = slot->set;
    const bool in = irp == set.InIrp();
    // 1: the pair meets under the set's lock; the half that completes it keeps its count in
    // pending_ until the set is finished.
    if (!set.MarkCompleted(in)) {
        // The first half of the pair drops its own count. The second half keeps its count until
        // FinishSet removes it, so pending_ cannot reach zero while a set is still being finished.
        --pending_;
        return;
    }
    // 2: timing.
    KzStatisticsCount(KzStatCompletedSets);
    // lastInterval_ is the tick distance between successive finished pairs. For example,
    // completions at counter 1000 and 1250 give 250.
    const LONGLONG now = KeQueryPerformanceCounter(nullptr).QuadPart;
    lastInterval_ = CounterLow(now - lastCompletion_);
    lastCompletion_ = now;
    // After TakeStreamTiming asks for a reset, the next set zeroes the sums and leaves
    // intervalCount_ at 0. The interval spanning the reset is therefore not averaged. Because
    // intervalCount_ is 0, FinishSet also skips adding this set's processing time.
    if (timingReset_.exchange(false)) {
        intervalSum_ = 0;
        intervalCount_ = 0;
        processingSum_ = 0;
    } else {
        intervalSum_ += lastInterval_;
        ++intervalCount_;
    }
    ++completedSets_;

    // 3: packet errors are traced and counted; they do not stop the stream.
    const auto& inUrb = set.InUrb()->UrbIsochronousTransfer;
    const auto& outUrb = set.OutUrb()->UrbIsochronousTransfer;
    const NTSTATUS inStatus = set.InIrp()->IoStatus.Status;
    const NTSTATUS outStatus = set.OutIrp()->IoStatus.Status;
    // Both counts are clamped to the set's packets per URB, so the loops below read at most that
    // many descriptors. For example, 40 reported with 32 per URB checks 32.
    const std::uint32_t inPackets =
        inUrb.NumberOfPackets < set.PacketsPerUrb() ? inUrb.NumberOfPackets : set.PacketsPerUrb();
    const std::uint32_t outPackets =
        outUrb.NumberOfPackets < set.PacketsPerUrb() ? outUrb.NumberOfPackets : set.PacketsPerUrb();
    // Each failed packet writes one trace record and updates the per-direction error count, the
    // last status for that direction and the overall packet-error count. An overrun is also
    // counted on its own.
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
    // Only successful IN packets add to inBytes. If IN was sent and every IN packet failed or
    // carried no data, inBytes stays 0, and the branch below treats that as a URB-level problem.
    std::uint32_t inBytes = 0;
    for (std::uint32_t i = 0; i < inPackets; ++i) {
        const auto& p = inUrb.IsoPacket[i];
        if (USBD_SUCCESS(p.Status)) {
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
    // A failed IRP clears running_ and marks the stop as an error. The set is still queued, so
    // FinishSet skips processing and, once the last pending count goes, posts recovery. The stored
    // status is the IN status unless IN succeeded.
    if (inIrpFailed || outIrpFailed) {
        KzStatisticsStore(KzStatLastCompletionStatus,
                          static_cast<std::uint32_t>(NT_SUCCESS(inStatus) ? outStatus : inStatus));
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
        // 0 stands in for the first packet status when a direction had no packets to check.
        const USBD_STATUS firstIn = inPackets > 0 ? inUrb.IsoPacket[0].Status : 0;
        const USBD_STATUS firstOut = outPackets > 0 ? outUrb.IsoPacket[0].Status : 0;
        KzStatisticsStore(KzStatLastInFirstPacketStatus, static_cast<std::uint32_t>(firstIn));
        KzStatisticsStore(KzStatLastOutFirstPacketStatus, static_cast<std::uint32_t>(firstOut));
        const bool requestFailed =
            inUrb.Hdr.Status == kIsochFailed || outUrb.Hdr.Status == kIsochFailed;
        const bool firstNotMoved = firstIn == kNotAccessed || firstIn == kDataUnderrun ||
                                   firstOut == kNotAccessed || firstOut == kDataUnderrun;
        // The isoch-request counter needs both conditions: a header with kIsochFailed, and a first
        // packet on either side that was not accessed or underran.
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

// Appends the slot at the tail under readyLock_, so sets are finished in the order their pairs
// completed.
void KzUsbStreamEngine::QueueReady(SetSlot* slot) {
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

// Only one thread drains at a time. A caller that finds draining_ set returns at once, and its
// queued set is picked up by the active drainer's loop. The lock is dropped around FinishSet,
// which processes and resubmits. draining_ is cleared under the lock only when the list is empty,
// so no queued set is left without a drainer.
void KzUsbStreamEngine::DrainReady() {
    KeAcquireSpinLockAtDpcLevel(&readyLock_);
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
        KeReleaseSpinLockFromDpcLevel(&readyLock_);
        FinishSet(slot);
        KeAcquireSpinLockAtDpcLevel(&readyLock_);
    }
    KeReleaseSpinLockFromDpcLevel(&readyLock_);
}

// workQueued is cleared before draining, so a pair completing during the drain can queue the item
// again. IRQL is raised because DrainReady takes readyLock_ with the AtDpcLevel calls. The last
// item to finish sets workItemsIdle_.
void KzUsbStreamEngine::OnWorkItem(KzWorkItem*, PVOID context) {
    auto* slot = static_cast<SetSlot*>(context);
    KzUsbStreamEngine* engine = slot->engine;
    slot->workQueued = false;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    engine->EnterCompletion();
    engine->DrainReady();
    engine->LeaveCompletion();
    KeLowerIrql(old);
    if (--engine->workItemsQueued_ == 0) {
        KeSetEvent(&engine->workItemsIdle_, 0, FALSE);
    }
}

// A set is processed, refilled and resubmitted only while running_ is set. While stopping, frames
// add up across sets. With a limit of 100 and 48 frames per set, the third set reaches 144 and
// clears running_, yet that set is still submitted.
void KzUsbStreamEngine::FinishSet(SetSlot* slot) {
    KzTransferSet& set = slot->set;
    const LONGLONG begin = KeQueryPerformanceCounter(nullptr).QuadPart;
    if (running_) {
        ProcessSet(&set);
        if (stopping_) {
            const std::uint32_t frames = stoppingFrames_ += set.FramesPerSet();
            if (frames > KZ_STOP_DRAIN_FRAMES) {
                running_ = false;
            }
        }
        builder_.Fill(&set);
        const LONGLONG end = KeQueryPerformanceCounter(nullptr).QuadPart;
        lastProcessing_ = CounterLow(end - begin);
        // Processing time is summed only for sets whose interval was counted, so processingSum_
        // and intervalSum_ share the divisor intervalCount_.
        if (intervalCount_ != 0) {
            processingSum_ += lastProcessing_;
        }
        Submit(slot);
    }
    if (!running_) {
        KeSetEvent(&stopSeen_, 0, FALSE);
    }
    // The set's own count goes; the IRPs just sent (if any) carry their own.
    if (--pending_ == 0 && !running_) {
        KzStatisticsCount(KzStatPacketErrors);
        if (stopError_ && !stopping_) {
            PostRecover();
        }
        allReturnedDue_ = true;  // set by the last thread leaving the completion path
    }
}

// In OUT-only URB mode no processing happens. Any stream mode other than multichannel or direct
// takes the stereo path.
void KzUsbStreamEngine::ProcessSet(KzTransferSet* set) {
    if (block_.urbMode == KZ_URB_MODE_OUT_ONLY) {
        return;
    }
    switch (block_.streamMode) {
        case KZ_STREAM_MODE_MULTICHANNEL:
            ProcessMultichannel(set);
            break;
        case KZ_STREAM_MODE_DIRECT:
            ProcessDirect(set);
            break;
        default:
            ProcessStereo(set);
            break;
    }
}

// Runs these steps in order: unpack the IN bytes into channels, then PrepareIo and the host
// callback, then the capture banks, then the capture tap on the input pair. After that it renders
// to the cleared monitor pair, runs ASIO input and output, runs the mix, monitor-return and output
// banks, and finally packs the mix pair into the OUT buffer.
void KzUsbStreamEngine::ProcessStereo(KzTransferSet* set) {
    const std::uint32_t frames = KzIsoPacketCodec::UnpackBytes(set);
    const float rate = block_.RateHz();
    set->PrepareIo();
    if (host_ != nullptr) {
        host_->OnAudioBuffer(set);
    }
    const KzChannelBufferTable& table = set->Table();
    banks_[KZ_BANK_CAPTURE_A].Process(table);
    banks_[KZ_BANK_CAPTURE_B].Process(table);
    capture_->Capture(set->Channel(KZ_CH_INPUT_PAIRS), set->Channel(KZ_CH_INPUT_PAIRS + 1), frames,
                      rate);
    std::memset(set->Channel(KZ_CH_MONITOR), 0, sizeof(float) * frames);
    std::memset(set->Channel(KZ_CH_MONITOR + 1), 0, sizeof(float) * frames);
    render_->Render(set->Channel(KZ_CH_MONITOR), set->Channel(KZ_CH_MONITOR + 1), frames, rate);
    asio_->Input(table);
    asio_->Output(table);
    banks_[KZ_BANK_MIX_C].Process(table);
    banks_[KZ_BANK_MIX_D].Process(table);
    banks_[KZ_BANK_MONITOR_RETURN_M].Process(table);
    banks_[KZ_BANK_OUTPUT_E].Process(table);
    std::uint32_t packed = 0;
    const std::uint32_t frameBytes = block_.OutFrameBytes();
    // The frame count is clamped to what the OUT buffer holds. For example, 48 frames of 8 bytes
    // with a 256-byte buffer gives 32 frames and 256 packed bytes. A zero frame size or a failed
    // writer leaves the packed size at 0.
    if (frameBytes != 0) {
        const std::uint32_t writable = frames < set->OutBufferBytes() / frameBytes
                                           ? frames
                                           : set->OutBufferBytes() / frameBytes;
        if (outputWriter_.Process(set->Channel(KZ_CH_MIX), set->Channel(KZ_CH_MIX + 1),
                                  set->PackedOutput(), writable)) {
            packed = writable * frameBytes;
        }
    }
    set->SetPackedOutputBytes(packed);
    UpdateMeters(set);
}

void KzUsbStreamEngine::ProcessMultichannel(KzTransferSet* set) {
    const std::uint32_t frames = KzIsoPacketCodec::UnpackChannels(set);
    const float rate = block_.RateHz();
    const bool converting = block_.halfRate && host_ != nullptr;
    if (converting) {
        // The two routed device inputs go to the engine's rate; the engine then runs on the
        // converted pair (ResetMap points the engine's inputs there while converting).
        std::uint32_t produced = 0;
        // If a routing entry is out of range, it falls back to input i. produced takes the count
        // of the last converter that succeeded, and stays 0 if none did.
        for (std::uint32_t i = 0; i < 2; ++i) {
            KzSampleRateConverter* converter = host_->InputConverter(i);
            const std::uint32_t channel =
                block_.inputRouting[i] < block_.frameChannels ? block_.inputRouting[i] : i;
            std::uint32_t n = 0;
            if (converter != nullptr &&
                converter->ProcessFloat(set->Channel(KZ_CH_DEVICE_IN + channel), frames,
                                        set->Channel(KZ_CH_ROUTED + i), set->ChannelCapacity(),
                                        &n)) {
                produced = n;
            }
        }
        set->SetEngineFrames(produced);
    }
    set->PrepareIo();
    if (host_ != nullptr) {
        host_->OnAudioBuffer(set);
    }
    if (converting) {
        // Every engine channel gets an entry, and null converters are allowed. outputCarry_ keeps
        // its state from one set to the next.
        KzSampleRateConverter* converters[KZ_MAX_ENGINE_CHANNELS] = {};
        for (std::uint32_t c = 0; c < KZ_MAX_ENGINE_CHANNELS; ++c) {
            converters[c] = host_->OutputConverter(c);
        }
        KzIsoPacketCodec::ConvertOutputs(set, converters, KZ_MAX_ENGINE_CHANNELS, &outputCarry_);
    }
    const KzChannelBufferTable& table = set->Table();
    banks_[KZ_BANK_CAPTURE_A].Process(table);
    banks_[KZ_BANK_CAPTURE_B].Process(table);
    KzIsoPacketCodec::ClearOutputs(set);
    capture_->Capture(set->Channel(20), set->Channel(21), frames, rate);
    render_->Render(set->Channel(KZ_CH_MONITOR), set->Channel(KZ_CH_MONITOR + 1), frames, rate);
    banks_[KZ_BANK_MIX_C].Process(table);
    banks_[KZ_BANK_MIX_D].Process(table);
    for (std::uint32_t k = 0; k < 4; ++k) {
        banks_[KZ_BANK_MONITOR_SEND_G1 + k].Process(table);
        banks_[KZ_BANK_MONITOR_SEND_H1 + k].Process(table);
    }
    asio_->Input(table);
    asio_->Output(table);
    KzIsoPacketCodec::PackChannels(set);
    UpdateMeters(set);
}

// Has no host callback and no gain banks. Only the direct steps, the taps and ASIO run, and the
// meters are not updated.
void KzUsbStreamEngine::ProcessDirect(KzTransferSet* set) {
    const std::uint32_t frames = KzIsoPacketCodec::UnpackChannelsToEngine(set);
    const float rate = block_.RateHz();
    directSteps_.ConvertInputs(set);
    KzIsoPacketCodec::ClearOutputs(set);
    capture_->Capture(set->Channel(KZ_CH_ENGINE), set->Channel(KZ_CH_ENGINE + 1), frames, rate);
    render_->Render(set->Channel(KZ_CH_MONITOR), set->Channel(KZ_CH_MONITOR + 1), frames, rate);
    asio_->Input(set->Table());
    asio_->Output(set->Table());
    directSteps_.ApplyOutputGains(set);
    KzIsoPacketCodec::PackChannels(set);
}

// Meters update at most once every step sets, where step is 30 divided by the frames per set, and
// never less than 1. At 8 frames, step is 3 and the remainder passed is 6. At 48 frames, step is 1
// and the remainder is 30. Zero frames counts as 1.
void KzUsbStreamEngine::UpdateMeters(const KzTransferSet* set) {
    const std::uint32_t done = completedSets_.load();
    if (done < nextMeterSet_) {
        return;
    }
    const std::uint32_t perSet = set->FramesPerSet() == 0 ? 1 : set->FramesPerSet();
    const std::uint32_t step = 30 / perSet == 0 ? 1 : 30 / perSet;
    nextMeterSet_ = done + step;
    meters_->Update(30 % perSet, done);
}

// KzUsbStreamEngine: the commands that the command thread runs (start, stop, halt, recover) and
// the allocation and submission of the transfer sets.
#include <cstring>

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/stream/usb_stream_engine.h"
#include "platform/kernel/kernel.h"
#include "platform/usb/usb_lower_device.h"
#include "platform/usb/usb_pipe.h"

bool KzUsbStreamEngine::PipesPresent() const {
    return block_.isoIn != nullptr && block_.isoOut != nullptr && block_.isoIn->IsOpen() &&
           block_.isoOut->IsOpen();
}

NTSTATUS KzUsbStreamEngine::AllocateStream() {
    std::uint8_t setting = 0;
    if (!KzStreamAlternateSetting(caps_, block_.wordSize, block_.rate, &setting)) {
        return STATUS_UNSUCCESSFUL;
    }
    if (block_.streamInterface == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const NTSTATUS selected = block_.streamInterface->SelectAlternate(setting);
    if (!NT_SUCCESS(selected)) {
        KzStatisticsCount(KzStatSelectFailed);
        KzStatisticsStore(KzStatLastSelectResult, static_cast<std::uint32_t>(selected));
        return selected;
    }
    KzStatisticsStore(KzStatAltSetting, setting);
    for (std::uint32_t i = 0; i < KZ_TRANSFER_SET_COUNT; ++i) {
        const NTSTATUS built = slots_[i].set.Build(&block_, i);
        if (!NT_SUCCESS(built)) {
            FreeStream();
            return built;
        }
        // One work item per set, prepared here so that the completion path never allocates.
        KzWorkItemInit(&slots_[i].work, &KzUsbStreamEngine::OnWorkItem, &slots_[i]);
    }
    if (!builder_.pattern().Setup(block_.formatIndex, block_.ppu, block_.OutFrameBytes())) {
        KzStatisticsCount(KzStatAllocationFailed);
        FreeStream();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    builder_.SetMode(block_.urbMode);
    builder_.pattern().Reset();
    allocated_ = true;
    if (shuttingDown_) {
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

void KzUsbStreamEngine::FreeStream() {
    for (auto& slot : slots_) {
        slot.set.Free();
    }
    allocated_ = false;
}

NTSTATUS KzUsbStreamEngine::ResetPipesAndReadFrame(ULONG* frame) {
    *frame = 0;
    if (!EnterDeviceUse()) {
        return STATUS_DEVICE_REMOVED;
    }
    NTSTATUS status = block_.isoIn->Reset();
    if (NT_SUCCESS(status)) {
        status = block_.isoOut->Reset();
    }
    if (NT_SUCCESS(status)) {
        status = block_.lower->GetCurrentFrameNumber(frame);
    }
    LeaveDeviceUse();
    if (!NT_SUCCESS(status) || *frame == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

bool KzUsbStreamEngine::SubmitAllSets() {
    for (auto& slot : slots_) {
        slot.set.ClearCompleted();
        slot.set.ClearFrames();
        if (!builder_.Fill(&slot.set)) {
            return false;
        }
    }
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeClearEvent(&stopSeen_);
    KeClearEvent(&allReturned_);
    allReturnedDue_ = false;
    for (auto& slot : slots_) {
        Submit(&slot);
    }
    KeLowerIrql(old);
    return true;
}

NTSTATUS KzUsbStreamEngine::RunStart() {
    if (running_ || stopError_) {
        return STATUS_SUCCESS;
    }
    starting_ = true;
    NTSTATUS status = STATUS_SUCCESS;
    const bool usable = EnterDeviceUse();
    if (!usable) {
        status = STATUS_DEVICE_REMOVED;
    } else if (!PipesPresent()) {
        status = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status)) {
        block_.DeriveFormats();
        if (host_ != nullptr) {
            host_->SetupFormats();
        }
        status = AllocateStream();
    }
    if (NT_SUCCESS(status)) {
        meters_->Reset();
        completedSets_ = 0;
        setsSinceStart_ = 0;
        setsAtLastRecovery_ = 0;
        recoveredOnce_ = false;
        failuresInARow_ = 0;
        stopError_ = false;
        stopping_ = false;
        for (std::uint32_t b = KZ_BANK_CAPTURE_A; b <= KZ_BANK_OUTPUT_E; ++b) {
            banks_[b].UpdateRate();
        }
        directSteps_.Setup(block_);
        outputCarry_.Reset();  // the output converters were reset with the formats
        outputWriter_.Select(&block_.deviceOutputFormat);
        capture_->Reset();
        render_->Reset();
        ULONG frame = 0;
        status = ResetPipesAndReadFrame(&frame);
        if (NT_SUCCESS(status)) {
            firstStartFrame_ = KzStartFrame(frame, block_.startFrameOffset);
            builder_.SetNextStartFrame(firstStartFrame_);
            running_ = true;
            if (!SubmitAllSets()) {
                status = STATUS_UNSUCCESSFUL;
            } else {
                ULONG again = 0;
                block_.lower->GetCurrentFrameNumber(&again);
                timingReset_ = true;
                nextMeterSet_ = 50 / (block_.ppu == 0 ? 1 : block_.ppu);
            }
        }
    }
    if (usable) {
        LeaveDeviceUse();
    }
    if (!NT_SUCCESS(status)) {
        KeSetEvent(&stopSeen_, 0, FALSE);
        KeSetEvent(&allReturned_, 0, FALSE);
        running_ = false;
        RunStop(true);
    }
    starting_ = false;
    return status;
}

void KzUsbStreamEngine::RunStop(bool selectIdleSetting) {
    stopping_ = true;
    if (allocated_) {
        stoppingFrames_ = 0;
        // Completed sets keep being resubmitted until 67 ms of audio have passed; then the next
        // completion of each set sees the stream stopped.
        KeWaitForSingleObject(&stopSeen_, Executive, KernelMode, FALSE, nullptr);
        running_ = false;
        if (EnterDeviceUse()) {
            block_.isoIn->Abort();
            block_.isoOut->Abort();
            LeaveDeviceUse();
        } else if (block_.isoIn != nullptr) {
            // The device is closing: aborting is still how the bus gives the IRPs back.
            block_.isoIn->Abort();
            block_.isoOut->Abort();
        }
        KeWaitForSingleObject(&allReturned_, Executive, KernelMode, FALSE, nullptr);
        // A work item that found its set already finished by another may still be on its way
        // out; the sets stay until it is.
        KeWaitForSingleObject(&workItemsIdle_, Executive, KernelMode, FALSE, nullptr);
        FreeStream();
        meters_->Reset();
    }
    if (selectIdleSetting && !shuttingDown_ && block_.streamInterface != nullptr) {
        if (EnterDeviceUse()) {
            const NTSTATUS status =
                block_.streamInterface->SelectAlternate(static_cast<UCHAR>(caps_.streamAltSetting));
            LeaveDeviceUse();
            if (!NT_SUCCESS(status)) {
                KzStatisticsCount(KzStatSelectFailed);
                KzStatisticsStore(KzStatLastSelectResult, static_cast<std::uint32_t>(status));
            } else {
                KzStatisticsStore(KzStatAltSetting, 0);
            }
        }
    }
    stopError_ = false;
    stopping_ = false;
}

void KzUsbStreamEngine::Halt() {
    RunStop(false);
}

NTSTATUS KzUsbStreamEngine::Recover() {
    if (running_ || !allocated_) {
        return STATUS_SUCCESS;
    }
    if (!PipesPresent()) {
        KeSetEvent(&stopSeen_, 0, FALSE);
        KeSetEvent(&allReturned_, 0, FALSE);
        return STATUS_UNSUCCESSFUL;
    }
    builder_.pattern().Reset();
    setsAtLastRecovery_ = completedSets_.load();
    recoveredOnce_ = true;
    stopping_ = false;
    stopError_ = false;
    ULONG frame = 0;
    NTSTATUS status = ResetPipesAndReadFrame(&frame);
    if (NT_SUCCESS(status)) {
        builder_.SetNextStartFrame(KzStartFrame(frame, block_.startFrameOffset));
        running_ = true;
        if (!SubmitAllSets()) {
            status = STATUS_UNSUCCESSFUL;
        }
        timingReset_ = true;
    }
    ++recoveries_;
    if (!NT_SUCCESS(status)) {
        KeSetEvent(&stopSeen_, 0, FALSE);
        KeSetEvent(&allReturned_, 0, FALSE);
        running_ = false;
        return status;
    }
    return STATUS_SUCCESS;
}

void KzUsbStreamEngine::Submit(SetSlot* slot) {
    KzTransferSet& set = slot->set;
    set.ClearCompleted();
    const bool sendIn = set.InUrb()->UrbIsochronousTransfer.NumberOfPackets != 0;
    const bool sendOut = set.OutUrb()->UrbIsochronousTransfer.NumberOfPackets != 0;
    // Halves that are not sent count as completed before anything goes out, so the pair meets
    // whichever half completes last.
    if (!sendIn) {
        set.MarkCompleted(true);
    }
    if (!sendOut) {
        set.MarkCompleted(false);
    }
    if (sendIn) {
        ++pending_;
        IoReuseIrp(set.InIrp(), STATUS_SUCCESS);
        const NTSTATUS status = block_.lower->SubmitUrb(set.InIrp(), set.InUrb(),
                                                        &KzUsbStreamEngine::OnIrpComplete, slot);
        if (!NT_SUCCESS(status)) {
            KzStatisticsCount(KzStatIrpSendFailed);
            KzStatisticsStore(KzStatLastInIrpSendStatus, static_cast<std::uint32_t>(status));
        }
    }
    if (sendOut) {
        ++pending_;
        IoReuseIrp(set.OutIrp(), STATUS_SUCCESS);
        const NTSTATUS status = block_.lower->SubmitUrb(set.OutIrp(), set.OutUrb(),
                                                        &KzUsbStreamEngine::OnIrpComplete, slot);
        if (!NT_SUCCESS(status)) {
            KzStatisticsCount(KzStatIrpSendFailed);
            KzStatisticsStore(KzStatLastOutIrpSendStatus, static_cast<std::uint32_t>(status));
        }
    }
}

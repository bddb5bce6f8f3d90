// KzUsbStreamEngine: the commands that the pump thread runs (start, stop, halt, recover) and the
// allocation of the stream.
#include <cstring>

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/stream/usb_stream_engine.h"
#include "kernel/driver/usb/ports/hardware_meter_port.h"
#include "platform/kernel/kernel.h"
#include "platform/usb/usb_lower_device.h"
#include "platform/usb/usb_pipe.h"

// True only when both isochronous pipes exist and report open; the null checks come first, so
// IsOpen is never reached for a missing pipe.
bool KzUsbStreamEngine::PipesPresent() const {
    return block_.isoIn != nullptr && block_.isoOut != nullptr && block_.isoIn->IsOpen() &&
           block_.isoOut->IsOpen();
}

// Chooses the alternate setting for the block's word size and rate from the device caps and
// selects it, then builds the transfer sets and the packet pattern. A format with no setting, or
// no stream interface, fails before the device is touched; a refused selection is counted, its
// status kept in the statistics, and returned unchanged.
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
    const NTSTATUS built = completion_.BuildSets();
    if (!NT_SUCCESS(built)) {
        // FreeStream hands back the sets and clears allocated_, so the caller's RunStop finds
        // nothing allocated to wait for or free.
        FreeStream();
        return built;
    }
    if (!builder_.pattern().Setup(block_.formatIndex, block_.ppu, block_.OutFrameBytes())) {
        KzStatisticsCount(KzStatAllocationFailed);
        FreeStream();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The mode asked for through SetUrbMode is taken only here, so it reaches the block and the
    // builder at the next allocation, never in the middle of a stream.
    block_.urbMode = urbModeAsked_.load();
    builder_.SetMode(block_.urbMode);
    builder_.pattern().Reset();
    allocated_ = true;
    // allocated_ is already true here, so this failure reaches RunStart's failure path, whose
    // RunStop sees the allocation and frees the stream.
    if (pump_.ShuttingDown()) {
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

void KzUsbStreamEngine::FreeStream() {
    completion_.FreeSets();
    allocated_ = false;
}

// *frame is zeroed first, so callers see 0 on every failure. The pipes are reset In before Out and
// the bus frame read within one device-use hold; any failure there, or a frame number of 0,
// becomes STATUS_UNSUCCESSFUL, while an unusable device gives STATUS_DEVICE_REMOVED.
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

// Does nothing while the sets run or a stop error is held. Allocation comes first, then the
// meters, timing and rates are reset, and only then are the pipes reset and the first start frame
// taken; every failure ends in RunStop(true), which frees what was allocated and selects the idle
// setting.
NTSTATUS KzUsbStreamEngine::RunStart() {
    if (completion_.IsRunning() || completion_.StopError()) {
        return STATUS_SUCCESS;
    }
    starting_ = true;
    NTSTATUS status = STATUS_SUCCESS;
    // Kept so LeaveDeviceUse below pairs only with an enter that succeeded.
    const bool usable = EnterDeviceUse();
    if (!usable) {
        status = STATUS_DEVICE_REMOVED;
    } else if (!PipesPresent()) {
        status = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status)) {
        SetupFormats();
        status = AllocateStream();
    }
    if (NT_SUCCESS(status)) {
        banks_.ResetMeters();
        completion_.BeginRun();
        pump_.ResetBackOff();
        banks_.UpdateRates();
        processor_.PrepareRun();
        ULONG frame = 0;
        status = ResetPipesAndReadFrame(&frame);
        if (NT_SUCCESS(status)) {
            firstStartFrame_ = KzStartFrame(frame, block_.startFrameOffset);
            builder_.SetNextStartFrame(firstStartFrame_);
            // Everything the completion path reads is in place before the first set goes out.
            banks_.ScheduleFirstMeterUpdate(block_.ppu);
            completion_.RequestTimingReset();
            completion_.SetRunning(true);
            if (!completion_.SubmitAll()) {
                status = STATUS_UNSUCCESSFUL;
            } else {
                ULONG again = 0;
                block_.lower->GetCurrentFrameNumber(&again);
            }
        }
    }
    if (usable) {
        LeaveDeviceUse();
    }
    if (!NT_SUCCESS(status)) {
        completion_.SignalNothingInFlight();
        completion_.SetRunning(false);
        RunStop(true);
    }
    starting_ = false;
    return status;
}

// Waits until the stop is seen, aborts both pipes, and frees the sets only after every IRP is
// back, so no set is freed while the bus still holds it. The caps' idle alternate setting is
// selected only with selectIdleSetting and outside shutdown (Halt skips it); EndStopping runs on
// every path.
void KzUsbStreamEngine::RunStop(bool selectIdleSetting) {
    completion_.BeginStopping(allocated_);
    if (allocated_) {
        // Completed sets keep being resubmitted until 67 ms of audio have passed; then the next
        // completion of each set sees the stream stopped.
        completion_.WaitUntilStopSeen();
        if (EnterDeviceUse()) {
            block_.isoIn->Abort();
            block_.isoOut->Abort();
            LeaveDeviceUse();
        } else if (block_.isoIn != nullptr) {
            // The device is closing: aborting is still how the bus gives the IRPs back.
            block_.isoIn->Abort();
            block_.isoOut->Abort();
        }
        completion_.WaitUntilAllReturned();
        FreeStream();
        if (meter_ != nullptr) {
            meter_->ResetLevels();
        }
        banks_.ResetMeters();
    }
    if (selectIdleSetting && !pump_.ShuttingDown() && block_.streamInterface != nullptr) {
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
    completion_.EndStopping();
}

// Restarts allocated sets that have stopped running, without allocating again: the pattern, set
// count, meter schedule, stopping mark and stop error are reset, then the pipes reset and the sets
// resubmitted from a new start frame as in RunStart. On failure the sets stay allocated and
// nothing is stopped here.
NTSTATUS KzUsbStreamEngine::Recover() {
    if (completion_.IsRunning() || !allocated_) {
        return STATUS_SUCCESS;
    }
    if (!PipesPresent()) {
        completion_.SignalNothingInFlight();
        return STATUS_UNSUCCESSFUL;
    }
    builder_.pattern().Reset();
    // The count of completed sets starts again, and with it the meters' schedule, which is
    // kept in completed sets.
    completion_.ResetCompletedSets();
    banks_.ScheduleFirstMeterUpdate(block_.ppu);
    pump_.NoteRecoveryAttempt(completion_.CompletedSets());
    completion_.ClearStopping();
    completion_.ClearStopError();
    ULONG frame = 0;
    NTSTATUS status = ResetPipesAndReadFrame(&frame);
    if (NT_SUCCESS(status)) {
        builder_.SetNextStartFrame(KzStartFrame(frame, block_.startFrameOffset));
        completion_.RequestTimingReset();
        completion_.SetRunning(true);
        if (!completion_.SubmitAll()) {
            status = STATUS_UNSUCCESSFUL;
        }
    }
    if (!NT_SUCCESS(status)) {
        completion_.SignalNothingInFlight();
        completion_.SetRunning(false);
        return status;
    }
    return STATUS_SUCCESS;
}

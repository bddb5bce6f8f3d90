// The KSSTATE machine of KzStreamPin and the pin's streaming reference.
//
// The reference is taken on leaving KSSTATE_STOP (ToAcquire) and given back
// when the pin falls back from PAUSE or RUN to ACQUIRE; PAUSE or RUN from such
// an ACQUIRE takes it again through ToAcquire. STOP, close and the device's
// removal give back only a reference the pin holds, so any order of STOP,
// ACQUIRE, PAUSE and RUN leaves the device's count of users balanced. A
// transition that fails leaves the state it started from.
#include "kernel/driver/driver/kz_streaming_globals.h"
#include "kernel/driver/pins/kz_audio_pin_records.h"
#include "kernel/driver/pins/kz_stream_pin.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "platform/io/process.h"

NTSTATUS KzStreamPin::JoinStreaming(ULONG wordSize, ULONG rate) {
    if (streamingHeld_) {
        return STATUS_SUCCESS;
    }
    if (device_ == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const NTSTATUS status = device_->StartStreaming(wordSize, rate);
    if (NT_SUCCESS(status)) {
        streamingHeld_ = true;
        ++g_KzAudioPins.streamingPins;
    }
    return status;
}

void KzStreamPin::LeaveStreaming() {
    if (!streamingHeld_) {
        return;
    }
    streamingHeld_ = false;
    --g_KzAudioPins.streamingPins;
    if (device_ != nullptr) {
        device_->StopStreaming(true);
    }
}

NTSTATUS KzStreamPin::ToAcquire() {
    if (fifo_ == nullptr || !fifo_->HasBuffer()) {
        return STATUS_UNSUCCESSFUL;
    }
    CancelQueuedSrbs();
    ResumePump();
    fifo_->SetRunning(false);
    fifo_->SetFormat(format_.wBitsPerSample, format_.nSamplesPerSec);

    // On Windows 6.0 and later a pin joins a stream that another user holds
    // in that stream's format (its own data is converted); otherwise it asks
    // for its own.
    ULONG wordSize = format_.wBitsPerSample;
    ULONG rate = format_.nSamplesPerSec;
    if (g_KzStreaming.formatUsers > 0 && IoIsWdmVersionAvailable(6, 0)) {
        wordSize = g_KzStreaming.currentWordSize;
        rate = g_KzStreaming.currentSampleRate;
    }
    OnJoiningStream();
    const NTSTATUS status = JoinStreaming(wordSize, rate);
    if (!NT_SUCCESS(status)) {
        return status < 0 ? STATUS_IO_DEVICE_ERROR : status;
    }
    OnJoinedStream();
    return status;
}

void KzStreamPin::ToStop(KSSTATE previous) {
    (void)previous;
    StoreState(KSSTATE_STOP);  // from now on no data SRB is queued
    LeaveStreaming();
    bytesQueued_ = 0;
    if (fifo_ != nullptr) {
        fifo_->MarkStopping();
        fifo_->SetRunning(false);
    }
    CancelQueuedSrbs();
    WaitPumpIdle();
    // The pump may have handed the FIFO one more SRB before it saw the stop.
    CancelQueuedSrbs();
    if (fifo_ != nullptr) {
        fifo_->Reset();
    }
}

void KzStreamPin::SetState(PHW_STREAM_REQUEST_BLOCK srb) {
    if (removed_) {
        CompleteSrb(srb, STATUS_CANCELLED);
        return;
    }
    const KSSTATE previous = state_;
    const ULONG requested = srb->CommandData.StreamState;
    NTSTATUS status = STATUS_SUCCESS;
    switch (requested) {
        case KSSTATE_STOP:
            if (previous != KSSTATE_STOP) {
                ToStop(previous);
            }
            break;
        case KSSTATE_ACQUIRE:
            if (previous == KSSTATE_STOP) {
                status = ToAcquire();
            } else if (previous == KSSTATE_PAUSE || previous == KSSTATE_RUN) {
                // Falling back from streaming ends this pin's use of the device's stream.
                StoreState(KSSTATE_ACQUIRE);
                if (fifo_ != nullptr) {
                    fifo_->SetRunning(false);
                }
                LeaveStreaming();
            }
            if (NT_SUCCESS(status)) {
                StoreState(KSSTATE_ACQUIRE);
            }
            break;
        case KSSTATE_PAUSE:
            // From STOP, or from an ACQUIRE that gave the stream back, the pin joins it again;
            // otherwise the FIFO halts. In pause the worker streams, so it is woken.
            if (previous == KSSTATE_STOP || !streamingHeld_) {
                status = ToAcquire();
            } else if (fifo_ != nullptr) {
                fifo_->SetRunning(false);
            }
            if (NT_SUCCESS(status)) {
                StoreState(KSSTATE_PAUSE);
                ResumePump();
            }
            break;
        case KSSTATE_RUN:
            if (previous == KSSTATE_STOP || !streamingHeld_) {
                status = ToAcquire();
            }
            if (NT_SUCCESS(status)) {
                StoreState(KSSTATE_RUN);
                if (fifo_ != nullptr) {
                    fifo_->SetRunning(true);
                }
                ResumePump();
            }
            break;
        default:
            break;  // not a state: nothing changes
    }
    CompleteSrb(srb, status);
}

void KzStreamPin::DeviceStop() {
    controlMutex_.Wait();
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    removed_ = true;
    KeReleaseSpinLock(&lock_, irql);
    if (Streaming()) {
        StoreState(KSSTATE_ACQUIRE);
        if (fifo_ != nullptr) {
            fifo_->SetRunning(false);
            fifo_->MarkStopping();
        }
        OnStreamStop();
        WaitPumpIdle();
    }
    LeaveStreaming();
    if (state_ == KSSTATE_ACQUIRE) {
        StoreState(KSSTATE_STOP);
    }
    CancelQueuedSrbs();
    controlMutex_.Release();
}

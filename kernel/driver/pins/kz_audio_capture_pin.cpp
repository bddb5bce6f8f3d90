// The audio capture pin: its pump fills read SRBs from the capture FIFO,
// which the capture sink feeds with the device's input in the pin's format.
#include <algorithm>

#include "kernel/driver/fifo/kz_audio_taps.h"
#include "kernel/driver/pins/kz_audio_pins.h"

NTSTATUS KzAudioCapturePin::OnOpen() {
    return STATUS_SUCCESS;
}

void KzAudioCapturePin::OnJoinedStream() {
    // Device input arrives at the stream's rate; the sink converts it to the
    // pin's rate when they differ.
    KzDriverCaptureSink()->Configure(format_.wBitsPerSample, format_.nSamplesPerSec,
                                     DeviceStreamRate());
}

void KzAudioCapturePin::GetProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    const KSPROPERTY* property = RequestOf(srb);
    NTSTATUS status = STATUS_NOT_IMPLEMENTED;
    if (property == nullptr) {
        status = STATUS_INVALID_PARAMETER;
    } else if (property->Set == KSPROPSETID_Audio && property->Id == KSPROPERTY_AUDIO_POSITION) {
        const KzAudioFifo* fifo = fifo_;
        status = AnswerPosition(srb, fifo != nullptr ? fifo->BytesRead() : 0,
                                fifo != nullptr ? fifo->BytesWritten() : 0);
    }
    CompleteSrb(srb, status);
}

void KzAudioCapturePin::OnCancel(PHW_STREAM_REQUEST_BLOCK srb) {
    // The SRB being filled: the read loop stops at the next piece and the
    // SRB completes with what was read.
    if (srb != nullptr && srb == currentSrb_ && fifo_ != nullptr) {
        cancelRead_ = true;
        fifo_->WakePin();
    }
}

ULONG KzAudioCapturePin::ReadFifo(void* buffer, ULONG bytes) {
    if (fifo_ == nullptr || buffer == nullptr) {
        return 0;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    const ULONG frameBytes = fifo_->FrameBytes();
    const ULONG wanted = bytes - bytes % frameBytes;  // whole frames only
    const auto chunk = static_cast<ULONG>(fifo_->ChunkSize());
    ULONG done = 0;
    while (done < wanted && Streaming() && !Removed()) {
        const ULONG piece = std::min(chunk, wanted - done);
        if (!fifo_->PinRead(out + done, piece)) {
            break;
        }
        done += piece;
        if (Removed() || cancelRead_) {
            break;
        }
    }
    // Only the bytes really read count.
    return done;
}

void KzAudioCapturePin::Pump() {
    while (Streaming() && ThreadRunning()) {
        PHW_STREAM_REQUEST_BLOCK srb = DequeueSrb();
        if (srb == nullptr) {
            continue;
        }
        currentSrb_ = srb;
        cancelRead_ = false;
        ClearSrbDone();
        KSSTREAM_HEADER* header = FirstHeader(srb);
        if (!Streaming()) {
            currentSrb_ = nullptr;
            CompleteCancelled(srb);
            SignalSrbDone();
            return;
        }
        ULONG used = ReadFifo(header->Data, header->FrameExtent);
        NTSTATUS status = STATUS_SUCCESS;
        if (Removed()) {
            used = 0;
            status = STATUS_CANCELLED;
        } else if (cancelRead_.exchange(false)) {
            status = STATUS_CANCELLED;  // with what was read before the cancel
        }
        if (Streaming()) {
            bytesDelivered_ += used;
        }
        header->DataUsed = used;
        srb->ActualBytesTransferred = used;
        currentSrb_ = nullptr;
        CompleteSrb(srb, status);
        SignalSrbDone();
    }
}

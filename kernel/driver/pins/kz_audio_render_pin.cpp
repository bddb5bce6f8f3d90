// The audio render pin: its pump converts each write SRB's data to the
// stream's rate when needed and writes it to the render FIFO, where it waits
// until the render source has handed all of it to the device.
#include <algorithm>
#include <cstring>

#include "kernel/driver/driver/kz_streaming_globals.h"
#include "kernel/driver/fifo/kz_audio_taps.h"
#include "kernel/driver/fifo/kz_fpu_guard.h"
#include "kernel/driver/pins/kz_audio_pins.h"
#include "platform/io/process.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kConversionTag = KzPoolTag("KzRc");
constexpr ULONG kMaxFrameBytes = 6;

}  // namespace

KzAudioRenderPin::~KzAudioRenderPin() {
    StopThread();  // the pump uses the converter
    delete converter_;
    if (conversion_ != nullptr) {
        ExFreePoolWithTag(conversion_, kConversionTag);
    }
}

NTSTATUS KzAudioRenderPin::Init() {
    windows6OrLater_ = IoIsWdmVersionAvailable(6, 0) != FALSE;
    if (converter_ == nullptr) {
        converter_ = new (NonPagedPool) KzSampleRateConverter();
    }
    if (conversion_ == nullptr) {
        conversion_ = static_cast<std::uint8_t*>(ExAllocatePoolWithTag(
            NonPagedPool, KZ_RENDER_CONVERSION_FRAMES * kMaxFrameBytes, kConversionTag));
    }
    if (converter_ == nullptr || conversion_ == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return KzAudioPin::Init();
}

float KzAudioRenderPin::OutputRateNow() const {
    const KzDeviceCaps& caps = Caps();
    if (windows6OrLater_ && !caps.rate39062 && !caps.only48k) {
        // The stream another user holds, else the pin's own rate.
        if (HoldsStreamingReference() || g_KzStreaming.formatUsers > 0) {
            return DeviceStreamRate();
        }
        return static_cast<float>(format_.nSamplesPerSec);
    }
    return caps.only48k ? 48000.0f : 39062.5f;
}

NTSTATUS KzAudioRenderPin::ConfigureConverter(float outRate) {
    const KzDeviceCaps& caps = Caps();
    converting_ = windows6OrLater_ || caps.rate39062 || caps.only48k;
    if (!converting_) {
        return STATUS_SUCCESS;
    }
    KzFpuGuard guard;
    (void)guard;
    const std::uint32_t bits = format_.wBitsPerSample;
    const KzEngineFormat in{static_cast<float>(format_.nSamplesPerSec),
                            2,
                            bits,
                            format_.nBlockAlign,
                            KZ_LAYOUT_ALL,
                            KZ_SAMPLE_PCM,
                            0};
    const KzEngineFormat out{outRate, 2, bits, bits / 8 * 2, KZ_LAYOUT_ALL, KZ_SAMPLE_PCM, 0};
    if (!converter_->Init(&in, &out)) {
        converting_ = false;
        // The open format passed its check already, so a pair the converter accepts failed
        // for want of memory for the filter design: the caller's format was not at fault.
        return KzSampleRateConverter::Accepts(&in, &out) ? STATUS_INSUFFICIENT_RESOURCES
                                                         : STATUS_INVALID_PARAMETER;
    }
    converter_->Reset();
    convertedRate_ = outRate;
    return STATUS_SUCCESS;
}

NTSTATUS KzAudioRenderPin::OnOpen() {
    return ConfigureConverter(OutputRateNow());
}

void KzAudioRenderPin::OnJoinedStream() {
    // The stream's rate is known for sure now: convert to it.
    const float rate = OutputRateNow();
    if (converting_ && rate != convertedRate_) {
        ConfigureConverter(rate);
    } else if (converting_) {
        converter_->Reset();
    }
    KzDriverRenderSource()->Configure(format_.wBitsPerSample);
}

void KzAudioRenderPin::OpenMasterClock(PHW_STREAM_REQUEST_BLOCK srb) {
    masterClock_ = srb->CommandData.MasterClockHandle;
    CompleteSrb(srb, STATUS_SUCCESS);
}

void KzAudioRenderPin::CloseMasterClock(PHW_STREAM_REQUEST_BLOCK srb) {
    masterClock_ = nullptr;
    CompleteSrb(srb, STATUS_SUCCESS);
}

void KzAudioRenderPin::GetProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    const KSPROPERTY* property = RequestOf(srb);
    NTSTATUS status = STATUS_SUCCESS;  // sets the pin does not know: success, no data
    if (property == nullptr) {
        status = STATUS_INVALID_PARAMETER;
    } else if (property->Set == KSPROPSETID_Audio) {
        status =
            property->Id == KSPROPERTY_AUDIO_POSITION
                ? AnswerPosition(srb, fifo_ != nullptr ? fifo_->BytesCompleted() : 0, bytesQueued_)
                : STATUS_NOT_IMPLEMENTED;
    } else if (property->Set == KSPROPSETID_Pin) {
        status = STATUS_NOT_IMPLEMENTED;
    }
    CompleteSrb(srb, status);
}

bool KzAudioRenderPin::WriteConverted(PHW_STREAM_REQUEST_BLOCK srb, const std::uint8_t* data,
                                      ULONG frames) {
    KzFpuGuard guard;
    (void)guard;
    const ULONG inBytes = format_.nBlockAlign;
    const ULONG outBytes = format_.wBitsPerSample / 8 * 2;
    // Input frames per slice whose output surely fits the conversion buffer.
    const double ratio = static_cast<double>(converter_->outputRate()) / converter_->inputRate();
    ULONG slice =
        static_cast<ULONG>((KZ_RENDER_CONVERSION_FRAMES - 8) / (ratio > 1.0 ? ratio : 1.0));
    slice = std::clamp<ULONG>(slice, 1, KZ_RENDER_CONVERSION_FRAMES - 8);
    std::uint64_t written = 0;
    while (frames != 0) {
        const ULONG take = std::min(frames, slice);
        std::uint32_t produced = 0;
        if (!converter_->ProcessInterleaved(data, take, conversion_, KZ_RENDER_CONVERSION_FRAMES,
                                            &produced)) {
            break;  // refused: the rest of this SRB is not played
        }
        const std::uint64_t bytes = static_cast<std::uint64_t>(produced) * outBytes;
        if (bytes != 0 && !fifo_->PinWriteBytes(conversion_, bytes)) {
            fifo_->CompleteRenderSrb(srb);  // the stream stopped: counts as consumed
            return false;
        }
        written += bytes;
        data += static_cast<std::size_t>(take) * inBytes;
        frames -= take;
    }
    FirstHeader(srb)->DataUsed = static_cast<ULONG>(written);
    if (fifo_->Stopping()) {
        fifo_->CompleteRenderSrb(srb);
        return false;
    }
    fifo_->AppendPending(srb);
    return true;
}

void KzAudioRenderPin::Pump() {
    while (Streaming() && ThreadRunning()) {
        PHW_STREAM_REQUEST_BLOCK srb = DequeueSrb();
        if (srb == nullptr) {
            continue;
        }
        ClearSrbDone();
        KSSTREAM_HEADER* header = FirstHeader(srb);
        if (!Streaming()) {
            if (srb->Irp != nullptr) {
                srb->Irp->IoStatus.Information = 0;
            }
            CompleteCancelled(srb);
            SignalSrbDone();
            return;
        }
        // WriteData keeps a write's DataUsed inside its buffer, but a read sent to this pin
        // comes through ReadData, which checks no DataUsed: only bytes inside the buffer play.
        const ULONG used = std::min(header->DataUsed, header->FrameExtent);
        bytesQueued_ += used;
        if (KzSrbExtension* ext = KzSrbExt(srb)) {
            ext->unconvertedBytes = used;
        }
        const auto* data = static_cast<const std::uint8_t*>(header->Data);
        // Whole frames only (the block align was checked at open: never 0).
        const ULONG frames = used / format_.nBlockAlign;
        if (converting_) {
            WriteConverted(srb, data, frames);
        } else {
            const ULONG bytes = frames * format_.nBlockAlign;
            header->DataUsed = bytes;
            fifo_->PinWrite(data, bytes, srb);
        }
        SignalSrbDone();
    }
}

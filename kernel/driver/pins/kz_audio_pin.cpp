// What the audio capture and render pins share: stream information, the
// FIFO, the clock, open and close, and the property requests they refuse.
#include <cstring>

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/driver/kz_streaming_globals.h"
#include "kernel/driver/fifo/kz_audio_fifo.h"
#include "kernel/driver/fifo/kz_audio_taps.h"
#include "kernel/driver/pins/kz_audio_pin_records.h"
#include "kernel/driver/pins/kz_audio_pin_templates.h"
#include "kernel/driver/pins/kz_audio_pins.h"
#include "kernel/driver/pins/kz_midi_pins.h"
#include "kernel/driver/pins/kz_pin_clock.h"
#include "kernel/driver/pins/kz_pin_formats.h"
#include "kernel/driver/usb/kz_usb_device.h"

// Shared by all audio pins. Open writes the format records and raises openAudioStreams; Close
// lowers the count.
KzAudioPinRecords g_KzAudioPins;

namespace {

// The record always has two channels and bits / 8 * 2 bytes per frame. For example, 24 bits at
// 48000 Hz gives {48000.0, 2, 24, 6, ...}.
KzEngineFormat PinRecord(const WAVEFORMATEX& wave) {
    const std::uint32_t bits = wave.wBitsPerSample;
    return KzEngineFormat{static_cast<float>(wave.nSamplesPerSec),
                          2,
                          bits,
                          bits / 8 * 2,
                          KZ_LAYOUT_ALL,
                          KZ_SAMPLE_PCM,
                          0};
}

// 6 for 16 bits, 4 otherwise, plus 1 at 44100 Hz.
std::uint32_t FormatCode(const WAVEFORMATEX& wave) {
    // For example, 16 bits at 44100 Hz gives 7, and 24 bits at 48000 Hz gives 4.
    return (wave.wBitsPerSample == 16 ? 6u : 4u) + (wave.nSamplesPerSec == 44100 ? 1u : 0u);
}

}  // namespace

KzAudioPin::KzAudioPin(bool capture) : capture_(capture) {
    range_ = kKzPcmRange;
    // formats_[0] points into this pin's own range_, so the maximum rate that Init writes into
    // range_ is the one the stream info reports.
    formats_[0] = &range_.DataRange;
}

KzAudioPin::~KzAudioPin() {
    StopThread();
}

NTSTATUS KzAudioPin::Init() {
    openCount_ = 0;
    range_ = kKzPcmRange;
    // The template's maximum frequency is replaced by the device's maximum rate on every Init.
    range_.MaximumSampleFrequency = Caps().maxSampleRate;
    FillStreamInfo(capture_ ? kKzCaptureTemplate : kKzRenderTemplate,
                   CLOCK_SUPPORT_CAN_RETURN_STREAM_TIME, true);
    streamInfo_.StreamFormatsArray = formats_;
    // Without its worker the pin could queue data it never serves.
    return StartThread() ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void KzAudioPin::BindDevice(KzUsbDevice* device) {
    // The FIFO is chosen even when device is null; only the tap hookup below needs the engine.
    device_ = device;
    // The streaming engine's start gave the FIFO its buffer; a FIFO without one makes every
    // open fail with STATUS_UNSUCCESSFUL.
    fifo_ = capture_ ? &KzCaptureFifo() : &KzRenderFifo();
    // The streaming engine meets this pin's FIFO through the pin's tap.
    KzStreamEnginePort* engine = device != nullptr ? device->StreamEngine() : nullptr;
    if (engine != nullptr) {
        if (capture_) {
            engine->SetCaptureTap(KzDriverCaptureSink());
        } else {
            engine->SetRenderTap(KzDriverRenderSource());
        }
    }
}

// Priority order: the fixed 39062.5 Hz capability, then the 48 kHz-only capability, then the
// engine's current rate, then the driver-wide current rate as a fallback.
float KzAudioPin::DeviceStreamRate() const {
    const KzDeviceCaps& caps = Caps();
    if (caps.rate39062) {
        return 39062.5f;
    }
    if (caps.only48k) {
        return 48000.0f;
    }
    if (device_ != nullptr && device_->StreamEngine() != nullptr) {
        return static_cast<float>(device_->StreamEngine()->CurrentRate());
    }
    return static_cast<float>(g_KzStreaming.currentSampleRate);
}

void KzAudioPin::ClockFunction(PHW_TIME_CONTEXT timeContext) {
    KzAnswerPinClock(timeContext, streamObject_);
}

NTSTATUS KzAudioPin::Open(PHW_STREAM_REQUEST_BLOCK srb) {
    // A removed device is refused before the mutex is taken.
    if (Removed()) {
        return STATUS_CANCELLED;
    }
    controlMutex_.Wait();
    // Which formats pass can depend on whether this pin holds a streaming reference now.
    const KzFormatContext context = KzCurrentFormatContext(Caps(), HoldsStreamingReference());
    const WAVEFORMATEX* wave = KzCheckOpenFormat(srb->CommandData.OpenFormat, context);
    NTSTATUS status = STATUS_SUCCESS;
    if (wave == nullptr) {
        status = STATUS_INVALID_PARAMETER;
    } else if (fifo_ == nullptr || !fifo_->HasBuffer()) {
        status = STATUS_UNSUCCESSFUL;
    } else {
        const WAVEFORMATEX previous = format_;
        std::memcpy(&format_, wave, sizeof(WAVEFORMATEX));
        status = OnOpen();
        if (!NT_SUCCESS(status)) {
            format_ = previous;  // nothing changes on failure
        }
    }
    // Counters and records change only on success. bytesDelivered_ restarts at zero for each open.
    if (NT_SUCCESS(status)) {
        bytesDelivered_ = 0;
        if (capture_) {
            g_KzAudioPins.captureFormat = PinRecord(format_);
            g_KzStreaming.audioCaptureRunning = true;
            KzStatisticsCount(KzStatCapturePinsOpen);
            KzStatisticsStore(KzStatCaptureFormatCode, FormatCode(format_));
        } else {
            bytesQueued_ = 0;
            // Only the render record: the capture pin keeps its own format.
            g_KzAudioPins.renderFormat = PinRecord(format_);
            g_KzStreaming.audioRenderRunning = true;
            KzStatisticsCount(KzStatRenderPinsOpen);
            KzStatisticsStore(KzStatRenderFormatCode, FormatCode(format_));
        }
        // The global and per-pin counts rise together.
        ++g_KzAudioPins.openAudioStreams;
        ++openCount_;
    }
    controlMutex_.Release();
    return status;
}

// Close clears the running flag and answers success even when the pin was never opened.
NTSTATUS KzAudioPin::Close(PHW_STREAM_REQUEST_BLOCK srb) {
    controlMutex_.Wait();
    if (capture_) {
        g_KzStreaming.audioCaptureRunning = false;
    } else {
        g_KzStreaming.audioRenderRunning = false;
    }
    // Statistics are undone only for a pin that was opened, so they match the increments in Open.
    if (openCount_ > 0) {
        KzStatisticsDecrement(capture_ ? KzStatCapturePinsOpen : KzStatRenderPinsOpen);
        KzStatisticsStore(capture_ ? KzStatCaptureFormatCode : KzStatRenderFormatCode, 0);
    }
    // A streaming pin drops to acquire and stops its FIFO first, so that the ToStop below runs
    // from acquire.
    if (Streaming()) {
        StoreState(KSSTATE_ACQUIRE);
        if (fifo_ != nullptr) {
            fifo_->SetRunning(false);
        }
    }
    if (state_ == KSSTATE_ACQUIRE) {
        ToStop(KSSTATE_ACQUIRE);
    }
    LeaveStreaming();  // (ToStop gave it back; nothing is held any more)
    // Queued SRBs are cancelled only after the pin has left streaming.
    CancelQueuedSrbs();
    masterClock_ = nullptr;
    // Decrementing only when openCount_ is positive keeps a repeated Close from lowering the
    // global count twice.
    if (openCount_ > 0) {
        --openCount_;
        --g_KzAudioPins.openAudioStreams;
    }
    if (srb != nullptr) {
        srb->Status = STATUS_SUCCESS;
    }
    controlMutex_.Release();
    return STATUS_SUCCESS;
}

// Answers null when there is no descriptor or property, or the input is smaller than a KSPROPERTY;
// callers then complete with STATUS_INVALID_PARAMETER.
const KSPROPERTY* KzAudioPin::RequestOf(PHW_STREAM_REQUEST_BLOCK srb) {
    const PSTREAM_PROPERTY_DESCRIPTOR info = srb->CommandData.PropertyInfo;
    if (info == nullptr || info->Property == nullptr ||
        info->PropertyInputSize < sizeof(KSPROPERTY)) {
        return nullptr;
    }
    return static_cast<const KSPROPERTY*>(info->Property);
}

NTSTATUS KzAudioPin::AnswerPosition(PHW_STREAM_REQUEST_BLOCK srb, ULONGLONG play, ULONGLONG write) {
    const PSTREAM_PROPERTY_DESCRIPTOR info = srb->CommandData.PropertyInfo;
    // This reads info without a null check; callers reach it only after RequestOf returned
    // non-null.
    if (info->PropertyInfo == nullptr || info->PropertyOutputSize < sizeof(KSAUDIO_POSITION)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    KSAUDIO_POSITION position{play, write};
    std::memcpy(info->PropertyInfo, &position, sizeof(position));
    srb->ActualBytesTransferred = sizeof(position);
    return STATUS_SUCCESS;
}

void KzAudioPin::SetProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    const KSPROPERTY* property = RequestOf(srb);
    if (property == nullptr) {
        CompleteSrb(srb, STATUS_INVALID_PARAMETER);
        return;
    }
    const GUID& set = property->Set;
    // These four sets are refused; a property in any other set completes with success without any
    // change.
    const bool refused = set == KSPROPSETID_Connection || set == KSPROPSETID_General ||
                         set == KSPROPSETID_Pin || set == KSPROPSETID_Clock;
    CompleteSrb(srb, refused ? STATUS_NOT_IMPLEMENTED : STATUS_SUCCESS);
}

// --- bridge pins ------------------------------------------------------------------------

NTSTATUS KzAudioBridgeInPin::Init() {
    // Bridge pins get no clock support flags and start no worker thread.
    FillStreamInfo(kKzBridgeInTemplate, 0, false);
    return STATUS_SUCCESS;
}

NTSTATUS KzAudioBridgeOutPin::Init() {
    FillStreamInfo(kKzBridgeOutTemplate, 0, false);
    return STATUS_SUCCESS;
}

// --- the adapter's factory -----------------------------------------------------------------

KzAdapterPin* KzCreatePin(KzPinKind kind, KzAdapter* adapter) {
    (void)adapter;
    // Every kind other than the four audio pins goes to the MIDI factory; the adapter argument is
    // not used.
    switch (kind) {
        case KzPinKind::AudioCapture:
            return new (NonPagedPool) KzAudioCapturePin();
        case KzPinKind::AudioRender:
            return new (NonPagedPool) KzAudioRenderPin();
        case KzPinKind::AudioBridgeIn:
            return new (NonPagedPool) KzAudioBridgeInPin();
        case KzPinKind::AudioBridgeOut:
            return new (NonPagedPool) KzAudioBridgeOutPin();
        default:
            return KzCreateMidiPin(kind);
    }
}

/*
 * Wraps one stream-class pin for the runner's jobs. Open builds a stereo PCM format and opens the
 * stream, Run steps it up to RUN, and Submit and WaitOldest keep a FIFO of data requests whose
 * buffers and headers live in heap-held KzPinRequest objects. Completed request handles are parked
 * in completed_ and released only after a later request completes or the stream has closed. Close
 * runs stop, drain, close and release in that order. Run and Stop return
 * STATUS_INVALID_DEVICE_STATE, and Submit returns false, while no stream is open.
 */
#include "tools/kzrun/pin_client.h"

// Block align is the bytes of one stereo frame: at 24 bits it is 3 * 2 = 6, so 48000 Hz gives
// 288000 bytes a second. SampleSize repeats the block align.
KSDATAFORMAT_WAVEFORMATEX KzPcmPinFormat(std::uint32_t rate, std::uint32_t bits) {
    KSDATAFORMAT_WAVEFORMATEX f{};
    f.DataFormat.FormatSize = KZ_KSDATAFORMAT_WAVEFORMATEX_BYTES;
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    f.WaveFormatEx.wFormatTag = WAVE_FORMAT_PCM;
    f.WaveFormatEx.nChannels = 2;
    f.WaveFormatEx.nSamplesPerSec = rate;
    f.WaveFormatEx.wBitsPerSample = static_cast<USHORT>(bits);
    f.WaveFormatEx.nBlockAlign = static_cast<USHORT>(bits / 8 * 2);
    f.WaveFormatEx.nAvgBytesPerSec = rate * f.WaveFormatEx.nBlockAlign;
    f.DataFormat.SampleSize = f.WaveFormatEx.nBlockAlign;
    return f;
}

KzPinClient::KzPinClient(PDEVICE_OBJECT functionalDevice, ULONG streamNumber)
    : fdo_(functionalDevice), streamNumber_(streamNumber) {}

KzPinClient::~KzPinClient() {
    Close();
}

NTSTATUS KzPinClient::Open(std::uint32_t rate, std::uint32_t bits) {
    // A pin opens once; Close must come before another Open.
    if (stream_ != nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    const KSDATAFORMAT_WAVEFORMATEX format = KzPcmPinFormat(rate, bits);
    KzKsStream* stream = nullptr;
    const NTSTATUS status = KzKsOpenStream(fdo_, streamNumber_, &format.DataFormat, &stream);
    // stream_ is set only on success, so after a failed open the client stays closed and Close
    // does nothing.
    if (NT_SUCCESS(status)) {
        stream_ = stream;
    }
    return status;
}

NTSTATUS KzPinClient::Run() {
    if (stream_ == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // The states are set in order, and the first refusal is returned. The pin is left at the last
    // state it accepted.
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        const NTSTATUS status = KzKsSetState(stream_, state);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS KzPinClient::Stop() {
    return stream_ != nullptr ? KzKsSetState(stream_, KSSTATE_STOP) : STATUS_INVALID_DEVICE_STATE;
}

void KzPinClient::DrainInFlight() {
    // A stopped pin completes what it holds; a request that still does not
    // complete is cancelled as an application would.
    for (auto& request : inFlight_) {
        // Each request gets up to 5 s. On a time-out it is cancelled and waited on once more.
        // Whatever that second wait returns, the handle moves to completed_.
        if (KzKsWaitData(request->request, 5000) == STATUS_TIMEOUT) {
            KzKsCancelData(request->request);
            KzKsWaitData(request->request, 5000);
        }
        completed_.push_back(request->request);
    }
    inFlight_.clear();
}

void KzPinClient::ReleaseCompleted() {
    for (KzKsDataRequest* request : completed_) {
        KzKsReleaseData(request);  // one that never completed is left to the driver
    }
    completed_.clear();
}

NTSTATUS KzPinClient::Close() {
    if (stream_ == nullptr) {
        return STATUS_SUCCESS;
    }
    // Stopping first lets the pin complete what it holds, which the drain's waits rely on.
    Stop();
    DrainInFlight();
    const NTSTATUS status = KzKsCloseStream(stream_);
    stream_ = nullptr;
    ReleaseCompleted();
    return status;
}

bool KzPinClient::Submit(bool write, std::vector<std::uint8_t> bytes) {
    if (stream_ == nullptr) {
        return false;
    }
    auto request = std::make_unique<KzPinRequest>();
    request->data = std::move(bytes);
    request->header.Size = sizeof(request->header);
    // The header points into `data`. The request is heap-owned and its vector is never resized, so
    // the pointer stays valid while the request lives, even when the unique_ptr moves into the
    // deque.
    request->header.Data = request->data.data();
    request->header.FrameExtent = static_cast<ULONG>(request->data.size());
    // A read starts with nothing used; the pin reports what it filled.
    request->header.DataUsed = write ? static_cast<ULONG>(request->data.size()) : 0;
    request->request = KzKsSubmitData(stream_, write, &request->header);
    // A refused request is dropped with its buffer, and nothing is added to the queue.
    if (request->request == nullptr) {
        return false;
    }
    inFlight_.push_back(std::move(request));
    return true;
}

std::unique_ptr<KzPinRequest> KzPinClient::WaitOldest(std::uint32_t timeoutMs, NTSTATUS* status) {
    if (inFlight_.empty()) {
        *status = STATUS_INVALID_DEVICE_STATE;
        return nullptr;
    }
    *status = KzKsWaitData(inFlight_.front()->request, timeoutMs);
    // On a time-out the request stays at the front, so the next call waits on the same one. Any
    // other status, failures included, counts as completion.
    if (*status == STATUS_TIMEOUT) {
        return nullptr;
    }
    // This later request has completed, so the handles parked earlier can now be released.
    ReleaseCompleted();
    std::unique_ptr<KzPinRequest> done = std::move(inFlight_.front());
    inFlight_.pop_front();
    completed_.push_back(done->request);
    // The handle stays with the client in completed_. The caller's copy is cleared so that it
    // holds only the buffer and header.
    done->request = nullptr;
    return done;
}

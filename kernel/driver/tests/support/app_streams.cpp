/*
 * Drives the driver's filter the way an application would. It opens stream instances and records
 * each one under its number, then steps a stream through the KS states. Each data request's
 * headers and buffers are owned by a Request object kept in requests_ until the request is
 * released. Closing a stream waits a bounded time for each of that stream's requests. A request
 * that times out is moved to lost_ and never released, so its buffers outlive anything the driver
 * may still write. ReleaseCompleted frees finished requests early; close releases the rest.
 */
#include "kernel/driver/tests/support/app_streams.h"

// Two-channel PCM: block align is bits/8*2 and also serves as SampleSize. For example, 24 bits
// gives 6 bytes per frame, and at 48000 Hz that is 288000 bytes per second.
KSDATAFORMAT_WAVEFORMATEX PcmOpenFormat(ULONG rate, USHORT bits) {
    KSDATAFORMAT_WAVEFORMATEX f{};
    f.DataFormat.FormatSize = KZ_KSDATAFORMAT_WAVEFORMATEX_BYTES;
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    f.WaveFormatEx.wFormatTag = WAVE_FORMAT_PCM;
    f.WaveFormatEx.nChannels = 2;
    f.WaveFormatEx.nSamplesPerSec = rate;
    f.WaveFormatEx.wBitsPerSample = bits;
    f.WaveFormatEx.nBlockAlign = static_cast<USHORT>(bits / 8 * 2);
    f.WaveFormatEx.nAvgBytesPerSec = rate * f.WaveFormatEx.nBlockAlign;
    f.DataFormat.SampleSize = f.WaveFormatEx.nBlockAlign;
    return f;
}

// Only successful opens are recorded, in open order. The same number may be opened again, and
// Stream then finds the earliest instance.
NTSTATUS KzAppStreams::Open(ULONG streamNumber, const KSDATAFORMAT* format) {
    KzKsStream* stream = nullptr;
    const NTSTATUS status = KzKsOpenStream(filter_, streamNumber, format, &stream);
    if (NT_SUCCESS(status)) {
        open_.push_back({streamNumber, stream});
    }
    return status;
}

NTSTATUS KzAppStreams::Run(ULONG streamNumber, ULONG rate, USHORT bits) {
    const auto format = PcmOpenFormat(rate, bits);
    NTSTATUS status = Open(streamNumber, &format.DataFormat);
    // Each state is tried only after the open and every earlier state succeeded, so the returned
    // status is the first failure. On failure the stream stays recorded as open.
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        if (NT_SUCCESS(status)) {
            status = KzKsSetState(Stream(streamNumber), state);
        }
    }
    return status;
}

KzKsStream* KzAppStreams::Stream(ULONG streamNumber) const {
    for (const OpenStream& entry : open_) {
        if (entry.number == streamNumber) {
            return entry.stream;
        }
    }
    return nullptr;
}

// The entry is removed before the stream is closed. Only requests whose stream pointer equals the
// closed one are waited on; other streams' requests stay in requests_.
bool KzAppStreams::CloseAt(std::size_t index) {
    KzKsStream* stream = open_[index].stream;
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(index));
    KzKsCloseStream(stream);
    bool allCompleted = true;
    for (auto it = requests_.begin(); it != requests_.end();) {
        if ((*it)->stream != stream) {
            ++it;
            continue;
        }
        // Only STATUS_TIMEOUT counts as not completed; any other wait result leads to the request
        // being released.
        if (KzKsWaitData((*it)->request, kCompletionWaitMs) == STATUS_TIMEOUT) {
            allCompleted = false;
            lost_.push_back(std::move(*it));
        } else {
            KzKsReleaseData((*it)->request);
        }
        it = requests_.erase(it);
    }
    return allCompleted;
}

bool KzAppStreams::Close(ULONG streamNumber) {
    for (std::size_t i = 0; i < open_.size(); ++i) {
        if (open_[i].number == streamNumber) {
            return CloseAt(i);
        }
    }
    // An unknown stream number has nothing to close and reports success.
    return true;
}

bool KzAppStreams::CloseAll() {
    bool allCompleted = true;
    while (!open_.empty()) {
        // Closes the newest instance first. CloseAt is evaluated before the &&, so every stream is
        // closed even after an earlier failure.
        allCompleted = CloseAt(open_.size() - 1) && allCompleted;
    }
    return allCompleted;
}

KzKsDataRequest* KzAppStreams::Submit(ULONG streamNumber, bool write,
                                      std::vector<KSSTREAM_HEADER> headers,
                                      std::vector<std::vector<std::uint8_t>> buffers) {
    KzKsStream* stream = Stream(streamNumber);
    if (stream == nullptr || headers.empty()) {
        return nullptr;
    }
    auto request = std::make_unique<Request>();
    request->stream = stream;
    request->headers = std::move(headers);
    request->buffers = std::move(buffers);
    // Headers and buffers are paired by index up to the shorter list. An empty buffer gives a null
    // Data, and a header with no buffer keeps the Data it came with. The pointers are taken after
    // the move into the heap-held Request, so they stay valid while it lives.
    for (std::size_t i = 0; i < request->headers.size() && i < request->buffers.size(); ++i) {
        std::vector<std::uint8_t>& buffer = request->buffers[i];
        request->headers[i].Data = buffer.empty() ? nullptr : buffer.data();
    }
    request->request = KzKsSubmitData(stream, write, request->headers.data(),
                                      static_cast<ULONG>(request->headers.size()));
    // A failed submission destroys the Request, including its buffers, and answers null.
    if (request->request == nullptr) {
        return nullptr;
    }
    KzKsDataRequest* handle = request->request;
    requests_.push_back(std::move(request));
    return handle;
}

// A write fills byte i with i*7 truncated to 8 bits; byte 40 holds 280 mod 256 = 24. A write's
// DataUsed is the whole extent, while a read's is 0.
KzKsDataRequest* KzAppStreams::SubmitBuffer(ULONG streamNumber, bool write, ULONG bytes) {
    std::vector<std::uint8_t> buffer(bytes, 0);
    if (write) {
        for (ULONG i = 0; i < bytes; ++i) {
            buffer[i] = static_cast<std::uint8_t>(i * 7);
        }
    }
    KSSTREAM_HEADER header{};
    header.Size = sizeof(header);
    header.FrameExtent = bytes;
    header.DataUsed = write ? bytes : 0;
    std::vector<std::vector<std::uint8_t>> buffers;
    buffers.push_back(std::move(buffer));
    return Submit(streamNumber, write, {header}, std::move(buffers));
}

// Only completed requests are released and dropped. Pending ones stay for a later call or for
// their stream's close.
void KzAppStreams::ReleaseCompleted() {
    std::erase_if(requests_, [](const std::unique_ptr<Request>& r) {
        if (!KzKsDataComplete(r->request)) {
            return false;
        }
        KzKsReleaseData(r->request);
        return true;
    });
}

// The streams an application opens on the driver's filter and the data requests it sends them,
// through the stand-in stream class: what it opens it closes, and it keeps every request's
// headers and buffers until the request has completed. Closing a stream tells whether each of
// its requests completed (a request the driver keeps or loses would hang its application).
// The whole-machine tests and the driver's fuzz targets share it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/io/device_object.h"
#include "platform/ks/ks.h"
#include "platform/streamclass/ks_client.h"

// A PCM open format of two channels, the audio pins' own kind.
KSDATAFORMAT_WAVEFORMATEX PcmOpenFormat(ULONG rate, USHORT bits);

class KzAppStreams {
  public:
    // How long (on the machine's clock) a closed stream's requests may take to complete.
    static constexpr ULONG kCompletionWaitMs = 5000;

    explicit KzAppStreams(PDEVICE_OBJECT filter) : filter_(filter) {}
    // Closes what is still open (whether its requests completed is then not asked).
    ~KzAppStreams() { CloseAll(); }
    KzAppStreams(const KzAppStreams&) = delete;
    KzAppStreams& operator=(const KzAppStreams&) = delete;

    // Opens an instance of the stream with the format; answers the open's status.
    NTSTATUS Open(ULONG streamNumber, const KSDATAFORMAT* format);
    // Opens a stream at a PCM format and takes it through ACQUIRE and PAUSE to RUN; answers the
    // first failure (the stream stays open after a failed state change).
    NTSTATUS Run(ULONG streamNumber, ULONG rate, USHORT bits);
    // The first open instance of the stream, or null.
    KzKsStream* Stream(ULONG streamNumber) const;
    bool IsOpen(ULONG streamNumber) const { return Stream(streamNumber) != nullptr; }
    // Closes the first open instance; false when one of its requests had not completed
    // kCompletionWaitMs after the close (it is then left unreleased: the driver may still
    // write to it).
    bool Close(ULONG streamNumber);
    // Closes every stream; false when any request did not complete.
    bool CloseAll();

    // A data request of `headers`, their Data pointing into `buffers` (header i into buffer i),
    // which are kept until the request completes. Null when the stream is not open or the stream
    // class could not make the request.
    KzKsDataRequest* Submit(ULONG streamNumber, bool write, std::vector<KSSTREAM_HEADER> headers,
                            std::vector<std::vector<std::uint8_t>> buffers);
    // Submits one request of `bytes` bytes (a write carries a ramp; a read asks for that room).
    KzKsDataRequest* SubmitBuffer(ULONG streamNumber, bool write, ULONG bytes);
    // Releases the requests that have completed.
    void ReleaseCompleted();

  private:
    struct OpenStream {
        ULONG number;
        KzKsStream* stream;
    };
    struct Request {
        KzKsStream* stream;
        KzKsDataRequest* request;
        std::vector<KSSTREAM_HEADER> headers;
        std::vector<std::vector<std::uint8_t>> buffers;
    };
    bool CloseAt(std::size_t index);

    PDEVICE_OBJECT filter_;
    std::vector<OpenStream> open_;
    std::vector<std::unique_ptr<Request>> requests_;
    std::vector<std::unique_ptr<Request>> lost_;  // never completed: kept, never released
};

// An audio pin as an application drives it through the stream class: open
// with a PCM format, run through STOP -> ACQUIRE -> PAUSE -> RUN, keep data
// requests in flight, stop and close. The runner's record and play jobs are
// built on it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/ks/ks.h"
#include "platform/streamclass/ks_client.h"

// The open format of a stereo PCM pin.
KSDATAFORMAT_WAVEFORMATEX KzPcmPinFormat(std::uint32_t rate, std::uint32_t bits);

// One data request: its buffer and stream header stay alive until released.
struct KzPinRequest {
    std::vector<std::uint8_t> data;
    KSSTREAM_HEADER header{};
    KzKsDataRequest* request = nullptr;
};

class KzPinClient {
  public:
    KzPinClient(PDEVICE_OBJECT functionalDevice, ULONG streamNumber);
    ~KzPinClient();  // stops and closes a pin still open
    KzPinClient(const KzPinClient&) = delete;
    KzPinClient& operator=(const KzPinClient&) = delete;

    NTSTATUS Open(std::uint32_t rate, std::uint32_t bits);
    // STOP -> ACQUIRE -> PAUSE -> RUN; stops at the first refused state.
    NTSTATUS Run();
    NTSTATUS Stop();
    // Stops, completes and releases every request still in flight, closes.
    NTSTATUS Close();
    bool IsOpen() const { return stream_ != nullptr; }

    // Submits a request: a write plays `bytes`, a read offers `bytes` of room.
    // False when the stream class refused it (no memory).
    bool Submit(bool write, std::vector<std::uint8_t> bytes);
    std::size_t InFlight() const { return inFlight_.size(); }
    // Waits (on the machine's clock) for the oldest request. Null on time-out, else the
    // completed request, which the caller owns (its status in *status).
    std::unique_ptr<KzPinRequest> WaitOldest(std::uint32_t timeoutMs, NTSTATUS* status);

  private:
    void DrainInFlight();
    void ReleaseCompleted();

    PDEVICE_OBJECT fdo_;
    ULONG streamNumber_;
    KzKsStream* stream_ = nullptr;
    std::deque<std::unique_ptr<KzPinRequest>> inFlight_;
    // Completed requests not released yet: the stream class may still be
    // signalling a request's completion event just after its waiter saw it
    // complete, so each is released only once a later request completed (the
    // pin completes its requests in order, on one thread) or the stream closed.
    std::vector<KzKsDataRequest*> completed_;
};

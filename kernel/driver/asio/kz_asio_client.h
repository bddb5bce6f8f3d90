// KzAsioClient: the driver side of KSPROPSETID_KzAsio (shared/kz_asio_protocol.h). One ASIO
// client at a time records and plays through the device with double buffers in non-paged pool
// mapped into its process: one buffer per device channel (inputs first, then outputs), each two
// halves and a 4-byte trailer, with the current half and two counters in the first three
// trailers. The streaming engine's completion path calls Input then Output for every transfer
// set; they move audio between the set's float channels and the client's current half through
// one KzStreamChannel per channel, converting the rate (one KzSampleRateConverter per channel)
// and the sample format where the client's differ from the device's.
//
// Hand-over with the completion path: Input and Output run only while `running` is set and count
// themselves in `busy` while they touch the buffers. Every request that changes buffers, formats
// or converters settles first: it clears `running` and waits until `busy` is 0, so the completion
// path never sees a half-built state and never waits or allocates itself.
//
// Ownership: the buffers belong to the process that created them; they are unmapped only there
// (attached to it when the release runs elsewhere). When that process exits, its buffers, its
// stream reference and its events are released in the exit notification.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/asio/kz_asio_device_link.h"
#include "kernel/driver/asio/kz_asio_sizes.h"
#include "kernel/driver/audio/sample_rate_converter.h"
#include "kernel/driver/audio/stream_channel.h"
#include "kernel/driver/stream/stream_taps.h"
#include "platform/io/mdl.h"
#include "platform/io/process.h"
#include "platform/kernel/event.h"
#include "platform/kit/kernel_mutex.h"
#include "platform/streamclass/stream_class.h"

// The thread priorities a client may set its calling thread to: the real-time range.
inline constexpr std::uint32_t KZASIO_MIN_THREAD_PRIORITY = 16;
inline constexpr std::uint32_t KZASIO_MAX_THREAD_PRIORITY = 31;
// Bytes of each stream channel's ring.
inline constexpr std::uint32_t KZASIO_RING_BYTES = 0x6000;
// Silence primed into each rate converter.
inline constexpr std::uint32_t KZASIO_CONVERTER_PRIME_FRAMES = 20;
// The most channels of either side a device has.
inline constexpr std::uint32_t KZASIO_MAX_SIDE_CHANNELS = 16;

class KzAsioClient : public KzAsioStreamPort {
  public:
    KzAsioClient();
    // Settles, sets the removal event, releases the events, the buffers and the stream.
    ~KzAsioClient() override;

    // At engine start: keeps the link, reads the channel counts and the stored settings, builds
    // the stream-channel arrays and computes the size limits. The link stays the caller's. The
    // rate converters are made only when a client creates buffers at another rate.
    void Bind(KzAsioDeviceLink* link);
    // The client is done with the device (teardown): releases everything the client holds.
    void Unbind();

    // One request of KSPROPSETID_KzAsio: sets the reply bytes of the SRB, answers its status.
    NTSTATUS HandleProperty(PHW_STREAM_REQUEST_BLOCK srb);

    // Stops buffer switches and waits until the completion path has left the buffers.
    void Settle() override;
    // After the stream restarted under the client: reset needed (notify status 1, notify event).
    void RequestReset() override;

    // --- the completion path (DISPATCH_LEVEL; no allocation, no wait) -----------------------
    void Input(const KzChannelBufferTable& table) override;
    void Output(const KzChannelBufferTable& table) override;

    // --- what the adapter and tests read ------------------------------------------------------
    bool InUse() const { return inUse_; }
    bool Running() const override { return running_.load(); }
    bool StreamOpen() const { return streamOpen_; }
    std::uint32_t ClientRate() const { return clientRate_; }
    std::uint32_t ClientWordSize() const { return clientWordSize_; }
    std::uint32_t NotifyStatus() const { return notifyStatus_; }
    PEPROCESS OwnerProcess() const { return owner_; }

    // Process exit: the client of `process` lets go of everything.
    static void ReleaseClientOf(PEPROCESS process);

  private:
    struct Reply;

    // Requests (under requestMutex_).
    void CreateBuffers(const std::uint8_t* request, ULONG requestBytes, bool is32, Reply& reply);
    void DisposeBuffers(Reply& reply);
    void SetEventFromRequest(PKEVENT* slot, const std::uint8_t* request, ULONG requestBytes,
                             bool is32, Reply& reply);
    void Start(Reply& reply);
    void SetThreadPriority(const std::uint8_t* request, ULONG requestBytes, Reply& reply);
    void Parameter(const std::uint8_t* request, ULONG requestBytes, Reply& reply);
    void SetClientName(const std::uint8_t* request, ULONG requestBytes, Reply& reply);
    void GetClientName(Reply& reply);
    void SetPreferredSize(const std::uint8_t* request, ULONG requestBytes, Reply& reply);
    void SetReamp(bool on);

    // Formats and sizes.
    bool SetClientRate(std::uint32_t rate);
    bool SetClientWordSize(std::uint32_t wordSize);
    void ApplyClientWordSize(std::uint32_t wordSize);
    void ComputeSizeLimits();
    void PostNotify(std::uint32_t status);

    // Stream reference, buffers, channels.
    bool OpenStream();
    void CloseStream();
    bool AllocateChannelBuffers(std::uint32_t total, std::uint32_t frames);
    void ReleaseChannelBuffers();
    bool MapChannelBuffers();
    void UnmapChannelBuffers();
    bool SetupChannels();
    void ReleaseChannels();
    // The rate converters, made when buffers are created at a rate other than the device's
    // (one-channel converters, the table designed once per direction); false without memory.
    bool PrepareConverters();
    void ReleaseConverters();
    // The rate converters' scratch buffers (sized by the client's frames).
    void ReleaseScratch();
    // The stream channels' rings, the converters and the scratch buffers.
    void ReleaseChannelState();
    // Dispose without a reply: settle, buffer event, stream, buffers, scratch.
    void ReleaseClient();

    // The completion path's entry and exit of the buffers.
    bool EnterBuffers();
    void LeaveBuffers();
    // Client samples of one channel half into the stream channel / out of it.
    void ReadHalfFromRing(KzStreamChannel& channel, std::uint8_t* half);
    void WriteHalfToRing(std::uint32_t n, std::uint8_t* half);

    KzAsioDeviceLink* link_ = nullptr;
    KzAsioStreamSettings settings_{};
    KernelMutex requestMutex_;

    // The hand-over with the completion path.
    std::atomic<bool> running_{false};
    std::atomic<std::uint32_t> busy_{0};
    std::atomic<bool> settling_{false};
    KEVENT idle_;

    bool inUse_ = false;
    bool streamOpen_ = false;
    PKEVENT bufferEvent_ = nullptr;
    PKEVENT removalEvent_ = nullptr;
    PKEVENT notifyEvent_ = nullptr;

    // Channel buffers: kernel address, MDL, user address, by channel; the pool blocks are whole
    // pages so the client sees nothing but its own buffers.
    std::uint8_t** buffers_ = nullptr;
    PMDL* mdls_ = nullptr;
    PVOID* userAddresses_ = nullptr;
    PEPROCESS owner_ = nullptr;
    std::uint32_t channelCount_ = 0;
    std::uint32_t bufferBytes_ = 0;  // whole pages per channel
    std::uint32_t halfBytes_ = 0;
    std::uint32_t trailerOffset_ = 0;
    std::uint32_t frames_ = 0;
    std::uint8_t* currentHalf_ = nullptr;
    std::uint32_t* counterA_ = nullptr;
    std::uint32_t* counterB_ = nullptr;

    std::uint32_t preferredSizeSetting_ = 1024;
    KzAsioSizeLimits limits_{};
    bool inputHalfDone_ = false;
    bool outputPending_ = true;
    bool reamp_ = false;
    float* scratchIn_ = nullptr;
    float* scratchOut_ = nullptr;

    // Per channel of each side; table indexes of the transfer set's float channels.
    KzStreamChannel* inputChannels_ = nullptr;
    KzStreamChannel* outputChannels_ = nullptr;
    KzSampleRateConverter* inputConverters_ = nullptr;
    KzSampleRateConverter* outputConverters_ = nullptr;
    std::uint32_t inputIndex_[KZASIO_MAX_SIDE_CHANNELS] = {};
    std::uint32_t outputIndex_[KZASIO_MAX_SIDE_CHANNELS] = {};
    std::uint32_t inputCount_ = 0;
    std::uint32_t outputCount_ = 0;
    std::uint32_t totalChannels_ = 0;

    KzEngineFormat clientFormat_{44100.0f, 1, 32, 4, KZ_LAYOUT_ALL, KZ_SAMPLE_FLOAT, 0};
    KzEngineFormat deviceFormat_{};  // one float channel at the device rate
    std::uint32_t clientRate_ = 44100;
    std::uint32_t clientWordSize_ = 32;
    std::uint32_t parameters_[32] = {};
    char clientName_[64] = {};
    bool formatsDiffer_ = false;
    bool ratesDiffer_ = false;
    std::uint32_t notifyStatus_ = 0;
};

/*
 * Carries one mono device channel through a float ring. Setup checks both formats, then builds the
 * smoother, writer, converter and scratch buffer before sizing the ring, and Transfer moves device
 * PCM in or out through the ring's one or two contiguous regions. All pieces are built and
 * released together, so IsReady holds only after a complete Setup.
 */
#include "kernel/driver/audio/stream_channel.h"

#include "kernel/driver/audio/pool_alloc.h"

namespace {
constexpr ULONG kScratchTag = KzPoolTag("KzSc");
constexpr std::uint32_t kFloatBytes = sizeof(float);

// Frame size must equal sample size for one channel: 16 bits needs 2 bytes per frame, 24 bits
// needs 3.
bool DeviceFormatAccepted(const KzEngineFormat& f) {
    return f.channels == 1 && f.sampleKind == KZ_SAMPLE_PCM && (f.bits == 16 || f.bits == 24) &&
           f.bytesPerFrame == f.bits / 8;
}
}  // namespace

// Calls the non-virtual helper, so destruction frees this class's pieces directly.
KzStreamChannel::~KzStreamChannel() {
    ReleaseChannel();
}

bool KzStreamChannel::IsReady() const {
    return KzRingBuffer::IsReady() && smoother_ != nullptr && writer_ != nullptr &&
           converter_ != nullptr && scratch_ != nullptr;
}

void KzStreamChannel::Release() {
    ReleaseChannel();
}

void KzStreamChannel::ReleaseChannel() {
    KzRingBuffer::Release();
    KzPoolDelete(smoother_);
    smoother_ = nullptr;
    KzPoolDelete(writer_);
    writer_ = nullptr;
    KzPoolDelete(converter_);
    converter_ = nullptr;
    if (scratch_ != nullptr) {
        ExFreePoolWithTag(scratch_, kScratchTag);
        scratch_ = nullptr;
    }
}

bool KzStreamChannel::Setup(const KzEngineFormat* streamFormat, const KzEngineFormat* deviceFormat,
                            std::uint32_t frames) {
    // Releasing first lets Setup run again on a built channel without keeping the previous pieces.
    Release();
    if (streamFormat == nullptr || deviceFormat == nullptr || frames == 0 ||
        streamFormat->bytesPerFrame != kFloatBytes || !DeviceFormatAccepted(*deviceFormat)) {
        return false;
    }
    smoother_ = KzPoolNew<KzGainSmoother>();
    writer_ = KzPoolNew<KzOutputWriter>();
    converter_ = KzPoolNew<KzInputConverter>();
    scratch_ = static_cast<float*>(ExAllocatePoolWithTag(
        NonPagedPool, static_cast<SIZE_T>(frames) * kFloatBytes, kScratchTag));
    streamFormat_ = *streamFormat;
    deviceFormat_ = *deviceFormat;
    bool ok =
        smoother_ != nullptr && writer_ != nullptr && converter_ != nullptr && scratch_ != nullptr;
    ok = ok && KzSelectOutputFormat(writer_, &deviceFormat_) == KZ_S_OK;
    ok = ok && KzSelectInputConverter(converter_, &deviceFormat_) == KZ_S_OK;
    ok = ok && smoother_->SetSampleRate(streamFormat_.rate) == KZ_S_OK;
    ok = ok && Allocate(static_cast<std::uint64_t>(frames) * streamFormat_.bytesPerFrame);
    if (!ok) {
        Release();
        return false;
    }
    return true;
}

bool KzStreamChannel::Transfer(std::uint8_t* data, std::uint32_t frames, bool towardRing) {
    if (!IsReady() || (data == nullptr && frames != 0)) {
        return false;
    }
    // Ring bytes are 4 per frame, computed in 64 bits so a huge frame count fails the size check
    // instead of wrapping.
    const std::uint64_t bytes = static_cast<std::uint64_t>(frames) * kFloatBytes;
    if (bytes > size()) {
        return false;
    }
    const auto n = static_cast<std::uint32_t>(bytes);
    const KzRingRegion region = towardRing ? WriteRegion(n) : ReadRegion(n);
    const std::uint32_t deviceBytes = deviceFormat_.bytesPerFrame;
    std::uint8_t* const parts[2] = {region.first, region.second};
    const std::uint32_t lengths[2] = {region.firstLength, region.secondLength};
    // A region that wraps past the ring's end comes in two parts. Each part's byte length divided
    // by 4 gives its frames, and data advances by those frames times the device frame size. For
    // example, 24-bit PCM with parts of 240 and 160 bytes gives 60 and 40 frames, and data moves
    // 180 bytes after the first part.
    for (int p = 0; p < 2; ++p) {
        if (lengths[p] == 0) {
            continue;
        }
        auto* samples = reinterpret_cast<float*>(parts[p]);
        const std::uint32_t f = lengths[p] / kFloatBytes;
        // The smoother works in place on the ring's floats: after conversion on the way in, before
        // the PCM write on the way out.
        if (towardRing) {
            converter_->read(data, f, samples, nullptr);
            smoother_->Process(samples, f, nullptr, false);
        } else {
            smoother_->Process(samples, f, nullptr, false);
            KzWritePcmMono(writer_, samples, data, f);
        }
        data += static_cast<std::size_t>(f) * deviceBytes;
    }
    return region.status == KZ_RING_OK;
}

// KzAsioClient: the streaming reference, the channel buffers shared with the client's process,
// and the stream channels and converters that the completion path uses.
#include <cstring>

#include "kernel/driver/asio/kz_asio_client.h"
#include "kernel/driver/asio/kz_asio_pool_array.h"
#include "kernel/driver/channels/kz_channel_support.h"
#include "shared/kz_asio_protocol.h"

namespace {

// Whole pages for `bytes`: the client sees nothing of the neighbouring pool.
std::uint32_t WholePages(std::uint64_t bytes) {
    // The byte count is rounded up to whole pages: with a 4096-byte page, 5000 bytes become (5000
    // + 4095) / 4096 = 2 pages, that is 8192 bytes.
    return static_cast<std::uint32_t>((bytes + KZ_PAGE_SIZE - 1) / KZ_PAGE_SIZE * KZ_PAGE_SIZE);
}

template <typename T>
T* NewZeroed(std::uint32_t count) {
    // The pool allocation is zeroed, so arrays of pointers start out all null; the result is null
    // when the pool is exhausted.
    auto* items =
        static_cast<T*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(T) * count, KZ_ASIO_POOL_TAG));
    if (items != nullptr) {
        std::memset(items, 0, sizeof(T) * count);
    }
    return items;
}

template <typename T>
void FreeArray(T*& items) {
    if (items != nullptr) {
        ExFreePoolWithTag(items, KZ_ASIO_POOL_TAG);
        // The pointer is nulled, so a second call does nothing.
        items = nullptr;
    }
}

// Every converter of one side has the same rates: the first designs the table, the others copy
// it. Each is primed with the same silence.
bool ConfigureSide(KzSampleRateConverter* converters, std::uint32_t count,
                   const KzEngineFormat& from, const KzEngineFormat& to) {
    float silence[KZASIO_CONVERTER_PRIME_FRAMES] = {};
    float primed[KZASIO_CONVERTER_PRIME_FRAMES * 4];
    std::uint32_t produced = 0;
    for (std::uint32_t c = 0; c < count; ++c) {
        // Stops at the first converter that cannot be set up, leaving the earlier ones configured.
        // The primed output, up to four times the input frames, is thrown away.
        const bool ready =
            c == 0 ? converters[c].Init(&from, &to) : converters[c].InitLike(converters[0]);
        if (!ready) {
            return false;
        }
        converters[c].ProcessFloat(silence, KZASIO_CONVERTER_PRIME_FRAMES, primed,
                                   KZASIO_CONVERTER_PRIME_FRAMES * 4, &produced);
    }
    return true;
}

}  // namespace

// --- the streaming reference ------------------------------------------------------------------

bool KzAsioClient::OpenStream() {
    // An open stream is closed first, so the format is chosen again from the current settings and
    // client request.
    if (streamOpen_) {
        CloseStream();
    }
    if (link_ == nullptr) {
        return false;
    }
    settings_ = link_->Settings();
    KzAsioFormatChoice choice;
    choice.formatLock = settings_.formatLock;
    choice.defaultWordSize = settings_.defaultWordSize;
    choice.defaultRate = settings_.defaultRate;
    choice.streamHasUsers = settings_.streamHasUsers;
    choice.runningWordSize = settings_.deviceWordSize;
    choice.runningRate = settings_.deviceRate;
    choice.stream32Bit = settings_.stream32Bit;
    choice.maxSampleRate = settings_.maxSampleRate;
    choice.clientRate = clientRate_;
    choice.clientWordSize = clientWordSize_;
    const KzAsioStreamFormat format = KzAsioChooseStreamFormat(choice);
    streamOpen_ = link_->StartStream(format.wordSize, format.rate);
    if (streamOpen_) {
        // The settings are read again after the start because the stream may run at a different
        // word size or rate than asked.
        settings_ = link_->Settings();  // the format the stream now runs at
    }
    return streamOpen_;
}

void KzAsioClient::CloseStream() {
    if (streamOpen_ && link_ != nullptr) {
        link_->StopStream();
    }
    streamOpen_ = false;
}

// --- channel buffers --------------------------------------------------------------------------

bool KzAsioClient::AllocateChannelBuffers(std::uint32_t total, std::uint32_t frames) {
    // Fails when the frame count is outside the limits or the channel total differs from the
    // client's, is zero or is above KZASIO_MAX_CHANNELS; existing buffers are then left as they
    // were.
    if (frames < limits_.minFrames || frames > limits_.maxFrames || total != totalChannels_ ||
        total == 0 || total > KZASIO_MAX_CHANNELS) {
        return false;
    }
    ReleaseChannelBuffers();
    frames_ = frames;
    // The mask clears the top bit, keeping the half size below 2^31.
    halfBytes_ = (frames * clientFormat_.bytesPerFrame) & 0x7FFFFFFFu;
    trailerOffset_ = KzAsioTrailerOffset(halfBytes_);
    // The buffer covers the trailer offset plus its 4-byte word, rounded up to pages; the MDL
    // below describes only trailerOffset_ + 4 bytes of it.
    bufferBytes_ = WholePages(static_cast<std::uint64_t>(trailerOffset_) + 4);
    buffers_ = NewZeroed<std::uint8_t*>(total);
    mdls_ = NewZeroed<PMDL>(total);
    userAddresses_ = NewZeroed<PVOID>(total);
    if (buffers_ == nullptr || mdls_ == nullptr || userAddresses_ == nullptr) {
        ReleaseChannelBuffers();
        return false;
    }
    // The count is set before the loop, so a failure part-way lets ReleaseChannelBuffers free what
    // exists; the slots not yet reached are still null from NewZeroed.
    channelCount_ = total;
    for (std::uint32_t c = 0; c < total; ++c) {
        buffers_[c] = static_cast<std::uint8_t*>(
            ExAllocatePoolWithTag(NonPagedPool, bufferBytes_, KZ_ASIO_POOL_TAG));
        if (buffers_[c] == nullptr) {
            ReleaseChannelBuffers();
            return false;
        }
        std::memset(buffers_[c], 0, bufferBytes_);
        mdls_[c] = IoAllocateMdl(buffers_[c], trailerOffset_ + 4, FALSE, FALSE, nullptr);
        if (mdls_[c] == nullptr) {
            ReleaseChannelBuffers();
            return false;
        }
    }
    currentHalf_ = buffers_[0] + trailerOffset_;
    // The counters live in the trailers of channels 1 and 2. With a single channel, currentHalf_,
    // counterA_ and counterB_ all point at channel 0's trailer, so the two zero stores land on the
    // same word.
    counterA_ = reinterpret_cast<std::uint32_t*>(buffers_[total > 1 ? 1 : 0] + trailerOffset_);
    counterB_ = reinterpret_cast<std::uint32_t*>(buffers_[total > 2 ? 2 : 0] + trailerOffset_);
    *counterA_ = 0;
    *counterB_ = 0;
    return true;
}

bool KzAsioClient::MapChannelBuffers() {
    // Mapping goes into the process running this call, which is recorded so that unmapping can
    // target it later from another context.
    owner_ = PsGetCurrentProcess();
    for (std::uint32_t c = 0; c < channelCount_; ++c) {
        userAddresses_[c] = KzMapIntoCaller(mdls_[c]);
        if (userAddresses_[c] == nullptr) {
            // On a failed mapping, the channels mapped so far are unmapped and the owner cleared.
            UnmapChannelBuffers();
            return false;
        }
    }
    return true;
}

void KzAsioClient::UnmapChannelBuffers() {
    if (buffers_ == nullptr || owner_ == nullptr) {
        return;
    }
    for (std::uint32_t c = 0; c < channelCount_; ++c) {
        if (userAddresses_[c] != nullptr) {
            KzUnmapFromOwner(userAddresses_[c], mdls_[c], owner_);
            userAddresses_[c] = nullptr;
        }
    }
    owner_ = nullptr;
}

void KzAsioClient::ReleaseChannelBuffers() {
    // Freeing follows the unmapping, and each MDL is freed before its pages.
    UnmapChannelBuffers();  // the pages are freed only once no program sees them
    for (std::uint32_t c = 0; c < channelCount_ && buffers_ != nullptr; ++c) {
        if (mdls_ != nullptr && mdls_[c] != nullptr) {
            IoFreeMdl(mdls_[c]);
        }
        if (buffers_[c] != nullptr) {
            ExFreePoolWithTag(buffers_[c], KZ_ASIO_POOL_TAG);
        }
    }
    FreeArray(buffers_);
    FreeArray(mdls_);
    FreeArray(userAddresses_);
    // The arrays are null and the count is 0 afterwards, so a second call frees nothing.
    channelCount_ = 0;
    currentHalf_ = nullptr;
    counterA_ = nullptr;
    counterB_ = nullptr;
    frames_ = 0;
}

// --- stream channels and converters -----------------------------------------------------------

bool KzAsioClient::SetupChannels() {
    // Settle runs first, before the channel arrays and counts are checked.
    Settle();
    if (inputChannels_ == nullptr && inputCount_ != 0) {
        return false;
    }
    if (outputChannels_ == nullptr && outputCount_ != 0) {
        return false;
    }
    // The rings hold one float per frame at the rate they are read at; their PCM side is the
    // client's format when it is PCM (a float client moves the floats as they are).
    const float deviceRate = settings_.deviceRate == KZASIO_RATE_39062
                                 ? 39062.5f
                                 : static_cast<float>(settings_.deviceRate);
    deviceFormat_ = KzEngineFormat{deviceRate,      1, settings_.deviceWordSize, 4, KZ_LAYOUT_ALL,
                                   KZ_SAMPLE_FLOAT, 0};
    // A float client has no PCM word size of its own, so 24 bits is used for the PCM side.
    const std::uint32_t pcmBits = clientFormat_.sampleKind == KZ_SAMPLE_PCM ? clientWordSize_ : 24;
    const KzEngineFormat ringFormat{clientFormat_.rate, 1, 32, 4, KZ_LAYOUT_ALL,
                                    KZ_SAMPLE_FLOAT,    0};
    const KzEngineFormat pcmSide{clientFormat_.rate, 1, pcmBits, pcmBits / 8, KZ_LAYOUT_ALL,
                                 KZ_SAMPLE_PCM,      0};
    const std::uint32_t ringFrames = KZASIO_RING_BYTES / 4;
    bool ok = true;
    // The loops stop at the first channel whose setup fails; the DPC flags are still set on that
    // channel.
    for (std::uint32_t c = 0; ok && c < outputCount_; ++c) {
        ok = outputChannels_[c].Setup(&ringFormat, &pcmSide, ringFrames);
        outputChannels_[c].SetDpcFlags(true, true);
    }
    for (std::uint32_t c = 0; ok && c < inputCount_; ++c) {
        ok = inputChannels_[c].Setup(&ringFormat, &pcmSide, ringFrames);
        inputChannels_[c].SetDpcFlags(true, true);
    }
    if (!ok) {
        return false;
    }
    formatsDiffer_ = settings_.deviceWordSize != clientWordSize_;
    // The rates are compared as floats, so 39062.5 only matches a client rate of exactly 39062.5.
    ratesDiffer_ = !(deviceRate == clientFormat_.rate);
    if (ratesDiffer_ && !PrepareConverters()) {
        return false;
    }
    if (!ratesDiffer_) {
        ReleaseConverters();
    }
    ReleaseScratch();
    // Each scratch buffer holds three floats per frame: 256 frames take 3 * 256 * 4 = 3072 bytes.
    const SIZE_T scratchBytes = static_cast<SIZE_T>(3) * frames_ * sizeof(float);
    scratchIn_ =
        static_cast<float*>(ExAllocatePoolWithTag(NonPagedPool, scratchBytes, KZ_ASIO_POOL_TAG));
    scratchOut_ =
        static_cast<float*>(ExAllocatePoolWithTag(NonPagedPool, scratchBytes, KZ_ASIO_POOL_TAG));
    return scratchIn_ != nullptr && scratchOut_ != nullptr;
}

bool KzAsioClient::PrepareConverters() {
    // Existing arrays are reused; only a missing array is allocated, one single-channel converter
    // per channel.
    if (inputConverters_ == nullptr && inputCount_ != 0) {
        inputConverters_ =
            KzAsioNewArray<KzSampleRateConverter>(inputCount_, KzSampleRateConverter::kOneChannel);
    }
    if (outputConverters_ == nullptr && outputCount_ != 0) {
        outputConverters_ =
            KzAsioNewArray<KzSampleRateConverter>(outputCount_, KzSampleRateConverter::kOneChannel);
    }
    if ((inputConverters_ == nullptr && inputCount_ != 0) ||
        (outputConverters_ == nullptr && outputCount_ != 0)) {
        ReleaseConverters();
        return false;
    }
    // Input converters take device rate to client rate and output converters the reverse. If
    // either side fails, both arrays are released.
    if (!ConfigureSide(inputConverters_, inputCount_, deviceFormat_, clientFormat_) ||
        !ConfigureSide(outputConverters_, outputCount_, clientFormat_, deviceFormat_)) {
        ReleaseConverters();
        return false;
    }
    return true;
}

void KzAsioClient::ReleaseConverters() {
    // Each array is released with its own channel count.
    KzAsioDeleteArray(inputConverters_, inputCount_);
    KzAsioDeleteArray(outputConverters_, outputCount_);
}

void KzAsioClient::ReleaseScratch() {
    FreeArray(scratchIn_);
    FreeArray(scratchOut_);
}

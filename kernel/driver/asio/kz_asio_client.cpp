// KzAsioClient: life cycle, binding, formats and sizes, the settle hand-over and the release of
// a client whose process exits.
#include "kernel/driver/asio/kz_asio_client.h"

#include "kernel/driver/asio/kz_asio_pool_array.h"
#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/driver/kz_user_event.h"
#include "kernel/driver/stream/transfer_set.h"
#include "platform/kernel/wait.h"
#include "shared/kz_asio_protocol.h"

namespace {

// How long one wait of a settle lasts before it looks at the in-use count again.
constexpr ULONG kSettlePollMs = 10;

// The one client of the driver, for the process-exit notification.
struct ClientSlot {
    KernelMutex mutex;
    KzAsioClient* client = nullptr;
};

ClientSlot& Slot() {
    static ClientSlot slot;
    return slot;
}

// Runs for every process start and exit, and only exits go on. The exit notification runs in the
// exiting process, so PsGetCurrentProcess names the process whose client is released.
VOID OnProcessNotify(HANDLE, HANDLE, BOOLEAN create) {
    if (!create) {
        KzAsioClient::ReleaseClientOf(PsGetCurrentProcess());
    }
}

std::uint32_t Min(std::uint32_t a, std::uint32_t b) {
    return a < b ? a : b;
}

}  // namespace

// Only a client that finds the slot empty and registers the notification takes the slot. A second
// client, or one whose registration fails, is never released by a process exit.
KzAsioClient::KzAsioClient() {
    KeInitializeEvent(&idle_, NotificationEvent, FALSE);
    ClientSlot& slot = Slot();
    slot.mutex.Wait();
    if (slot.client == nullptr &&
        NT_SUCCESS(PsSetCreateProcessNotifyRoutine(&OnProcessNotify, FALSE))) {
        slot.client = this;
    }
    slot.mutex.Release();
}

KzAsioClient::~KzAsioClient() {
    ClientSlot& slot = Slot();
    slot.mutex.Wait();
    if (slot.client == this) {
        // Unregistered under the slot mutex before teardown, so ReleaseClientOf can no longer
        // reach this object once the slot is empty.
        PsSetCreateProcessNotifyRoutine(&OnProcessNotify, TRUE);
        slot.client = nullptr;
    }
    slot.mutex.Release();
    // The slot mutex is released before requestMutex_ is taken, while ReleaseClientOf takes them
    // slot first; neither path holds them in the opposite order.
    requestMutex_.Wait();
    ReleaseClient();
    // The removal event is set before it is released, so a client waiting on it learns the driver
    // side is gone.
    if (removalEvent_ != nullptr) {
        KeSetEvent(removalEvent_, IO_NO_INCREMENT, FALSE);
    }
    KzReleaseUserEvent(&removalEvent_);
    KzReleaseUserEvent(&notifyEvent_);
    ReleaseChannels();
    requestMutex_.Release();
}

void KzAsioClient::ReleaseClientOf(PEPROCESS process) {
    ClientSlot& slot = Slot();
    slot.mutex.Wait();
    KzAsioClient* client = slot.client;
    if (client != nullptr) {
        client->requestMutex_.Wait();
        // Both conditions are needed: a client without buffers holds nothing of the process, and a
        // client owned by another process is left alone.
        if (client->inUse_ && client->owner_ == process) {
            // The process is gone: nobody waits on its events any more.
            client->ReleaseClient();
            KzReleaseUserEvent(&client->removalEvent_);
            KzReleaseUserEvent(&client->notifyEvent_);
        }
        client->requestMutex_.Release();
    }
    slot.mutex.Release();
}

// --- binding ---------------------------------------------------------------------------------

void KzAsioClient::Bind(KzAsioDeviceLink* link) {
    // The previous binding is released first, while the old counts still describe the old arrays,
    // because ReleaseChannels deletes by inputCount_ and outputCount_.
    requestMutex_.Wait();
    ReleaseClient();
    ReleaseChannels();
    link_ = link;
    settings_ = link != nullptr ? link->Settings() : KzAsioStreamSettings{};
    // Each side is capped at the index arrays' size: a device reporting 20 outputs gets 16 here.
    outputCount_ = Min(settings_.outChannels, KZASIO_MAX_SIDE_CHANNELS);
    inputCount_ = Min(settings_.frameChannels, KZASIO_MAX_SIDE_CHANNELS);
    totalChannels_ = inputCount_ + outputCount_;
    // The transfer set's float channels that carry each side, by stream mode: the tone engine's
    // input pairs (mode 0), the device inputs and then banks A and B's pairs (mode 1), the
    // engine channels that take the device inputs (mode 2); outputs are the device outputs.
    for (std::uint32_t c = 0; c < inputCount_; ++c) {
        std::uint32_t index = KZ_CH_INPUT_PAIRS + c;
        if (settings_.streamMode == KZ_STREAM_MODE_MULTICHANNEL) {
            // Example in the multichannel mode with 2 device inputs and 6 input-side channels:
            // channels 0 and 1 take KZ_CH_DEVICE_IN + 0 and + 1, and channels 2 to 5 take
            // KZ_CH_INPUT_PAIRS + 8 to + 11.
            index = c < settings_.inChannels ? KZ_CH_DEVICE_IN + c
                                             : KZ_CH_INPUT_PAIRS + 8 + (c - settings_.inChannels);
        } else if (settings_.streamMode == KZ_STREAM_MODE_DIRECT) {
            index = KZ_CH_ENGINE + c;
        }
        inputIndex_[c] = index;
    }
    for (std::uint32_t c = 0; c < outputCount_; ++c) {
        outputIndex_[c] = KZ_CH_MONITOR + c;
    }
    inputChannels_ = KzAsioNewArray<KzStreamChannel>(inputCount_);
    outputChannels_ = KzAsioNewArray<KzStreamChannel>(outputCount_);
    preferredSizeSetting_ = Min(g_KzParameters.ASIOPerfBufferSize, KZASIO_MAX_FRAMES);
    // A stored word size that is not supported falls back to 32, which ApplyClientWordSize makes
    // float samples.
    ApplyClientWordSize(
        KzAsioWordSizeSupported(g_KzParameters.ASIOWordSize) ? g_KzParameters.ASIOWordSize : 32);
    ComputeSizeLimits();
    requestMutex_.Release();
}

void KzAsioClient::Unbind() {
    requestMutex_.Wait();
    ReleaseClient();
    ReleaseChannels();
    link_ = nullptr;
    requestMutex_.Release();
}

void KzAsioClient::ReleaseChannels() {
    KzAsioDeleteArray(inputChannels_, inputCount_);
    KzAsioDeleteArray(outputChannels_, outputCount_);
    ReleaseConverters();
    ReleaseScratch();
}

void KzAsioClient::ReleaseClient() {
    // Settle comes first, so the completion path has left the buffers before anything it reads is
    // released.
    Settle();
    KzReleaseUserEvent(&bufferEvent_);
    CloseStream();
    if (buffers_ != nullptr) {
        ReleaseChannelBuffers();
        if (KzStatisticsRead(KzStatAsioClients) > 0) {
            KzStatisticsDecrement(KzStatAsioClients);
        }
    }
    ReleaseChannelState();
    inUse_ = false;
}

void KzAsioClient::ReleaseChannelState() {
    for (std::uint32_t c = 0; c < inputCount_ && inputChannels_ != nullptr; ++c) {
        inputChannels_[c].Release();
    }
    for (std::uint32_t c = 0; c < outputCount_ && outputChannels_ != nullptr; ++c) {
        outputChannels_[c].Release();
    }
    // What the created buffers needed goes with them: a disposed client holds no pool.
    ReleaseConverters();
    ReleaseScratch();
}

// --- the hand-over with the completion path ---------------------------------------------------

bool KzAsioClient::EnterBuffers() {
    // The count goes up before running_ is read, and Settle clears running_ before it reads busy_.
    // So a call that saw running_ set is already counted when Settle looks.
    busy_.fetch_add(1);
    if (!running_.load()) {
        LeaveBuffers();
        return false;
    }
    return true;
}

void KzAsioClient::LeaveBuffers() {
    // Only the call that takes the count from 1 to 0 signals, and only while a settle waits.
    if (busy_.fetch_sub(1) == 1 && settling_.load()) {
        KeSetEvent(&idle_, IO_NO_INCREMENT, FALSE);
    }
}

void KzAsioClient::Settle() {
    running_.store(false);
    settling_.store(true);
    for (;;) {
        // The event is cleared before busy_ is read, so a LeaveBuffers signal after the read is
        // not lost; the timed wait bounds each round to kSettlePollMs either way.
        KeClearEvent(&idle_);
        if (busy_.load() == 0) {
            break;
        }
        LARGE_INTEGER timeout;
        timeout.QuadPart = KzRelativeMs(kSettlePollMs);
        KeWaitForSingleObject(&idle_, Executive, KernelMode, FALSE, &timeout);
    }
    settling_.store(false);
    KzStatisticsStore(KzStatAsioFormat, 0);
}

// --- formats, sizes, notifications ------------------------------------------------------------

void KzAsioClient::PostNotify(std::uint32_t status) {
    notifyStatus_ = status;
    if (notifyEvent_ != nullptr) {
        KeSetEvent(notifyEvent_, IO_NO_INCREMENT, FALSE);
    }
}

void KzAsioClient::RequestReset() {
    requestMutex_.Wait();
    PostNotify(KZASIO_NOTIFY_RESET);
    requestMutex_.Release();
}

bool KzAsioClient::SetClientRate(std::uint32_t rate) {
    if (!KzAsioRateSupported(rate)) {
        return false;
    }
    Settle();
    clientRate_ = rate;
    clientFormat_.rate = static_cast<float>(rate);
    PostNotify(KZASIO_NOTIFY_RESET);
    return true;
}

void KzAsioClient::ApplyClientWordSize(std::uint32_t wordSize) {
    clientWordSize_ = wordSize;
    clientFormat_.bits = wordSize;
    // bytesPerFrame is wordSize / 8: 24 gives 3 bytes as PCM, and 32 gives 4 bytes as float.
    clientFormat_.bytesPerFrame = wordSize / 8;
    clientFormat_.sampleKind = wordSize == 32 ? KZ_SAMPLE_FLOAT : KZ_SAMPLE_PCM;
}

bool KzAsioClient::SetClientWordSize(std::uint32_t wordSize) {
    if (!KzAsioWordSizeSupported(wordSize)) {
        return false;
    }
    // An unchanged size returns true with no settle and no reset notification.
    if (wordSize == clientWordSize_) {
        return true;
    }
    Settle();
    ApplyClientWordSize(wordSize);
    PostNotify(KZASIO_NOTIFY_RESET);
    return true;
}

void KzAsioClient::ComputeSizeLimits() {
    // Uses the current rate, word size, ppu and preferred setting; callers that may see a changed
    // ppu refresh settings_ first.
    limits_ =
        KzAsioComputeSizeLimits(clientRate_, clientWordSize_, settings_.ppu, preferredSizeSetting_);
}

void KzAsioClient::SetReamp(bool on) {
    if (reamp_ != on) {
        reamp_ = on;
        PostNotify(KZASIO_NOTIFY_LATENCY);
    }
}

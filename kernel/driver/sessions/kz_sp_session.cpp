// KzSPSession: opening the engine, attaching and checking formats, processing through the mapped
// buffers, messages, lists and meters, each under the session's lock.
#include "kernel/driver/sessions/kz_sp_session.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/driver/audio/pool_alloc.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/engine_host/engine_host.h"
#include "kernel/engine/engine_message_list.h"
#include "kernel/engine/tone_engine.h"
#include "shared/kz_kmsg_channel.h"

static_assert(sizeof(KzSPSessionFormat) == sizeof(KzEngineFormat));
static_assert(KZ_SPSESSION_BUFFERS == KZ_USER_SPANS);
static_assert(KZ_SPSESSION_METERS == KZ_METER_RECORD_ENTRIES);

namespace {

constexpr std::uint32_t kVariant = 5;
constexpr KzEngineFormat kOpenFormat{48000.0f, 2, 24, 8, KZ_LAYOUT_ALL, KZ_SAMPLE_PCM, 0};
constexpr std::uint32_t kSanitizeCountMax = 0xFFFFFF;

// Sessions take no engine lock: their own lock already serialises everything on the engine.
void NoLock(std::uint32_t, void*) {}
void NoUnlock(void*) {}

class SessionLock {
  public:
    explicit SessionLock(KernelMutex& mutex) : mutex_(mutex) { mutex_.Wait(); }
    ~SessionLock() { mutex_.Release(); }
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

  private:
    KernelMutex& mutex_;
};

// Bytes of one sample as the format stores it.
std::uint32_t SampleBytes(const KzEngineFormat& format) {
    return format.sampleKind == KZ_SAMPLE_FLOAT ? 4u : (format.bits + 7u) / 8u;
}

// A format whose frames fit the session's buffers; the output buffers must also hold a float per
// frame (the engine writes every tap as floats). The rate is the engine's to accept
// (KzToneEngine::SetFormats): a session runs at 88.2 or 96 kHz as well as at 44.1 or 48.
bool FormatFits(const KzEngineFormat& format, std::uint32_t minimumFrameBytes) {
    if (format.channels == 0 || format.channels > 2 || format.bits == 0 || format.bits > 32) {
        return false;
    }
    const std::uint32_t frameBytes =
        std::max(format.channels * SampleBytes(format), minimumFrameBytes);
    return format.bytesPerFrame >= frameBytes &&
           format.bytesPerFrame <= KZ_SPSESSION_MAX_BYTES_PER_FRAME;
}

}  // namespace

KzSPSession::KzSPSession(PEPROCESS owner) : owner_(owner) {
    ClearMetersLocked();
}

KzSPSession::~KzSPSession() {
    Close();
}

bool KzSPSession::Open() {
    SessionLock hold(lock_);
    spans_ = KzPoolNew<KzUserSpanSet>();
    if (spans_ == nullptr) {
        return false;
    }
    engine_ = new (std::nothrow) KzToneEngine();
    if (engine_ == nullptr) {
        return false;
    }
    engine_->SetCallbacks(&NoLock, &NoUnlock, this);
    return engine_->Configure(kVariant, &kOpenFormat, &kOpenFormat) == 0;
}

void KzSPSession::Close() {
    SessionLock hold(lock_);
    attached_ = 0;
    delete engine_;
    engine_ = nullptr;
    KzPoolDelete(spans_);  // the views go in the owner's process
    spans_ = nullptr;
}

bool KzSPSession::Ready() {
    SessionLock hold(lock_);
    return engine_ != nullptr && spans_ != nullptr;
}

// --- buffers ---------------------------------------------------------------------------------

bool KzSPSession::AttachBuffers(const KzEngineFormat& input, const KzEngineFormat& output,
                                std::uint32_t option, std::uint32_t frames) {
    SessionLock hold(lock_);
    return AttachLocked(input, output, option, frames);
}

bool KzSPSession::AttachLocked(const KzEngineFormat& input, const KzEngineFormat& output,
                               std::uint32_t option, std::uint32_t frames) {
    // Whatever happens below, the old buffers go first: a failed re-attach leaves the session
    // detached, never processing into buffers that were freed.
    DetachLocked();
    if (engine_ == nullptr || spans_ == nullptr) {
        return false;
    }
    if (frames == 0 || frames > KZ_SPSESSION_MAX_FRAMES || !FormatFits(input, 0) ||
        !FormatFits(output, sizeof(float))) {
        return false;
    }
    input_ = input;
    output_ = output;
    if (engine_->SetFormats(&input_, &output_) != 0) {
        return false;
    }
    // The converter the engine chose reads this many bytes per frame from the source (buffer 0)
    // and, with two streams, from the second source (buffer 6, sized by the output format).
    const KzEngineConverter* converter = engine_->conversion().converter();
    if (converter == nullptr || converter->frameBytes > input_.bytesPerFrame ||
        (input_.layout == KZ_LAYOUT_TWO_STREAMS && converter->frameBytes > output_.bytesPerFrame)) {
        return false;
    }
    if (!spans_->Allocate(&input_, &output_, frames)) {
        return false;
    }
    // The option goes to variant 5 as the engine host sends it.
    const KzEngineMessage status{
        KzMakeMessageWord(KZ_ENGINE_CLASS_ENGINE, KZ_ENGINE_MSG_GET_VARIANT_STATUS, 0), 0, 0, 0};
    if ((engine_->HandleMessage(&status) & 0xFFFFFFu) == KZ_ENGINE_OPTION_VARIANT) {
        const KzEngineMessage message{KZ_ENGINE_OPTION_WORD, 0, option, 0};
        engine_->HandleMessage(&message);
    }
    attached_ = 1;
    return true;
}

void KzSPSession::Detach() {
    SessionLock hold(lock_);
    DetachLocked();
}

void KzSPSession::DetachLocked() {
    attached_ = 0;
    if (spans_ != nullptr) {
        spans_->Free();
    }
}

void KzSPSession::WriteAddresses(bool is32, KzSPSessionReply* reply) const {
    const std::uint32_t width = is32 ? 4 : 8;
    for (std::uint32_t j = 0; j < KZ_USER_SPANS; ++j) {
        const KzUserSpan* span = spans_->span(j);
        const auto address =
            reinterpret_cast<std::uint64_t>(span != nullptr ? span->userAddress() : nullptr);
        std::memcpy(reply->data + j * width, &address, width);  // little-endian: the low half
    }
    reply->dataBytes = KZ_USER_SPANS * width;
}

// --- processing ------------------------------------------------------------------------------

bool KzSPSession::Process(std::uint32_t frames) {
    SessionLock hold(lock_);
    return ProcessLocked(frames);
}

bool KzSPSession::ProcessLocked(std::uint32_t frames) {
    if (attached_ == 0) {
        return true;
    }
    if (frames > spans_->frames()) {
        return false;  // the buffers hold no more than the attach asked for
    }
    const KzUserSpanAddresses* addresses = spans_->addresses();
    if (engine_ != nullptr && addresses != nullptr && addresses->span[0] != nullptr) {
        // A fresh record every call: the engine advances its pointers as it goes.
        KzEngineIo io;
        io.source = addresses->span[0];
        io.tap0 = reinterpret_cast<float*>(addresses->span[1]);
        io.tap1 = reinterpret_cast<float*>(addresses->span[2]);
        io.tap2 = reinterpret_cast<float*>(addresses->span[3]);
        io.tap3 = reinterpret_cast<float*>(addresses->span[4]);
        io.capture = reinterpret_cast<float*>(addresses->span[5]);
        io.secondSource = addresses->span[6];
        io.unused8 = addresses->span[7];
        io.unused9 = addresses->span[8];
        io.tap4 = reinterpret_cast<float*>(addresses->span[9]);
        io.tap5 = reinterpret_cast<float*>(addresses->span[10]);
        io.tap6 = reinterpret_cast<float*>(addresses->span[11]);
        io.tap7 = reinterpret_cast<float*>(addresses->span[12]);
        engine_->Process(&io, frames);
        processedSinceRead_ = 1;
    }
    SanitizeCheck(0);
    return true;
}

// --- messages --------------------------------------------------------------------------------

std::uint32_t KzSPSession::SendMessageList(const void* list, std::uint32_t size, bool packed) {
    SessionLock hold(lock_);
    KzStatisticsCount(KzStatEngineMessages);
    if (engine_ == nullptr) {
        return KZ_SPSESSION_NO_ENGINE;
    }
    const std::uint32_t answer = KzExecuteMessageList(*engine_, list, size, packed);
    SanitizeCheck(KzStatSanitizeAfterList);
    return answer;
}

void KzSPSession::SanitizeCheck(std::uint32_t counter) {
    if ((sanitizeOption_ & sanitizeMask_) == 0) {
        return;  // nothing in the driver sets the option word
    }
    KzStatisticsCount(KzStatEvents);
    if (counter != 0) {
        KzStatisticsCount(static_cast<KzStatCounter>(counter));
    }
    SanitizeLocked();
}

bool KzSPSession::Sanitize() {
    SessionLock hold(lock_);
    return SanitizeLocked();
}

bool KzSPSession::SanitizeLocked() {
    if (engine_ == nullptr) {
        return true;
    }
    engine_->context().Lock(1);
    const std::uint32_t count = engine_->Sanitize();
    engine_->context().Unlock();
    if (std::min(count, kSanitizeCountMax) > KZ_ENGINE_SANITIZE_LIMIT) {
        attached_ = 0;  // the buffers stay until detach or destruction
        return false;
    }
    return true;
}

// --- meters ----------------------------------------------------------------------------------

bool KzSPSession::ReadMeter(std::uint32_t index, KzMeterEntry* out) {
    SessionLock hold(lock_);
    return ReadMeterLocked(index, out);
}

bool KzSPSession::ReadMeterLocked(std::uint32_t index, KzMeterEntry* out) {
    if (index >= KZ_SPSESSION_METERS) {
        return false;
    }
    if (processedSinceRead_ != 0) {
        if (engine_ == nullptr || engine_->ReadMeters(meters_, KZ_SPSESSION_METERS) != 0) {
            return false;
        }
        processedSinceRead_ = 0;
    }
    *out = meters_[index];
    return true;
}

bool KzSPSession::ClearMeters() {
    SessionLock hold(lock_);
    ClearMetersLocked();
    return true;
}

void KzSPSession::ClearMetersLocked() {
    for (KzMeterEntry& entry : meters_) {
        entry = KzMeterEntry{0, KZ_METER_FLOOR_DB};
    }
    processedSinceRead_ = 0;
}

// --- requests --------------------------------------------------------------------------------

void KzSPSession::Command(const KzSPSessionCall& call, KzSPSessionReply* reply) {
    SessionLock hold(lock_);
    reply->status = KZ_KMSG_STATUS_FAILED;
    switch (call.subCommand) {
        case KZ_SPCMD_ATTACH:
            if (AttachLocked(call.input, call.output, call.variantOption, call.bufferFrames)) {
                WriteAddresses(call.is32, reply);
                reply->status = 0;
            }
            break;
        case KZ_SPCMD_DETACH:
            DetachLocked();
            reply->status = 0;
            break;
        case KZ_SPCMD_MESSAGE:
            reply->status = 0;
            reply->valueWritten = true;
            reply->value = engine_ == nullptr ? KZ_SPSESSION_NO_ENGINE
                           : call.is32        ? engine_->HandlePackedMessage(call.packedMessage)
                                              : engine_->HandleMessage(&call.message);
            SanitizeCheck(KzStatSanitizeAfterMessage);
            break;
        case KZ_SPCMD_VERSION:
            reply->status = 0;
            reply->valueWritten = true;
            reply->value = engine_ != nullptr ? engine_->versionWord() : 0;
            break;
        case KZ_SPCMD_PROCESS:
            reply->status = ProcessLocked(call.frames) ? 0 : 1;
            break;
        case KZ_SPCMD_CLEAR_METERS:
            ClearMetersLocked();
            reply->status = 0;
            break;
        case KZ_SPCMD_READ_METER: {
            KzMeterEntry entry{};
            if (ReadMeterLocked(call.meterIndex, &entry)) {
                std::memcpy(reply->data, &entry, sizeof(entry));
                reply->dataBytes = sizeof(entry);
                reply->status = 0;
            }
            break;
        }
        default:
            break;  // 4, 6 and 9 on: nothing done
    }
}

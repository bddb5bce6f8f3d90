// KzAsioClient: the requests of KSPROPSETID_KzAsio. Every request is checked for the reply size
// of its caller's word size, then for the input its parameters need; every reply but the
// latencies and the re-amp switches carries its status word.
#include <cstring>

#include "kernel/driver/asio/kz_asio_client.h"
#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/driver/kz_user_event.h"
#include "platform/kernel/system_thread.h"
#include "shared/kz_asio_protocol.h"

// Carries the caller's reply buffer through one request. The word helpers write fields into it,
// and status holds the request's NTSTATUS. bytes is the full reply size that HandleProperty
// reports, even when a request fails.
struct KzAsioClient::Reply {
    std::uint8_t* data;
    bool is32;
    ULONG bytes;
    NTSTATUS status = STATUS_SUCCESS;

    // Word n is at byte 4 * n of the reply, so word 2 fills bytes 8 to 11. memcpy keeps the write
    // free of alignment demands.
    void Word(std::uint32_t index, std::uint32_t value) {
        std::memcpy(data + 4 * index, &value, sizeof(value));
    }
    void Status(std::int32_t value) {
        std::memcpy(data + KZASIO_STATUS_OFFSET, &value, sizeof(value));
    }
    // The status word and the request's status together.
    void Fail(std::int32_t value, NTSTATUS request = STATUS_UNSUCCESSFUL) {
        Status(value);
        status = request;
    }
    // The address area starts at a different offset for 32-bit and 64-bit callers.
    std::uint8_t* Area() { return data + (is32 ? KZASIO_AREA_OFFSET32 : KZASIO_AREA_OFFSET64); }
};

namespace {

// The u32 at `offset`, when the request holds it.
bool ReadU32(const std::uint8_t* request, ULONG requestBytes, std::uint32_t offset,
             std::uint32_t* value) {
    // A request too short for the field returns false and leaves value untouched.
    if (requestBytes < offset + sizeof(std::uint32_t)) {
        return false;
    }
    std::memcpy(value, request + offset, sizeof(*value));
    return true;
}

// A handle at 24: u32 from 32-bit callers, u64 from 64-bit callers.
bool ReadHandle(const std::uint8_t* request, ULONG requestBytes, bool is32, std::uint64_t* value) {
    if (is32) {
        // For a 32-bit caller the handle is zero-extended to 64 bits; on a short request value
        // becomes 0.
        std::uint32_t handle = 0;
        const bool ok = ReadU32(request, requestBytes, KZASIO_PARAM_OFFSET, &handle);
        *value = handle;
        return ok;
    }
    if (requestBytes < KZASIO_PARAM_OFFSET + sizeof(std::uint64_t)) {
        return false;
    }
    std::memcpy(value, request + KZASIO_PARAM_OFFSET, sizeof(*value));
    return true;
}

}  // namespace

// Checks the descriptor and picks the reply layout by the caller's bitness. It then runs one
// request under requestMutex_ and reports the full reply size with the request's status.
NTSTATUS KzAsioClient::HandleProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    PSTREAM_PROPERTY_DESCRIPTOR info = srb->CommandData.PropertyInfo;
    srb->ActualBytesTransferred = 0;
    if (info == nullptr || info->Property == nullptr ||
        info->PropertyInputSize < sizeof(KSPROPERTY)) {
        return STATUS_INVALID_PARAMETER;
    }
    // A WOW64 caller gets the 32-bit layout: shorter handles and addresses, a smaller reply and
    // other offsets.
    const bool is32 = IoIs32bitProcess(srb->Irp) != 0;
    const ULONG replyBytes = is32 ? KZASIO_REPLY_BYTES32 : KZASIO_REPLY_BYTES64;
    // A reply buffer too small for the caller's layout is refused before any word is written.
    if (info->PropertyInfo == nullptr || info->PropertyOutputSize < replyBytes) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* request = static_cast<const std::uint8_t*>(info->Property);
    const ULONG requestBytes = info->PropertyInputSize;
    Reply reply{static_cast<std::uint8_t*>(info->PropertyInfo), is32, replyBytes};
    std::uint32_t value = 0;

    // All requests run under requestMutex_. They are serialized against each other, against Bind
    // and Unbind, and against the process-exit release.
    requestMutex_.Wait();
    switch (static_cast<const KSPROPERTY*>(info->Property)->Id) {
        case KSPROPERTY_KZASIO_CREATE_BUFFERS:
            CreateBuffers(request, requestBytes, is32, reply);
            break;
        case KSPROPERTY_KZASIO_DISPOSE_BUFFERS:
            DisposeBuffers(reply);
            break;
        case KSPROPERTY_KZASIO_SET_SAMPLE_RATE:
            if (!ReadU32(request, requestBytes, KZASIO_PARAM_OFFSET, &value)) {
                reply.Fail(KZASIO_STATUS_FAILED);
            } else {
                // A well-formed request with an unsupported rate keeps the request status at
                // success and answers only in the status word.
                reply.Status(SetClientRate(value) ? KZASIO_STATUS_OK : KZASIO_STATUS_NO_CLOCK);
            }
            break;
        case KSPROPERTY_KZASIO_OPEN:
            reply.Status(KZASIO_STATUS_OK);
            reply.Word(0, KZASIO_OPEN_MARKER);
            // Word 1 tells the opener whether another client already holds buffers.
            reply.Word(1, inUse_ ? 1 : 0);
            break;
        case KSPROPERTY_KZASIO_GET_BUFFER_SIZES:
            // ppu is read again here because the device's value may have changed since Bind.
            if (link_ != nullptr) {
                settings_.ppu = link_->Settings().ppu;
            }
            ComputeSizeLimits();
            reply.Status(KZASIO_STATUS_OK);
            reply.Word(0, limits_.minFrames);
            reply.Word(1, limits_.maxFrames);
            reply.Word(2, limits_.preferredFrames);
            break;
        case KSPROPERTY_KZASIO_GET_LATENCIES: {
            // The device rate is refreshed too, since the stream may now run at a different rate
            // than at Bind.
            if (link_ != nullptr) {
                const KzAsioStreamSettings now = link_->Settings();
                settings_.ppu = now.ppu;
                settings_.deviceRate = now.deviceRate;
            }
            ComputeSizeLimits();
            const KzAsioLatencies latencies =
                KzAsioComputeLatencies(clientRate_, settings_.deviceRate, settings_.ppu,
                                       limits_.preferredFrames, settings_.streamMode, reamp_);
            // The two words are the whole answer: the status word is left as the caller sent it.
            reply.Word(0, latencies.input);
            reply.Word(1, latencies.output);
            break;
        }
        case KSPROPERTY_KZASIO_START:
            Start(reply);
            break;
        case KSPROPERTY_KZASIO_STOP:
            reply.Status(KZASIO_STATUS_OK);
            // The OK word is written before the settle, since a settle has no failure to report.
            Settle();
            break;
        case KSPROPERTY_KZASIO_SET_REMOVAL_EVENT:
            SetEventFromRequest(&removalEvent_, request, requestBytes, is32, reply);
            break;
        case KSPROPERTY_KZASIO_SET_NOTIFY_EVENT:
            SetEventFromRequest(&notifyEvent_, request, requestBytes, is32, reply);
            break;
        case KSPROPERTY_KZASIO_GET_NOTIFY_STATUS:
            reply.Status(KZASIO_STATUS_OK);
            reply.Word(0, notifyStatus_);
            break;
        case KSPROPERTY_KZASIO_SET_WORD_SIZE:
            if (!ReadU32(request, requestBytes, KZASIO_PARAM_OFFSET, &value)) {
                reply.Fail(KZASIO_STATUS_FAILED);
            } else if (!SetClientWordSize(value)) {
                reply.Status(KZASIO_STATUS_NO_CLOCK);
            } else {
                reply.Status(KZASIO_STATUS_OK);
                // Stored and saved, so the next Bind starts from this word size.
                g_KzParameters.ASIOWordSize = clientWordSize_;
                if (link_ != nullptr) {
                    link_->SaveParameters();
                }
            }
            break;
        case KSPROPERTY_KZASIO_GET_FORMAT:
            reply.Status(KZASIO_STATUS_OK);
            reply.Word(0, clientRate_);
            reply.Word(1, clientWordSize_);
            break;
        case KSPROPERTY_KZASIO_PARAMETER:
            Parameter(request, requestBytes, reply);
            break;
        case KSPROPERTY_KZASIO_REAMP_ON:
        case KSPROPERTY_KZASIO_REAMP_OFF:
            // The status word is left as the caller sent it; the notify event tells the change.
            SetReamp(static_cast<const KSPROPERTY*>(info->Property)->Id ==
                     KSPROPERTY_KZASIO_REAMP_ON);
            break;
        case KSPROPERTY_KZASIO_SET_CLIENT_NAME:
            SetClientName(request, requestBytes, reply);
            break;
        case KSPROPERTY_KZASIO_GET_CLIENT_NAME:
            GetClientName(reply);
            break;
        case KSPROPERTY_KZASIO_SET_PREFERRED_BUFFER_SIZE:
            SetPreferredSize(request, requestBytes, reply);
            break;
        case KSPROPERTY_KZASIO_GET_BUFFER_SETTINGS:
            ComputeSizeLimits();
            reply.Status(KZASIO_STATUS_OK);
            reply.Word(0, limits_.minFrames);
            reply.Word(1, limits_.maxFrames);
            // Word 2 is the stored setting, not the computed preferred size that GET_BUFFER_SIZES
            // answers.
            reply.Word(2, preferredSizeSetting_);
            break;
        case KSPROPERTY_KZASIO_SET_THREAD_PRIORITY:
            SetThreadPriority(request, requestBytes, reply);
            break;
        default:
            reply.Fail(KZASIO_STATUS_FAILED);
            break;
    }
    requestMutex_.Release();
    // Every request that reaches the switch reports the full reply size, whether it succeeded or
    // failed.
    srb->ActualBytesTransferred = reply.bytes;
    return reply.status;
}

void KzAsioClient::CreateBuffers(const std::uint8_t* request, ULONG requestBytes, bool is32,
                                 Reply& reply) {
    // Checked before any field is read, so a second creation is turned away without touching the
    // existing buffers.
    if (inUse_) {
        reply.Fail(KZASIO_STATUS_FAILED);  // one client at a time
        return;
    }
    std::uint64_t handle = 0;
    std::uint32_t total = 0;
    std::uint32_t frames = 0;
    // The 64-bit handle is 4 bytes wider, so the later fields sit 4 bytes further on: total at 28
    // or 32, frames at 36 or 40.
    const std::uint32_t totalAt = is32 ? 28 : 32;
    const std::uint32_t framesAt = is32 ? 36 : 40;
    if (!ReadHandle(request, requestBytes, is32, &handle) ||
        !ReadU32(request, requestBytes, totalAt, &total) ||
        !ReadU32(request, requestBytes, framesAt, &frames)) {
        reply.Fail(KZASIO_STATUS_FAILED);
        return;
    }
    // Settle before the stream is opened and buffers are built, so the completion path sees none
    // of the partial state.
    Settle();
    if (!OpenStream()) {
        reply.Fail(KZASIO_STATUS_FAILED);
        return;
    }
    ComputeSizeLimits();
    // A failure at any later step undoes the earlier ones in reverse order: channel state, then
    // buffers, then the stream reference.
    if (!AllocateChannelBuffers(total, frames)) {
        reply.Fail(KZASIO_STATUS_NO_MEMORY);
        CloseStream();
        return;
    }
    // What a failed step leaves is released at once: nothing stays without an owner.
    if (!SetupChannels()) {
        reply.Fail(KZASIO_STATUS_NO_MEMORY);
        ReleaseChannelState();
        ReleaseChannelBuffers();
        CloseStream();
        return;
    }
    // Any event from an earlier creation is released before the new handle is referenced.
    KzReleaseUserEvent(&bufferEvent_);
    NTSTATUS referenced = STATUS_SUCCESS;
    bufferEvent_ = KzReferenceUserEvent(handle, &referenced);
    if (!MapChannelBuffers()) {
        KzReleaseUserEvent(&bufferEvent_);
        ReleaseChannelState();
        ReleaseChannelBuffers();
        CloseStream();
        reply.Fail(KZASIO_STATUS_FAILED);
        return;
    }
    std::uint8_t* area = reply.Area();
    // Example: a 64-bit caller with 3 channels gets 8-byte addresses at area bytes 0, 8 and 16; a
    // 32-bit caller gets 4-byte addresses at 0, 4 and 8.
    for (std::uint32_t c = 0; c < channelCount_; ++c) {
        const auto address = reinterpret_cast<std::uint64_t>(userAddresses_[c]);
        if (is32) {
            const auto narrow = static_cast<std::uint32_t>(address);
            std::memcpy(area + 4 * c, &narrow, sizeof(narrow));
        } else {
            std::memcpy(area + 8 * c, &address, sizeof(address));
        }
    }
    reply.Word(0, halfBytes_);
    reply.Word(1, clientWordSize_ / 8);  // bytes of one client sample
    // Words 2 to 5 carry the low 32 bits of the trailer addresses of the first four channels. With
    // 2 channels, words 4 and 5 are 0.
    for (std::uint32_t c = 0; c < 4; ++c) {
        const std::uint64_t trailer =
            c < channelCount_ ? reinterpret_cast<std::uint64_t>(userAddresses_[c]) + trailerOffset_
                              : 0;
        reply.Word(2 + c, static_cast<std::uint32_t>(trailer));
    }
    reply.Status(KZASIO_STATUS_OK);
    KzStatisticsCount(KzStatAsioClients);
    // inUse_ is set only when every step has succeeded, so a failed creation leaves the client
    // free for another try.
    inUse_ = true;
}

void KzAsioClient::DisposeBuffers(Reply& reply) {
    // Only the process that holds the buffers may give them back.
    if (inUse_ && owner_ != nullptr && PsGetCurrentProcess() != owner_) {
        reply.Fail(KZASIO_STATUS_FAILED, STATUS_ACCESS_DENIED);
        return;
    }
    ReleaseClient();
    reply.Status(KZASIO_STATUS_OK);
}

void KzAsioClient::SetEventFromRequest(PKEVENT* slot, const std::uint8_t* request,
                                       ULONG requestBytes, bool is32, Reply& reply) {
    std::uint64_t handle = 0;
    if (!ReadHandle(request, requestBytes, is32, &handle)) {
        reply.Fail(KZASIO_STATUS_FAILED);
        return;
    }
    // The old event is released first. If the new handle cannot be referenced, the slot stays null
    // and the request status carries the referencing status.
    KzReleaseUserEvent(slot);
    NTSTATUS referenced = STATUS_SUCCESS;
    *slot = KzReferenceUserEvent(handle, &referenced);
    if (*slot == nullptr) {
        reply.Fail(KZASIO_STATUS_FAILED, referenced);
        return;
    }
    reply.Status(KZASIO_STATUS_OK);
}

void KzAsioClient::Start(Reply& reply) {
    // Settle before the rings are reset, so the completion path does not run while they are
    // emptied.
    Settle();
    reply.Status(KZASIO_STATUS_OK);
    for (std::uint32_t c = 0; c < inputCount_ && inputChannels_ != nullptr; ++c) {
        inputChannels_[c].Reset();
    }
    for (std::uint32_t c = 0; c < outputCount_ && outputChannels_ != nullptr; ++c) {
        outputChannels_[c].Reset();
    }
    // Both flags return to their start values even when Start then fails.
    outputPending_ = true;
    inputHalfDone_ = false;
    // Without buffers the request fails with running_ still false from the settle; the status word
    // keeps the OK written above.
    if (!inUse_ || currentHalf_ == nullptr) {
        reply.status = STATUS_UNSUCCESSFUL;
        return;
    }
    *currentHalf_ = 0;
    // The published format is the rate OR-ed with the word size; Settle stores 0 again.
    KzStatisticsStore(KzStatAsioFormat, clientRate_ | clientWordSize_);
    // running_ is set last, so EnterBuffers only lets the completion path in once the rings, flags
    // and current half are reset.
    running_.store(true);
}

void KzAsioClient::SetThreadPriority(const std::uint8_t* request, ULONG requestBytes,
                                     Reply& reply) {
    std::uint32_t priority = 0;
    if (!ReadU32(request, requestBytes, KZASIO_PARAM_OFFSET, &priority)) {
        reply.Fail(KZASIO_STATUS_FAILED);
        return;
    }
    // Any caller sets its own thread (the calling thread, never another) to a real-time
    // priority of 16 to 31; other values are refused.
    if (priority < KZASIO_MIN_THREAD_PRIORITY || priority > KZASIO_MAX_THREAD_PRIORITY) {
        reply.Fail(KZASIO_STATUS_FAILED);
        return;
    }
    // KeGetCurrentThread is the thread that sent the request, so no handle or thread ID from the
    // request is used.
    KeSetPriorityThread(KeGetCurrentThread(), static_cast<KPRIORITY>(priority));
    reply.Status(KZASIO_STATUS_OK);
}

void KzAsioClient::Parameter(const std::uint8_t* request, ULONG requestBytes, Reply& reply) {
    std::uint32_t op = 0;
    std::uint32_t index = 0;
    std::uint32_t value = 0;
    if (!ReadU32(request, requestBytes, KZASIO_PARAM_OFFSET, &op) ||
        !ReadU32(request, requestBytes, KZASIO_PARAM_OFFSET + 4, &index)) {
        reply.Fail(KZASIO_STATUS_FAILED);
        return;
    }
    // A slot index out of range answers a failed status word while the request itself succeeds.
    if (index >= KZASIO_PARAMETER_SLOTS) {
        reply.Status(KZASIO_STATUS_FAILED);
        return;
    }
    // Example: op GET with index 3 answers parameters_[3] in word 0. Op SET with index 3 also
    // needs a u32 at KZASIO_PARAM_OFFSET + 8 and stores it in that slot.
    if (op == KZASIO_PARAMETER_GET) {
        reply.Word(0, parameters_[index]);
        reply.Status(KZASIO_STATUS_OK);
    } else if (op == KZASIO_PARAMETER_SET &&
               ReadU32(request, requestBytes, KZASIO_PARAM_OFFSET + 8, &value)) {
        parameters_[index] = value;
        reply.Status(KZASIO_STATUS_OK);
    } else {
        reply.Status(KZASIO_STATUS_FAILED);
    }
}

void KzAsioClient::SetClientName(const std::uint8_t* request, ULONG requestBytes, Reply& reply) {
    // The name starts at KZASIO_PARAM_OFFSET, so a request no longer than that carries no name.
    if (requestBytes <= KZASIO_PARAM_OFFSET) {
        reply.Fail(KZASIO_STATUS_FAILED);
        return;
    }
    // At most 63 characters are kept: a longer or unterminated name is cut there.
    const ULONG available = requestBytes - KZASIO_PARAM_OFFSET;
    // Example: 10 bytes after the offset with no zero byte keep all 10 characters; a 100-byte name
    // keeps only KZASIO_CLIENT_NAME_BYTES - 1.
    const ULONG limit =
        available < KZASIO_CLIENT_NAME_BYTES - 1 ? available : KZASIO_CLIENT_NAME_BYTES - 1;
    ULONG length = 0;
    while (length < limit && request[KZASIO_PARAM_OFFSET + length] != 0) {
        ++length;
    }
    // The buffer is zeroed first, so no byte of an older, longer name remains past the new one.
    std::memset(clientName_, 0, sizeof(clientName_));
    std::memcpy(clientName_, request + KZASIO_PARAM_OFFSET, length);
    reply.Status(KZASIO_STATUS_OK);
}

void KzAsioClient::GetClientName(Reply& reply) {
    reply.Status(KZASIO_STATUS_OK);
    // The whole 64-byte name buffer is copied into the reply's address area, zero bytes included.
    std::memcpy(reply.Area(), clientName_, sizeof(clientName_));
    if (!running_.load()) {
        reply.status = STATUS_UNSUCCESSFUL;
    }
}

void KzAsioClient::SetPreferredSize(const std::uint8_t* request, ULONG requestBytes, Reply& reply) {
    std::uint32_t frames = 0;
    if (!ReadU32(request, requestBytes, KZASIO_PARAM_OFFSET, &frames)) {
        reply.Fail(KZASIO_STATUS_FAILED);
        return;
    }
    // A size the client could never create is refused; the setting stays as it was.
    if (frames == 0 || frames > KZASIO_MAX_FRAMES) {
        reply.Fail(KZASIO_STATUS_FAILED);
        return;
    }
    Settle();
    preferredSizeSetting_ = frames;
    // Stored in the driver values, so the next Bind reads it as its preferred size.
    g_KzParameters.ASIOPerfBufferSize = frames;
    if (link_ != nullptr) {
        link_->SaveParameters();
    }
    reply.Status(KZASIO_STATUS_OK);
    // The client learns of the new size through a reset notification.
    PostNotify(KZASIO_NOTIFY_RESET);
}

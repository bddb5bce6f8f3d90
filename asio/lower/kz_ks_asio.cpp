// KzKSASIO's requests of KSPROPSETID_KzAsio: one handle to the filter per
// request, the parameters in the calling program's layout, the reply words
// read only where an operation needs them.
#include "asio/lower/kz_ks_asio.h"

#include <cstring>

#include "asio/interface/kz_iasio.h"
#include "platform/files/files.h"
#include "platform/win32/device_io.h"
#include "shared/kz_asio_protocol.h"
#include "shared/kz_property_sets.h"

namespace {

// A request of up to 88 bytes, its parameters written at their offsets.
struct Request {
    // Sized for the largest request, the client-name one, and zeroed, so any parameter left unset
    // goes out as zero.
    std::uint8_t bytes[KZASIO_NAME_REQUEST_BYTES] = {};
    DWORD size = KZASIO_REQUEST_BYTES;

    explicit Request(std::uint32_t id, DWORD requestSize = KZASIO_REQUEST_BYTES)
        : size(requestSize) {
        // The property-set GUID occupies bytes 0 to 15 and is stamped in by SendProperty; the id
        // follows at 16 and the flags at 20, so parameters begin at 24.
        std::memcpy(bytes + 16, &id, sizeof id);
    }
    void U32(std::uint32_t offset, std::uint32_t value) {
        std::memcpy(bytes + offset, &value, sizeof value);
    }
    // A handle in the program's width.
    void Handle(std::uint32_t offset, HANDLE handle) {
        const auto value = reinterpret_cast<std::uint64_t>(handle);
        // Windows is little-endian, so the first 4 bytes of the widened value are its low half;
        // e.g. handle 0x1A4 goes out as A4 01 00 00 in either width.
        std::memcpy(bytes + offset, &value, KzKSASIOIs32BitProgram() ? 4 : 8);
    }
};

struct Reply {
    // Aligned and sized for the 64-bit layout; a 32-bit program asks for the smaller reply size
    // only.
    alignas(8) std::uint8_t bytes[KZASIO_REPLY_BYTES64] = {};
    DWORD size = KzKSASIOIs32BitProgram() ? KZASIO_REPLY_BYTES32 : KZASIO_REPLY_BYTES64;
    DWORD returned = 0;

    std::uint32_t Word(unsigned index) const {
        std::uint32_t value = 0;
        // memcpy reads a 32-bit word at byte 4×index without assuming alignment, e.g. index 2
        // reads bytes 8 to 11.
        std::memcpy(&value, bytes + 4 * index, sizeof value);
        return value;
    }
};

constexpr DWORD kValueRequestBytes = 32;
constexpr DWORD kParameterRequestBytes = 40;
// 40 bytes cover the three parameter words at 24, 28 and 32. 48 bytes cover a handle at 24 plus
// three counts, which end at byte 44 in the 64-bit layout.
constexpr DWORD kCreateRequestBytes = 48;

}  // namespace

// Finds the filter on first use, then opens a fresh handle for every request and closes it
// afterwards. It stamps the GUID and the GET flag into the caller's buffer, so callers fill in
// only the id and the parameters.
bool KzKSASIO::SendProperty(void* request, DWORD requestBytes, void* reply, DWORD replyBytes,
                            DWORD* bytesReturned) {
    if (!Found() && !FindFilter()) {
        return false;
    }
    // Bad arguments are refused before any handle is opened, so a refusal leaves no handle behind.
    if (request == nullptr || requestBytes < KZASIO_REQUEST_BYTES || reply == nullptr ||
        bytesReturned == nullptr) {
        return false;
    }
    HANDLE filter = CreateFileA(filterPath_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (filter == INVALID_HANDLE_VALUE) {
        return false;
    }
    auto* bytes = static_cast<std::uint8_t*>(request);
    std::memcpy(bytes, &KSPROPSETID_KzAsio, sizeof(GUID));
    const std::uint32_t flags = KSPROPERTY_TYPE_GET;
    std::memcpy(bytes + 20, &flags, sizeof flags);
    // The reply is cleared first, so any word the driver did not write reads as 0.
    std::memset(reply, 0, replyBytes);
    *bytesReturned = 0;
    const BOOL ok = DeviceIoControl(filter, IOCTL_KS_PROPERTY, request, requestBytes, reply,
                                    replyBytes, bytesReturned, nullptr);
    if (!ok) {
        // The error is kept only on failure; a later success leaves the last error in place.
        lastError_.store(GetLastError());
    }
    CloseHandle(filter);
    return ok != FALSE;
}

namespace {

bool Send(KzKSASIO& client, Request& request, Reply& reply) {
    return client.SendProperty(request.bytes, request.size, reply.bytes, reply.size,
                               &reply.returned);
}

// The reply is discarded, so true means only that the request itself succeeded.
bool SendPlain(KzKSASIO& client, std::uint32_t id) {
    Request request(id);
    Reply reply;
    return Send(client, request, reply);
}

bool SendValue(KzKSASIO& client, std::uint32_t id, std::uint32_t value) {
    Request request(id, kValueRequestBytes);
    request.U32(KZASIO_PARAM_OFFSET, value);
    Reply reply;
    return Send(client, request, reply);
}

// Words 0 to count-1 of a request without parameters; null outputs refused.
bool ReadWords(KzKSASIO& client, std::uint32_t id, std::uint32_t* const* outputs, unsigned count) {
    // Every output is checked before anything is sent, so a null output neither sends a request
    // nor leaves some outputs written.
    for (unsigned i = 0; i < count; ++i) {
        if (outputs[i] == nullptr) {
            return false;
        }
    }
    Request request(id);
    Reply reply;
    if (!Send(client, request, reply)) {
        return false;
    }
    // The reply length is not checked here; words the driver did not return come out as 0 from the
    // cleared reply.
    for (unsigned i = 0; i < count; ++i) {
        *outputs[i] = reply.Word(i);
    }
    return true;
}

}  // namespace

bool KzKSASIO::CreateBuffers(KzAsioStreamInfo& record) {
    const bool is32 = KzKSASIOIs32BitProgram();
    Request request(KSPROPERTY_KZASIO_CREATE_BUFFERS, kCreateRequestBytes);
    // The handle is 4 bytes wide in a 32-bit program and 8 in a 64-bit one, so the counts after it
    // start at 28 or 32. In 64-bit they sit at 32 for total, 36 for inputs and 40 for frames.
    request.Handle(24, record.event);
    const std::uint32_t at = is32 ? 28 : 32;
    request.U32(at, record.total);
    request.U32(at + 4, record.inputs);
    request.U32(at + 8, record.bufferFrames);
    Reply reply;
    // Every early failure reports ASE_InvalidMode, except a zero channel address, which reports
    // ASE_NoMemory.
    record.result = ASE_InvalidMode;
    // Only a reply that fills the full requested size is used.
    if (!Send(*this, request, reply) || reply.returned < reply.size) {
        return false;
    }
    const std::uint32_t halfBytes = reply.Word(0);
    const std::uint32_t bytesPerSample = reply.Word(1);
    const std::uint32_t area = is32 ? KZASIO_AREA_OFFSET32 : KZASIO_AREA_OFFSET64;
    const std::uint32_t width = is32 ? 4 : 8;
    // The area holds so many addresses; a model with more channels cannot be served.
    if (bytesPerSample == 0 || record.total == 0 || area + record.total * width > reply.size) {
        return false;
    }
    for (std::uint32_t c = 0; c < record.total; ++c) {
        std::uint64_t address = 0;
        // The address is copied into a zeroed 64-bit value, so a 4-byte address fills only its low
        // half.
        std::memcpy(&address, reply.bytes + area + c * width, width);
        if (address == 0) {
            record.result = ASE_NoMemory;
            return false;
        }
        record.channels[c] = reinterpret_cast<std::uint8_t*>(address);
        // Both halves are cleared, 2 × halfBytes bytes, so playback starts from silence.
        std::memset(record.channels[c], 0, 2 * static_cast<std::size_t>(halfBytes));
    }
    record.result = ASE_SUCCESS;
    record.halfBytes = halfBytes;
    record.bytesPerSample = bytesPerSample;
    // For example, halfBytes 1536 with 3 bytes per sample gives 512 frames per half.
    record.framesPerHalf = halfBytes / bytesPerSample;
    // The three shared words are not separate allocations; they sit at the same trailer offset in
    // channels 0, 1 and 2.
    const std::uint32_t trailer = KzAsioTrailerOffset(halfBytes);
    record.currentHalf = record.channels[0] + trailer;
    // Models have at least two inputs and two outputs: channels 1 and 2 exist.
    record.lateCounter =
        reinterpret_cast<std::uint32_t*>(record.channels[record.total > 1 ? 1 : 0] + trailer);
    record.overrunCounter =
        reinterpret_cast<std::uint32_t*>(record.channels[record.total > 2 ? 2 : 0] + trailer);
    return true;
}

bool KzKSASIO::DisposeBuffers() {
    return SendPlain(*this, KSPROPERTY_KZASIO_DISPOSE_BUFFERS);
}

bool KzKSASIO::SetSampleRate(std::uint32_t rate) {
    return SendValue(*this, KSPROPERTY_KZASIO_SET_SAMPLE_RATE, rate);
}

bool KzKSASIO::Open(std::uint32_t* probe) {
    Request request(KSPROPERTY_KZASIO_OPEN);
    Reply reply;
    if (!Send(*this, request, reply)) {
        return false;
    }
    if (probe != nullptr) {
        *probe = reply.Word(0);
    }
    // The probe receives word 0 whatever the outcome. Success also needs word 1 to be zero, and
    // from a cleared reply a missing word 1 also reads as zero.
    return reply.Word(1) == 0;
}

bool KzKSASIO::GetBufferSizes(std::uint32_t* minFrames, std::uint32_t* maxFrames,
                              std::uint32_t* preferredFrames) {
    std::uint32_t* const outputs[] = {minFrames, maxFrames, preferredFrames};
    return ReadWords(*this, KSPROPERTY_KZASIO_GET_BUFFER_SIZES, outputs, 3);
}

bool KzKSASIO::GetLatencies(std::uint32_t* input, std::uint32_t* output) {
    std::uint32_t* const outputs[] = {input, output};
    return ReadWords(*this, KSPROPERTY_KZASIO_GET_LATENCIES, outputs, 2);
}

bool KzKSASIO::Start() {
    return SendPlain(*this, KSPROPERTY_KZASIO_START);
}
bool KzKSASIO::Stop() {
    return SendPlain(*this, KSPROPERTY_KZASIO_STOP);
}

bool KzKSASIO::SetRemovalEvent(HANDLE event) {
    if (event == nullptr) {
        return false;
    }
    Request request(KSPROPERTY_KZASIO_SET_REMOVAL_EVENT, kValueRequestBytes);
    request.Handle(KZASIO_PARAM_OFFSET, event);
    Reply reply;
    return Send(*this, request, reply);
}

bool KzKSASIO::SetNotifyEvent(HANDLE event) {
    if (event == nullptr) {
        return false;
    }
    Request request(KSPROPERTY_KZASIO_SET_NOTIFY_EVENT, kValueRequestBytes);
    request.Handle(KZASIO_PARAM_OFFSET, event);
    Reply reply;
    return Send(*this, request, reply);
}

bool KzKSASIO::GetNotifyStatus(std::uint32_t* status) {
    Request request(KSPROPERTY_KZASIO_GET_NOTIFY_STATUS);
    Reply reply;
    // Unlike ReadWords, this demands a full-sized reply before the status is trusted.
    if (status == nullptr || !Send(*this, request, reply) || reply.returned < reply.size) {
        return false;
    }
    *status = reply.Word(0);
    return true;
}

bool KzKSASIO::SetWordSize(std::uint32_t bits) {
    return SendValue(*this, KSPROPERTY_KZASIO_SET_WORD_SIZE, bits);
}

bool KzKSASIO::GetFormat(std::uint32_t* rate, std::uint32_t* bits) {
    std::uint32_t* const outputs[] = {rate, bits};
    return ReadWords(*this, KSPROPERTY_KZASIO_GET_FORMAT, outputs, 2);
}

bool KzKSASIO::Parameter(std::uint32_t index, std::uint32_t* value, bool write) {
    // The index is bounded by the slot count before anything is sent.
    if (value == nullptr || index >= KZASIO_PARAMETER_SLOTS) {
        return false;
    }
    Request request(KSPROPERTY_KZASIO_PARAMETER, kParameterRequestBytes);
    request.U32(24, write ? KZASIO_PARAMETER_SET : KZASIO_PARAMETER_GET);
    request.U32(28, index);
    // The value is sent for a get as well. Only a get copies reply word 0 back into it.
    request.U32(32, *value);
    Reply reply;
    if (!Send(*this, request, reply)) {
        return false;
    }
    if (!write) {
        *value = reply.Word(0);
    }
    return true;
}

bool KzKSASIO::SetReampMode(bool on) {
    // On and off are separate property ids that carry no parameters.
    return SendPlain(*this, on ? KSPROPERTY_KZASIO_REAMP_ON : KSPROPERTY_KZASIO_REAMP_OFF);
}

bool KzKSASIO::SetClientName(const char* name) {
    if (name == nullptr) {
        return false;
    }
    Request request(KSPROPERTY_KZASIO_SET_CLIENT_NAME, KZASIO_NAME_REQUEST_BYTES);
    // At most KZASIO_CLIENT_NAME_BYTES − 1 bytes are copied into the zeroed request, so the name
    // always keeps a terminator inside its field.
    std::memcpy(request.bytes + KZASIO_PARAM_OFFSET, name,
                strnlen(name, KZASIO_CLIENT_NAME_BYTES - 1));
    Reply reply;
    return Send(*this, request, reply);
}

bool KzKSASIO::GetClientName(char buffer[KZ_KSASIO_CLIENT_NAME_ROOM]) {
    if (buffer == nullptr) {
        return false;
    }
    Request request(KSPROPERTY_KZASIO_GET_CLIENT_NAME);
    Reply reply;
    const bool ok = Send(*this, request, reply);
    // The driver copies the name even when it fails the request (delivery off).
    const std::uint32_t area =
        KzKSASIOIs32BitProgram() ? KZASIO_AREA_OFFSET32 : KZASIO_AREA_OFFSET64;
    // The name is read from the reply's address area whether the request succeeded or not; a
    // driver that wrote nothing leaves an empty string there.
    const char* text = reinterpret_cast<const char*>(reply.bytes + area);
    // The length is capped at the room minus one, so the terminator written after it stays inside
    // the buffer.
    const std::size_t length = strnlen(text, KZ_KSASIO_CLIENT_NAME_ROOM - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return ok;
}

bool KzKSASIO::SetPreferredBufferSize(std::uint32_t frames) {
    return SendValue(*this, KSPROPERTY_KZASIO_SET_PREFERRED_BUFFER_SIZE, frames);
}

bool KzKSASIO::GetBufferSettings(std::uint32_t* minFrames, std::uint32_t* maxFrames,
                                 std::uint32_t* setting) {
    // The third word is the current setting, read the same way as the minimum and maximum.
    std::uint32_t* const outputs[] = {minFrames, maxFrames, setting};
    return ReadWords(*this, KSPROPERTY_KZASIO_GET_BUFFER_SETTINGS, outputs, 3);
}

bool KzKSASIO::SetThreadPriority(std::uint32_t priority) {
    // The priority is passed through unchanged; its meaning is the audio driver's.
    return SendValue(*this, KSPROPERTY_KZASIO_SET_THREAD_PRIORITY, priority);
}

/*
 * Sends the proxy's IOCTL-shaped requests as KS property GETs on a filter found by its
 * description. Each exchange maps the IOCTL code to a property id, fills a request record, and
 * calls SendProperty, which opens the filter, sends IOCTL_KS_PROPERTY and closes it. The reply is
 * then checked by the kz_drvio_reply functions. found_ and filterPath_ are shared state: Open,
 * Close and a failed lookup clear found_, and the next SendProperty looks the filter up again.
 * Small exchanges use records on the stack; ControlInOutEx uses the member buffers.
 */
#include "devmgr/transport/kz_ks_drvio.h"

#include <algorithm>
#include <cstring>

#include "devmgr/manager/kz_filter_lookup.h"
#include "devmgr/transport/kz_drvio_reply.h"
#include "shared/kz_property_sets.h"
#include "shared/kz_proxy_protocol.h"

namespace {

// A name longer than the field holds is cut to it.
std::string Bounded(const char* text) {
    // strnlen stops at kNameRoom - 1, so at most 255 characters are kept; null gives an empty
    // name.
    return text == nullptr ? std::string()
                           : std::string(text, strnlen(text, KzKSDrvIO::kNameRoom - 1));
}

void Prepare(KzDrvIoRequest* request, std::int32_t id, std::uint32_t payloadLength) {
    request->Property.Set = KSPROPSETID_KzDrvIO;
    request->Property.Id = static_cast<ULONG>(id);
    request->Property.Flags = KSPROPERTY_TYPE_GET;
    request->payloadLength = payloadLength;
}

void PrepareReply(KzDrvIoReply* reply) {
    // The zeroed data and length make a reply the driver did not fill read as empty; capacity
    // gives the size of the head's data area.
    std::memset(reply->data, 0, sizeof reply->data);
    reply->capacity = KZ_DRVIO_PAYLOAD_BYTES;
    reply->length = 0;  // a head the driver did not write reads as no reply
    reply->reserved = 0;
}

}  // namespace

// Starting at the head sizes means ControlInOutEx's max() only ever grows the buffers.
KzKSDrvIO::KzKSDrvIO() : request_(KZ_DRVIO_REQUEST_BYTES), reply_(KZ_DRVIO_REPLY_BYTES) {}

// Delegates first so the buffers exist before the lookup.
KzKSDrvIO::KzKSDrvIO(const char* filterName) : KzKSDrvIO() {
    filterName_ = Bounded(filterName);
    FindFilter();
}

bool KzKSDrvIO::SetFilterName(const char* name) {
    filterName_ = Bounded(name);
    // With the list empty, FindFilter uses filterName_ alone.
    names_.clear();
    return FindFilter();
}

bool KzKSDrvIO::SetFilterNames(const char* const* names, std::uint32_t count) {
    names_.clear();
    // Null neither looks anything up nor clears found_; it answers the earlier result.
    if (names == nullptr) {
        return found_;
    }
    // Names past kMaxNames are dropped without notice.
    for (std::uint32_t i = 0; i < count && i < kMaxNames; ++i) {
        names_.push_back(Bounded(names[i]));
    }
    return FindFilter();
}

bool KzKSDrvIO::FindFilter() {
    char path[KZ_FILTER_PATH_ROOM] = "";
    // Cleared first so that a failed lookup leaves found_ false and the next exchange tries again;
    // filterPath_ keeps the old path, but it is not used while found_ is false.
    found_ = false;
    foundIndex_ = -1;
    if (names_.empty()) {
        found_ = FindFilterPathByDescription(filterName_.c_str(), path);
    } else {
        for (std::size_t i = 0; i < names_.size() && !found_; ++i) {
            found_ = FindFilterPathByDescription(names_[i].c_str(), path);
            // The loop condition stops at the first name found, so foundIndex_ keeps that index;
            // the single-name branch leaves it at -1.
            foundIndex_ = found_ ? static_cast<std::int32_t>(i) : -1;
        }
    }
    if (found_) {
        filterPath_ = path;
    }
    return found_;
}

// No handle is held here; opening only forces a fresh lookup.
bool KzKSDrvIO::Open() {
    found_ = false;
    return true;
}

bool KzKSDrvIO::Close() {
    found_ = false;
    return true;
}

std::int32_t KzKSDrvIO::PropertyIdFromIoctl(DWORD code) {
    switch (code) {
        case IOCTL_KZPROXY_DEVICE_COMMAND:
            return KSPROPERTY_KZDRVIO_COMMAND;
        case IOCTL_KZPROXY_GET_VERSION:
            return KSPROPERTY_KZDRVIO_GET_VERSION;
        case IOCTL_KZPROXY_SET_NOTIFY_EVENTS:
            return KSPROPERTY_KZDRVIO_SET_NOTIFY_EVENTS;
        case IOCTL_KZPROXY_CLEAR_NOTIFY_EVENTS:
            return KSPROPERTY_KZDRVIO_CLEAR_NOTIFY_EVENTS;
        case IOCTL_KZPROXY_ENGINE_REQUEST:
            return KSPROPERTY_KZDRVIO_ENGINE_MESSAGE;
        default:
            return -1;
    }
}

bool KzKSDrvIO::SendProperty(std::uint8_t* request, std::uint32_t requestBytes, std::uint8_t* reply,
                             std::uint32_t replyBytes, std::uint32_t* returned) {
    // Looks the filter up lazily when the found mark was cleared.
    if (!found_ && !FindFilter()) {
        return false;
    }
    if (reply == nullptr || returned == nullptr) {
        return false;
    }
    *returned = 0;
    // The filter is opened for each exchange and closed after it, so a device that went away fails
    // here rather than through a stale handle.
    HANDLE filter =
        CreateFileA(filterPath_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (filter == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD bytes = 0;
    const BOOL done = DeviceIoControl(filter, IOCTL_KS_PROPERTY, request, requestBytes, reply,
                                      replyBytes, &bytes, nullptr);
    if (!done) {
        // lastError_ takes only DeviceIoControl's error; a failed CreateFileA leaves it as it was.
        lastError_ = GetLastError();
    }
    CloseHandle(filter);
    *returned = bytes;
    return done != FALSE;
}

bool KzKSDrvIO::ExchangeSmall(std::int32_t id, const void* payload, std::uint32_t payloadLength,
                              std::uint8_t* output, std::uint32_t* outputLength) {
    // The zeroed record means unused payload bytes go out as zeros; callers keep payloadLength at
    // 512 or below.
    KzDrvIoRequest request{};
    if (payload != nullptr) {
        std::memcpy(request.payload, payload, payloadLength);
    }
    Prepare(&request, id, payloadLength);
    KzDrvIoReply reply;
    PrepareReply(&reply);
    std::uint32_t returned = 0;
    auto* replyBytes = reinterpret_cast<std::uint8_t*>(&reply);
    return SendProperty(reinterpret_cast<std::uint8_t*>(&request), sizeof request, replyBytes,
                        sizeof reply, &returned) &&
           KzDrvIoTakeReply(replyBytes, sizeof reply, returned, output, outputLength);
}

bool KzKSDrvIO::Control(DWORD code) {
    const std::int32_t id = PropertyIdFromIoctl(code);
    if (id < 0) {
        return false;
    }
    std::uint8_t ignored[KZ_DRVIO_PAYLOAD_BYTES];
    std::uint32_t length = sizeof ignored;
    // The reply is discarded but must still pass KzDrvIoTakeReply: short form, at most 512 bytes.
    return ExchangeSmall(id, nullptr, KZ_DRVIO_PAYLOAD_BYTES, ignored, &length);
}

bool KzKSDrvIO::ControlInPlace(DWORD code, void* buffer, std::uint32_t length) {
    const std::int32_t id = PropertyIdFromIoctl(code);
    if (id < 0 || buffer == nullptr || length < 1 || length > KZ_DRVIO_PAYLOAD_BYTES) {
        return false;
    }
    // `length` is also the reply's capacity; with 4 bytes sent, an 8-byte reply fails.
    return ExchangeSmall(id, buffer, length, static_cast<std::uint8_t*>(buffer), &length);
}

bool KzKSDrvIO::ControlInPlaceVar(DWORD code, void* buffer, std::uint32_t* length) {
    if (buffer == nullptr || length == nullptr || *length < 1 || *length > KZ_DRVIO_PAYLOAD_BYTES) {
        return false;
    }
    std::uint32_t replyLength = *length;
    // The id is not checked here, so an unmapped code goes out as -1.
    if (!ExchangeSmall(PropertyIdFromIoctl(code), buffer, *length,
                       static_cast<std::uint8_t*>(buffer), &replyLength)) {
        return false;
    }
    *length = replyLength;
    return true;
}

bool KzKSDrvIO::ControlInOut(DWORD code, const void* input, void* output, std::uint32_t length) {
    const std::int32_t id = PropertyIdFromIoctl(code);
    if (id < 0 || input == nullptr || output == nullptr || length < 1 ||
        length > KZ_DRVIO_PAYLOAD_BYTES) {
        return false;
    }
    return ExchangeSmall(id, input, length, static_cast<std::uint8_t*>(output), &length);
}

bool KzKSDrvIO::ControlInOutEx(DWORD code, const void* input, std::uint32_t inputLength,
                               void* output, std::uint32_t outputLength) {
    const std::int32_t id = PropertyIdFromIoctl(code);
    // The guards keep the head size plus either length from wrapping past UINT32_MAX; an
    // inputLength of 0xFFFFFFFF is refused.
    if (id < 0 || input == nullptr || output == nullptr || inputLength == 0 ||
        inputLength > UINT32_MAX - KZ_DRVIO_REQUEST_BYTES ||
        outputLength > UINT32_MAX - KZ_DRVIO_REPLY_BYTES) {
        return false;
    }
    // A payload of up to 512 bytes travels in the record's own area, a longer one behind it.
    const bool large = inputLength > KZ_DRVIO_PAYLOAD_BYTES;
    const std::uint32_t requestBytes = KZ_DRVIO_REQUEST_BYTES + (large ? inputLength : 0);
    // assign zero-fills the whole buffer on every call and never shrinks it.
    request_.assign(std::max<std::size_t>(request_.size(), requestBytes), 0);
    auto* request = reinterpret_cast<KzDrvIoRequest*>(request_.data());
    // For a large payload the record's own payload area stays zero, while payloadLength still
    // gives the full input length.
    std::memcpy(large ? request_.data() + KZ_DRVIO_REQUEST_BYTES : request->payload, input,
                inputLength);
    Prepare(request, id, inputLength);
    // A reply of more than 512 bytes is received behind the 524-byte head.
    const std::uint32_t replyBytes =
        KZ_DRVIO_REPLY_BYTES + (outputLength > KZ_DRVIO_PAYLOAD_BYTES ? outputLength : 0);
    reply_.assign(std::max<std::size_t>(reply_.size(), replyBytes), 0);
    PrepareReply(reinterpret_cast<KzDrvIoReply*>(reply_.data()));
    std::uint32_t returned = 0;
    // KzDrvIoTakeOutput accepts either reply form, as long as it carries at least outputLength
    // bytes.
    return SendProperty(request_.data(), requestBytes, reply_.data(), replyBytes, &returned) &&
           KzDrvIoTakeOutput(reply_.data(), replyBytes, returned,
                             static_cast<std::uint8_t*>(output), outputLength);
}

bool KzKSDrvIO::SendCommand8(const std::uint8_t* request) {
    if (request == nullptr) {
        return false;
    }
    std::uint8_t ignored[KZ_DRVIO_PAYLOAD_BYTES];
    std::uint32_t length = sizeof ignored;
    // Only the 8 bytes are sent; the reply must still fit the 512-byte scratch buffer for the call
    // to succeed.
    return ExchangeSmall(KSPROPERTY_KZDRVIO_COMMAND, request, 8, ignored, &length);
}

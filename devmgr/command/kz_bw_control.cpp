/*
 * Implements the legacy command set over the device proxy. It opens the proxy through
 * KzDeviceControl, selects the product's endpoint class on the handle, and sends each kind of
 * request through its own proxy IOCTL. It also owns an event waiter and a message queue.
 * SetNotifyCallback stores the callback in the waiter and then posts a message; the queue's
 * handler runs the waiter's loop on the queue's thread, and that thread stays inside the loop
 * until the waiter is stopped. For this reason the waiter must be stopped before the queue can
 * stop promptly.
 */
#include "devmgr/command/kz_bw_control.h"

#include <cstring>

#include "devmgr/support/kzdm_trace.h"
#include "shared/kz_proxy_protocol.h"

namespace {

// The proxy's version answer: its packed version and its build text.
constexpr std::uint32_t kVersionAnswerBytes = 68;

// Keeps only the low 32 bits of the handle, so the five-handle array is 20 bytes in both 32-bit
// and 64-bit builds.
std::uint32_t HandleWord(HANDLE handle) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

}  // namespace

KzBwControl::KzBwControl() : KzDeviceControl(KZ_PROXY_USER_PATH) {
    // A failure here is only traced, and construction goes on.
    if (!queue_.Create(&KzBwControl::OnQueueMessage, this) || !queue_.Start()) {
        KzDMTrace(KZDM_TRACE_ERROR, "KzBwControl could not start its message queue.\n");
    }
}

KzBwControl::~KzBwControl() {
    // The waiter's loop holds the queue's thread: ending it first lets the
    // thread go at once instead of after the queue's whole time-out.
    waiter_.Stop();
    if (!queue_.Stop(KZ_BW_QUEUE_STOP_MS)) {
        KzDMTrace(KZDM_TRACE_ERROR, "KzBwControl's message queue did not stop within %u ms.\n",
                  static_cast<unsigned>(KZ_BW_QUEUE_STOP_MS));
    }
}

// The order of steps matters. The handle is opened first and the class is then selected on it, so
// a failed selection must close the handle it just opened.
std::uint32_t KzBwControl::Open(std::uint16_t productId) {
    if (!KzDeviceControl::Open()) {
        return KZ_CLIENT_FAILED;
    }
    // A handle left on another class would reach another device's endpoint.
    if (SelectClass(productId) != KZ_CLIENT_OK) {
        KzDeviceControl::Close();
        return KZ_CLIENT_FAILED;
    }
    return KZ_CLIENT_OK;
}

std::uint32_t KzBwControl::Close() {
    return KzDeviceControl::Close() ? KZ_CLIENT_OK : KZ_CLIENT_FAILED;
}

std::uint32_t KzBwControl::SelectClass(std::uint16_t productId) {
    // The class word is passed as a 4-byte in-place buffer.
    std::uint32_t endpointClass = KzProxyEndpointClass(productId);
    std::uint32_t length = sizeof endpointClass;
    return ControlInPlaceVar(IOCTL_KZPROXY_SELECT_CLASS, &endpointClass, &length)
               ? KZ_CLIENT_OK
               : KZ_CLIENT_FAILED;
}

std::uint32_t KzBwControl::RegisterNotifyEvents(HANDLE stop, HANDLE removal, HANDLE spareA,
                                                HANDLE arrival, HANDLE spareB) {
    // The order of the handles is the proxy's layout: stop, removal, spareA, arrival, spareB.
    std::uint32_t handles[5] = {HandleWord(stop), HandleWord(removal), HandleWord(spareA),
                                HandleWord(arrival), HandleWord(spareB)};
    std::uint32_t length = sizeof handles;
    return ControlInPlaceVar(IOCTL_KZPROXY_SET_NOTIFY_EVENTS, handles, &length) ? KZ_CLIENT_OK
                                                                                : KZ_CLIENT_FAILED;
}

std::uint32_t KzBwControl::ClearNotifyEvents() {
    return Control(IOCTL_KZPROXY_CLEAR_NOTIFY_EVENTS) ? KZ_CLIENT_OK : KZ_CLIENT_FAILED;
}

bool KzBwControl::Exchange(std::uint8_t* request, std::uint32_t* length) {
    return ControlInPlaceVar(IOCTL_KZPROXY_DEVICE_COMMAND, request, length);
}

// Succeeds only when exactly 4 answer bytes come back. *result is written only on success and is
// left untouched on failure.
bool KzBwControl::ExchangeEngine(const void* payload, std::uint32_t length, std::uint32_t* result) {
    // The relay writes the result word over the start of the request's buffer.
    std::uint32_t returned = 0;
    std::uint32_t answer = 0;
    if (!ControlInOutEx(IOCTL_KZPROXY_ENGINE_REQUEST, payload, length, &answer, sizeof answer,
                        &returned) ||
        returned != sizeof answer) {
        return false;
    }
    *result = answer;
    return true;
}

// Only the first KZ_LEGACY_REQUEST_MIN_BYTES of the request are sent. The call counts as a success
// only when exactly length bytes come back.
bool KzBwControl::ExchangeCapture(const std::uint8_t* request, std::uint8_t* out,
                                  std::uint32_t length) {
    std::uint32_t returned = 0;
    return ControlInOutEx(IOCTL_KZPROXY_DEVICE_COMMAND, request, KZ_LEGACY_REQUEST_MIN_BYTES, out,
                          length, &returned) &&
           returned == length;
}

// out must hold 68 bytes. It is zeroed first, so any bytes a short answer does not write read as
// zero. *returned carries the proxy's count unchanged.
bool KzBwControl::ExchangeVersion(std::uint8_t* out, std::uint32_t* returned) {
    std::memset(out, 0, kVersionAnswerBytes);
    return ControlInOutEx(IOCTL_KZPROXY_GET_VERSION, nullptr, 0, out, kVersionAnswerBytes,
                          returned);
}

std::uint32_t KzBwControl::SetNotifyCallback(KzBwNotifyCallback fn, void* context) {
    // A null fn is rejected before the waiter is touched, so the current callback is kept.
    if (fn == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    // The callback is stored before the post, so the loop sees it once it runs. If the post fails,
    // the callback stays set but no loop runs.
    waiter_.SetCallback(fn, context);
    return queue_.Post(KZ_BW_MSG_RUN_WAITER, KZ_BW_MSG_RUN_WAITER_TOKEN, 0) ? KZ_CLIENT_OK
                                                                            : KZ_CLIENT_FAILED;
}

bool KzBwControl::StopNotify() {
    return waiter_.Stop();
}

void KzBwControl::OnQueueMessage(void* context, std::uint32_t code, std::uint32_t a,
                                 std::uint32_t) {
    // Both the code and the token must match; any other message is ignored. Run blocks this thread
    // until the waiter is stopped.
    if (code == KZ_BW_MSG_RUN_WAITER && a == KZ_BW_MSG_RUN_WAITER_TOKEN) {
        static_cast<KzBwControl*>(context)->waiter_.Run();
    }
}

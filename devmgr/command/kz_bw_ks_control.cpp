/*
 * Implements the same legacy command set over a kernel-streaming driver tunnel through KzKSDrvIO,
 * using the same proxy IOCTL codes for each kind of request. Construction sets an initial filter
 * name. Open replaces that name with the caller's and answers 0 whatever KzKSDrvIO::Open does, and
 * Close likewise always answers 0. The engine form depends on the program's word size.
 */
#include "devmgr/command/kz_bw_ks_control.h"

#include "devmgr/support/kzdm_records.h"
#include "shared/kz_proxy_protocol.h"

namespace {

// The name the client looks for until its control gives it the device's own.
constexpr char kInitialFilterName[] = "KzCatrix";

}  // namespace

KzBwKSControl::KzBwKSControl() {
    SetFilterName(kInitialFilterName);
}

// The name is set before opening, so the open looks for the given filter. It should not be null.
std::uint32_t KzBwKSControl::Open(const char* filterName) {
    SetFilterName(filterName);
    KzKSDrvIO::Open();
    return KZ_CLIENT_OK;
}

std::uint32_t KzBwKSControl::Close() {
    KzKSDrvIO::Close();
    return KZ_CLIENT_OK;
}

bool KzBwKSControl::Exchange(std::uint8_t* request, std::uint32_t* length) {
    return ControlInPlaceVar(IOCTL_KZPROXY_DEVICE_COMMAND, request, length);
}

bool KzBwKSControl::ExchangeEngine(const void* payload, std::uint32_t length,
                                   std::uint32_t* result) {
    // The answer is written straight into *result, unlike the proxy client, which copies it
    // through a local variable.
    return ControlInOutEx(IOCTL_KZPROXY_ENGINE_REQUEST, payload, length, result, sizeof *result);
}

bool KzBwKSControl::ExchangeCapture(const std::uint8_t* request, std::uint8_t* out,
                                    std::uint32_t length) {
    // As with the proxy client, only the first KZ_LEGACY_REQUEST_MIN_BYTES of the request are
    // sent.
    return ControlInOutEx(IOCTL_KZPROXY_DEVICE_COMMAND, request, KZ_LEGACY_REQUEST_MIN_BYTES, out,
                          length);
}

bool KzBwKSControl::ExchangeVersion(std::uint8_t* out, std::uint32_t* returned) {
    // The tunnel has no version query: the driver refuses the property that stands for it.
    const std::uint8_t none[68] = {};
    *returned = 0;
    // Sends 68 zero bytes and reads back the same amount into out. *returned stays 0 unless the
    // call succeeds.
    if (!ControlInOut(IOCTL_KZPROXY_GET_VERSION, none, out, sizeof none)) {
        return false;
    }
    *returned = sizeof none;
    return true;
}

bool KzBwKSControl::WideEngineMessages() const {
    // The wide, 16-byte engine form is used in a 64-bit program; a 32-bit program uses the narrow
    // form.
    return !KzDMIs32BitProgram();
}

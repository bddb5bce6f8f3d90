/*
 * Maps a device-control request's code, sizes, buffer presence and sender mode to the job the
 * dispatch runs, or to a refusal status. Codes not listed are refused with
 * STATUS_INVALID_PARAMETER.
 */
#include "kernel/proxy/kz_proxy_request.h"

#include "shared/kz_proxy_protocol.h"

namespace {

KzProxyRequestCheck Job(KzProxyJob job) {
    return {job, STATUS_SUCCESS};
}

KzProxyRequestCheck Refuse(NTSTATUS status) {
    return {KzProxyJob::Refuse, status};
}

}  // namespace

KzProxyRequestCheck KzProxyCheckRequest(const KzProxyRequest& r) {
    // Every job that reads or writes the system buffer needs one of the size it names.
    const bool inputFits4 = r.hasBuffer && r.inputLength >= 4;
    switch (r.code) {
        // These codes have no size or sender check here.
        case IOCTL_KZPROXY_NOP:
            return Job(KzProxyJob::Nop);
        case IOCTL_KZPROXY_NOP2:
            return Job(KzProxyJob::NopKeepLength);
        case IOCTL_KZPROXY_POKE_ENGINE:
            return Job(KzProxyJob::QueuePoke);
        case IOCTL_KZPROXY_ENGINE_REQUEST:
            return Job(KzProxyJob::QueueEngine);
        case IOCTL_KZPROXY_DEVICE_COMMAND:
            return Job(KzProxyJob::QueueCommand);
        case IOCTL_KZPROXY_GET_VERSION:
            // The reply needs 29 bytes, so an output of 28 is refused with STATUS_UNSUCCESSFUL.
            if (!r.hasBuffer || r.outputLength < KZPROXY_VERSION_REPLY_LENGTH) {
                return Refuse(STATUS_UNSUCCESSFUL);
            }
            return Job(KzProxyJob::Version);
        case IOCTL_KZPROXY_REGISTER_ENDPOINT:
            // Endpoints are the audio driver's: a program may not make one.
            if (!r.fromKernel) {
                return Refuse(STATUS_ACCESS_DENIED);
            }
            // The answer is a pointer: the output must hold one.
            if (!inputFits4 || r.outputLength < sizeof(void*)) {
                return Refuse(STATUS_UNSUCCESSFUL);
            }
            return Job(KzProxyJob::Register);
        case IOCTL_KZPROXY_UNREGISTER_ENDPOINT:
            if (!r.fromKernel) {
                return Refuse(STATUS_ACCESS_DENIED);
            }
            // The input must be exactly one of the two sizes; a longer buffer is refused as well.
            if (!r.hasBuffer || (r.inputLength != sizeof(std::uint32_t) &&
                                 r.inputLength != sizeof(KzProxyUnregisterRequest))) {
                return Refuse(STATUS_UNSUCCESSFUL);
            }
            return Job(KzProxyJob::Unregister);
        case IOCTL_KZPROXY_SET_NOTIFY_EVENTS:
            // There is no sender check here, so programs may use this code.
            if (!r.hasBuffer || r.inputLength < 20) {
                return Refuse(STATUS_UNSUCCESSFUL);
            }
            return Job(KzProxyJob::SetNotify);
        case IOCTL_KZPROXY_CLEAR_NOTIFY_EVENTS:
            return Job(KzProxyJob::ClearNotify);
        case IOCTL_KZPROXY_SELECT_CLASS:
            // The input must be exactly 4 bytes. Unlike the other size failures, it is refused
            // with STATUS_INVALID_PARAMETER.
            if (!r.hasBuffer || r.inputLength != sizeof(std::uint32_t)) {
                return Refuse(STATUS_INVALID_PARAMETER);
            }
            return Job(KzProxyJob::SelectClass);
        default:
            return Refuse(STATUS_INVALID_PARAMETER);
    }
}

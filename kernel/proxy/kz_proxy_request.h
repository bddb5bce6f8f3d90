// The proxy's device-control requests as its dispatch sees them: which job a
// control code asks for and whether the request's sizes and sender allow it.
// Pure computation, so that every request a caller can make is checked in one
// place (and can be fuzzed on its own).
#pragma once

#include <cstdint>

#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

enum class KzProxyJob : std::uint8_t {
    Refuse,         // complete with the check's status
    Nop,            // success, no data
    NopKeepLength,  // success, the returned length as the I/O manager set it
    QueueEngine,    // queued: an engine message or list to class | 1
    QueueCommand,   // queued: a legacy device command to class | 2
    QueuePoke,      // queued: an engine message whose result is dropped
    Version,
    Register,
    Unregister,
    SetNotify,
    ClearNotify,
    SelectClass,
};

struct KzProxyRequest {
    ULONG code = 0;
    ULONG inputLength = 0;
    ULONG outputLength = 0;
    bool hasBuffer = false;   // the request carries a system buffer
    bool fromKernel = false;  // the sender ran in kernel mode
};

struct KzProxyRequestCheck {
    KzProxyJob job = KzProxyJob::Refuse;
    NTSTATUS status = STATUS_INVALID_PARAMETER;  // the refusal when job is Refuse
};

// The proxy's version reply: the u32 version, then the build text with its NUL.
inline constexpr std::uint32_t KZPROXY_VERSION = 0x04010168;
inline constexpr char KZPROXY_BUILD_TEXT[] = "Sep  7 2010 at 15:44:08\n";
inline constexpr ULONG KZPROXY_VERSION_REPLY_LENGTH = 4 + sizeof(KZPROXY_BUILD_TEXT);
static_assert(KZPROXY_VERSION_REPLY_LENGTH == 29);

KzProxyRequestCheck KzProxyCheckRequest(const KzProxyRequest& request);

// The KZ_CMD_CONFIG sub-commands of the legacy requests: the settings of the
// streaming engine, its gain banks, the tone engine and the device switches.
// kz_legacy_commands.cpp reads the arguments out of the request (fields past
// the request's end read as 0) and writes the reply words back where they fit.
#pragma once

#include <cstdint>

#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

class KzUsbDevice;

// The values of one request: the u32 at +4 and at +8, and the bytes at +4 and +5.
struct KzConfigArgs {
    std::uint32_t value = 0;
    std::uint32_t value2 = 0;
    std::uint8_t byte4 = 0;
    std::uint8_t byte5 = 0;
};

struct KzConfigReply {
    // The reply length byte is left as sent.
    static constexpr int kKeepLength = -1;

    NTSTATUS status = STATUS_SUCCESS;
    int replyLength = kKeepLength;
    // The words written from +4 on.
    std::uint32_t words[3] = {};
    std::uint32_t wordCount = 0;
};

// Runs one sub-command other than the engine capture.
KzConfigReply KzRunConfigSub(KzUsbDevice* device, std::uint8_t sub, const KzConfigArgs& args);

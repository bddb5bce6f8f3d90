// The legacy requests of the tunnel and the audio properties (see
// kz_legacy_commands.h).
#include "kernel/driver/adapter/kz_legacy_commands.h"

#include <atomic>
#include <cstring>

#include "kernel/driver/adapter/kz_adapter.h"
#include "kernel/driver/adapter/kz_config_commands.h"
#include "kernel/driver/audio/channel_gain_bank.h"
#include "kernel/driver/controls/kz_control_event_reader.h"
#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/driver/kz_streaming_globals.h"
#include "kernel/driver/stream/engine_host_port.h"
#include "kernel/driver/stream/usb_stream_engine.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/tone_engine.h"
#include "shared/kz_version.h"

// Starts zeroed as a static; KzCommandStateReset brings it back to that plus streamFlagA = 1, so
// the two stay in step only if a new field's start value goes in both places.
KzCommandState g_KzCommandState{};

namespace {

// The build date as the version tools show it: "Mmm dd yyyy at hh:mm:ss\n".
void BuildDateText(char (&text)[KZ_BUILD_DATE_BYTES]) {
    // __DATE__ is "Mmm dd yyyy" (11 characters) and __TIME__ is "hh:mm:ss" (8), so the text fills
    // offsets 0-10, 11-14, 15-22, the newline at 23 and the terminator at 24: 25 bytes in all.
    std::memcpy(text, __DATE__, 11);
    std::memcpy(text + 11, " at ", 4);
    std::memcpy(text + 15, __TIME__, 8);
    text[23] = '\n';
    text[24] = '\0';
}

// Copies through memcpy so that offsets inside the request need no 4-byte alignment; the bytes
// keep the host order.
void PutU32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof(value));
}
std::uint32_t GetU32(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

// Dispatches on byte 1. Every sub-command but the engine capture goes through KzRunConfigSub, and
// its reply words are written back only where they fit. The reply length reported is the request's
// byte 3, whether rewritten or left as sent.
NTSTATUS RunConfig(KzUsbDevice* device, std::uint8_t* request, ULONG length, ULONG* replyLength) {
    const std::uint8_t sub = request[1];
    if (sub == KZ_SUB_CAPTURE_ENGINE) {
        // The engine capture writes its block over the request buffer.
        const KzCommandTargets targets = KzCommandTargetsOf(device);
        // The capture block is KZ_CAPTURE_BYTES long, so a shorter buffer, or a device whose
        // engine has no host to capture from, fails before anything is written.
        if (length < KZ_CAPTURE_BYTES || targets.captureEngineInput == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
        return targets.captureEngineInput(targets.context, request, KZ_CAPTURE_BYTES);
    }
    // Only what lies inside the request is read; the rest of the arguments read 0.
    KzConfigArgs args;
    // Each field is read only when the buffer reaches its end: with length 6, value and value2
    // read 0, byte4 is request[4] and byte5 is request[5].
    args.value = length >= 8 ? GetU32(request + 4) : 0;
    args.value2 = length >= 12 ? GetU32(request + 8) : 0;
    args.byte4 = length >= 5 ? request[4] : 0;
    args.byte5 = length >= 6 ? request[5] : 0;
    const KzConfigReply reply = KzRunConfigSub(device, sub, args);
    // Word i lands at offset 4 + 4*i, so three words need lengths 8, 12 and 16. A word whose slot
    // passes the end is dropped, and the status is still returned.
    for (std::uint32_t i = 0; i < reply.wordCount; ++i) {
        const ULONG at = 4 + 4 * i;
        if (length >= at + 4) {
            PutU32(request + at, reply.words[i]);
        }
    }
    if (reply.replyLength != KzConfigReply::kKeepLength) {
        request[3] = static_cast<std::uint8_t>(reply.replyLength);
    }
    *replyLength = request[3];
    return reply.status;
}

}  // namespace

void KzCommandStateReset() {
    // Assigning a value-initialised state zeroes every bank and flag; streamFlagA is the only
    // field that starts non-zero.
    g_KzCommandState = KzCommandState{};
    g_KzCommandState.streamFlagA = 1;
}

namespace {

// One engine message or list from the tunnel, run in the caller's thread by the engine host
// (which counts it): `packed` are the forms of 32-bit callers.
std::uint32_t SendThroughHost(void* context, const void* message, std::uint32_t bytes, bool list,
                              bool packed) {
    auto* host = static_cast<KzEngineHostPort*>(context);
    // A list is passed on whole with its byte count; only single messages are copied into a
    // fixed-size local.
    if (list) {
        return packed ? host->SendPackedMessageList(message, bytes)
                      : host->SendMessageList(message, bytes);
    }
    if (packed) {
        // A message shorter than the packed form is zero-extended and a longer one is cut to its
        // size, so the host never reads past `bytes`.
        KzPackedEngineMessage packedMessage = 0;
        std::memcpy(&packedMessage, message,
                    bytes < sizeof(packedMessage) ? bytes : sizeof(packedMessage));
        return host->SendPackedMessage(packedMessage);
    }
    KzEngineMessage single{};
    std::memcpy(&single, message, bytes < sizeof(single) ? bytes : sizeof(single));
    return host->SendMessage(&single);
}

NTSTATUS CaptureThroughHost(void* context, void* target, std::uint32_t bytes) {
    return static_cast<KzEngineHostPort*>(context)->CaptureInput(target, bytes);
}

}  // namespace

// Without a device or a streaming engine every member stays null. With an engine but no host, the
// two banks are filled but message sending and capture stay null, so engine messages answer
// KZ_ENGINE_NO_ENGINE and the capture sub-command fails.
KzCommandTargets KzCommandTargetsOf(KzUsbDevice* device) {
    KzCommandTargets targets;
    KzStreamEnginePort* engine = device != nullptr ? device->StreamEngine() : nullptr;
    if (engine == nullptr) {
        return targets;  // a device without a streaming engine: nothing to reach
    }
    targets.outputBank = engine->Bank(KZ_BANK_OUTPUT_E);
    targets.captureBank = engine->Bank(KZ_BANK_CAPTURE_A);
    if (KzEngineHostPort* host = engine->Host()) {
        targets.sendEngineMessage = &SendThroughHost;
        targets.captureEngineInput = &CaptureThroughHost;
        targets.context = host;
    }
    return targets;
}

namespace {

// The vendor passthrough runs one request at a time.
std::atomic<bool> g_vendorBusy{false};

// KZ_CMD_VENDOR: one vendor operation; a second request while one runs fails at once.
// `head` holds the request's first 8 bytes (those past a shorter request read 0); only the status
// read runs on a request that short (its reply is bytes 0 to 2).
NTSTATUS RunVendor(KzUsbDevice* device, std::uint8_t* request, ULONG length,
                   const std::uint8_t (&head)[8], ULONG* replyLength) {
    // exchange sets the flag and returns its old value in one step, so of two concurrent requests
    // exactly one sees false and runs. The loser returns before touching the flag, which it does
    // not own.
    if (g_vendorBusy.exchange(true)) {
        *replyLength = 0;
        return STATUS_UNSUCCESSFUL;
    }
    KzVendorChannel& vendor = device->VendorChannel();
    const std::uint8_t sub = head[1];
    // Bytes 2 and 3 form the address high byte first: 0x12 and 0x34 give 0x1234.
    const auto address = static_cast<USHORT>(head[2] << 8 | head[3]);
    // The memory requests carry or receive byte 4's length of data at +8: it must lie inside
    // the request.
    const ULONG memoryBytes = head[4];
    // With byte 4 = 16 the request must be at least KZ_LEGACY_DATA_OFFSET + 16 bytes long; a
    // memory request that falls short gets STATUS_INVALID_PARAMETER and is never passed to the
    // channel.
    const bool memoryFits = length >= KZ_LEGACY_DATA_OFFSET + memoryBytes;
    NTSTATUS status = STATUS_SUCCESS;
    *replyLength = 8;
    switch (sub) {
        case KZ_VENDOR_SEND_INDEXED:
            status = vendor.SendControlIndexed(head[2], head[3]);
            break;
        case KZ_VENDOR_SEND_CONTROL:
            status = vendor.SendControl(head[2]);
            break;
        case KZ_VENDOR_WRITE_MEMORY:
            status = memoryFits
                         ? vendor.WriteMemory(address, memoryBytes, request + KZ_LEGACY_DATA_OFFSET)
                         : STATUS_INVALID_PARAMETER;
            *replyLength = NT_SUCCESS(status) ? 8 : 0;
            break;
        case KZ_VENDOR_READ_STATUS: {
            KzFirmwareStatus firmware{};
            // Under 3 bytes the version and state have nowhere to go; the failure keeps the reply
            // length of 8 set above.
            status = length >= 3 ? vendor.ReadFirmwareStatus(&firmware) : STATUS_BUFFER_TOO_SMALL;
            if (NT_SUCCESS(status)) {
                // The 16-bit version goes low byte first into bytes 0 and 1, overwriting the
                // command and sub-command bytes.
                request[0] = static_cast<std::uint8_t>(firmware.version);
                request[1] = static_cast<std::uint8_t>(firmware.version >> 8);
                request[2] = firmware.state;
                *replyLength = 3;
            }
            break;
        }
        case KZ_VENDOR_READ_MEMORY: {
            if (!memoryFits) {
                status = STATUS_INVALID_PARAMETER;
                *replyLength = 0;
                break;
            }
            status = vendor.ReadMemory(address, memoryBytes, request + KZ_LEGACY_DATA_OFFSET);
            if (!NT_SUCCESS(status)) {
                // On a failed read byte 4, the requested length, is cleared to 0 in the reply.
                request[4] = 0;
            }
            *replyLength = NT_SUCCESS(status) && length >= 32 ? 32 : 0;
            break;
        }
        // An unknown vendor operation does nothing and answers success with 8 reply bytes.
        default:
            break;
    }
    // Every case leaves the switch through break, so the flag is always cleared before returning,
    // whatever the status.
    g_vendorBusy.store(false);
    return status;
}

// KZ_CMD_EVENT_MAP: the device controls, and the controller-event reader's
// maps and state words. Every entry index is checked by the reader.
NTSTATUS RunEventMap(KzUsbDevice* device, std::uint8_t* request, ULONG length, ULONG* replyLength,
                     KzLegacyRoad road) {
    const std::uint8_t sub = request[1];
    *replyLength = 8;
    // Only sub-commands whose values lie between READ_PRIMARY and WRITE_SECONDARY need the
    // control-event capability and a full KZ_EVMAP_REQUEST_BYTES buffer; the others get only the 8
    // bytes the caller checked.
    if (sub >= KZ_EVMAP_READ_PRIMARY && sub <= KZ_EVMAP_WRITE_SECONDARY &&
        (!device->Caps().hasControlEvents || length < KZ_EVMAP_REQUEST_BYTES)) {
        return STATUS_UNSUCCESSFUL;
    }
    KzControlEventReader* reader =
        device->Adapter() != nullptr ? device->Adapter()->EventReader() : nullptr;
    switch (sub) {
        // The vendor request's status is the request's: a program learns when it failed.
        case KZ_EVMAP_SEND_CONTROL:
            *replyLength = 0;
            return device->VendorChannel().SendControl(request[2]);
        case KZ_EVMAP_SEND_LED:
            *replyLength = 0;
            return device->VendorChannel().SendControlIndexed(0x02, request[2]);
        case KZ_EVMAP_GET_STATE_A:
        case KZ_EVMAP_GET_STATE_B:
            // On the proxy road, or with under 8 bytes, nothing is written and the request still
            // succeeds; a missing reader reads as 0.
            if (road == KzLegacyRoad::Tunnel && length >= 8) {
                const bool a = sub == KZ_EVMAP_GET_STATE_A;
                PutU32(request + 4, reader == nullptr ? 0
                                    : a               ? reader->RegisterA()
                                                      : reader->RegisterB());
            }
            return STATUS_SUCCESS;
        case KZ_EVMAP_READ_PRIMARY:
        case KZ_EVMAP_READ_SECONDARY: {
            if (reader == nullptr) {
                return STATUS_UNSUCCESSFUL;
            }
            KzEventMapEntry entry;
            // The entry index is the u32 at +4. A failed read leaves the reply length at 8 and
            // copies nothing.
            const NTSTATUS status =
                reader->ReadEntry(GetU32(request + 4), sub == KZ_EVMAP_READ_SECONDARY, &entry);
            if (NT_SUCCESS(status)) {
                std::memcpy(request + KZ_LEGACY_DATA_OFFSET, &entry, sizeof(entry));
                *replyLength = KZ_EVMAP_REQUEST_BYTES;
            }
            return status;
        }
        case KZ_EVMAP_WRITE_PRIMARY:
        case KZ_EVMAP_WRITE_SECONDARY: {
            if (reader == nullptr) {
                return STATUS_UNSUCCESSFUL;
            }
            KzEventMapEntry entry;
            // The reply length is 4 whether or not the save succeeds; the status tells the caller
            // which.
            std::memcpy(&entry, request + KZ_LEGACY_DATA_OFFSET, sizeof(entry));
            *replyLength = 4;
            return reader->SaveEntry(GetU32(request + 4), &entry, sub == KZ_EVMAP_WRITE_SECONDARY);
        }
        default:
            return STATUS_SUCCESS;
    }
}

}  // namespace

NTSTATUS KzRunLegacyCommand(KzUsbDevice* device, std::uint8_t* request, ULONG length,
                            ULONG* replyLength, KzLegacyRoad road) {
    *replyLength = 0;
    // An empty request succeeds with a reply length of 0, before the device is even looked at.
    if (request == nullptr || length == 0) {
        return STATUS_SUCCESS;  // no payload: nothing to do
    }
    if (device == nullptr || device->IsDeviceGone()) {
        return STATUS_UNSUCCESSFUL;
    }
    // Every command but the ones that check their own room reads up to 8 bytes.
    std::uint8_t head[8] = {};
    // head is zero-filled first, so with length 5, bytes 5 to 7 read 0 in head while request
    // itself is never read past its end.
    std::memcpy(head, request, length < 8 ? length : 8);
    const std::uint8_t command = head[0];
    switch (command) {
        case KZ_CMD_NOP:
            *replyLength = 8;
            return STATUS_SUCCESS;
        case KZ_CMD_CONFIG: {
            if (length < 4) {
                *replyLength = 8;
                return STATUS_INVALID_PARAMETER;
            }
            return RunConfig(device, request, length, replyLength);
        }
        case KZ_CMD_BUILD_DATE: {
            char text[KZ_BUILD_DATE_BYTES];
            BuildDateText(text);
            if (length >= KZ_BUILD_DATE_BYTES) {
                std::memcpy(request, text, KZ_BUILD_DATE_BYTES);
                *replyLength = KZ_BUILD_DATE_BYTES;
            } else {
                // A buffer between 8 bytes and KZ_BUILD_DATE_BYTES gets the first 8 characters;
                // one under 8 gets nothing, yet both report 8.
                if (length >= 8) {
                    std::memcpy(request, text, 8);
                }
                *replyLength = 8;
            }
            return STATUS_SUCCESS;
        }
        case KZ_CMD_STATISTICS:
            // A buffer too small for the block gets nothing written, but the reply length still
            // names the block's size.
            if (length >= sizeof(KzStatisticsBlock)) {
                KzStatisticsBlock block;
                KzStatisticsCopy(&block);
                std::memcpy(request, &block, sizeof(block));
            }
            *replyLength = sizeof(KzStatisticsBlock);
            return STATUS_SUCCESS;
        case KZ_CMD_START_STREAM: {
            *replyLength = 8;
            // The mark makes a second start a no-op while one is held. It is set before acquiring
            // and cleared again on failure, so a failed start can be retried.
            if (g_KzStreaming.commandStreamMark) {
                return STATUS_SUCCESS;
            }
            g_KzStreaming.commandStreamMark = true;
            const NTSTATUS status = device->AcquireStreamingForCommand();
            if (!NT_SUCCESS(status)) {
                g_KzStreaming.commandStreamMark = false;
            }
            return status;
        }
        case KZ_CMD_STOP_STREAM:
            *replyLength = 8;
            // Only streaming that this command started is stopped; without the mark the stop does
            // nothing and succeeds.
            if (g_KzStreaming.commandStreamMark) {
                device->StopStreaming(false);
                g_KzStreaming.commandStreamMark = false;
            }
            return STATUS_SUCCESS;
        case KZ_CMD_CAPTURE: {
            if (length < KZ_CAPTURE_BYTES) {
                return STATUS_INVALID_PARAMETER;  // reply length 0
            }
            ULONG ignored = 0;
            // RunConfig dispatches on byte 1 as for KZ_CMD_CONFIG; the reply length it reports is
            // replaced by the capture size on success and by 8 on failure.
            const NTSTATUS status = RunConfig(device, request, length, &ignored);
            *replyLength = NT_SUCCESS(status) ? KZ_CAPTURE_BYTES : 8;
            return status;
        }
        case KZ_CMD_EVENT_MAP:
            if (length < 8) {
                *replyLength = 8;
                return STATUS_INVALID_PARAMETER;
            }
            return RunEventMap(device, request, length, replyLength, road);
        case KZ_CMD_VERSION:
            if (length >= 8) {
                PutU32(request + 4, KZ_DRIVER_VERSION);
            }
            *replyLength = 8;
            return STATUS_SUCCESS;
        case KZ_CMD_VENDOR:
            // The status read answers in bytes 0 to 2 and takes any buffer (one under 3 bytes
            // gets its failure); the other operations read their arguments from the first 8.
            if (length < 2 || (head[1] != KZ_VENDOR_READ_STATUS && length < 8)) {
                *replyLength = 0;
                return STATUS_INVALID_PARAMETER;
            }
            return RunVendor(device, request, length, head, replyLength);
        default:
            // An unknown command does nothing on either road: the tunnel refuses and counts it,
            // the proxy road answers success with the 8-byte reply.
            *replyLength = 8;
            // The proxy road leaves unknown commands uncounted; only the tunnel counts them as bad
            // requests.
            if (road == KzLegacyRoad::Proxy) {
                return STATUS_SUCCESS;
            }
            KzStatisticsCount(KzStatBadRequest);
            return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS KzRunSubCommand(KzUsbDevice* device, std::uint8_t sub, std::int32_t* value, bool set) {
    // Bytes 2 to 7 start at 0, so a get sends value 0 and leaves the reply-length byte at 0.
    std::uint8_t request[8] = {KZ_CMD_CONFIG, sub, 0, 0};
    if (set) {
        PutU32(request + 4, static_cast<std::uint32_t>(*value));
    }
    ULONG replyLength = 0;
    const NTSTATUS status = RunConfig(device, request, sizeof(request), &replyLength);
    // A get reads whatever sits at +4 after the run: the first reply word if the sub-command wrote
    // one, otherwise the 0 it was sent with.
    if (!set) {
        *value = static_cast<std::int32_t>(GetU32(request + 4));
    }
    return status;
}

std::uint32_t KzSendTunnelEngineMessage(KzUsbDevice* device, const void* message,
                                        std::uint32_t bytes, bool packed) {
    const KzCommandTargets targets = KzCommandTargetsOf(device);
    if (targets.sendEngineMessage == nullptr) {
        return KZ_ENGINE_NO_ENGINE;
    }
    // The cut-over is the size of one message in each form: an unpacked message of 16 bytes goes
    // alone and one of 32 bytes goes as a list, while a packed one goes as a list above 8 bytes.
    const bool list = packed ? bytes > 8 : bytes > 16;
    return targets.sendEngineMessage(targets.context, message, bytes, list, packed);
}

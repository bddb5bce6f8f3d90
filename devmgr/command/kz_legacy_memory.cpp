// The command clients' device-memory requests, event-map entries, the
// statistics block and the texts. Each length the reply carries is checked
// against what came back and what the caller's buffer holds before a byte is
// copied.
#include <algorithm>
#include <cstring>

#include "devmgr/command/kz_legacy_bytes.h"
#include "devmgr/command/kz_legacy_commands.h"

namespace {

// The statistics request has room for the 300-byte block behind its head.
constexpr std::uint32_t kStatisticsRequestBytes = 304;
// The proxy's version answer: its packed version, then its build text.
constexpr std::uint32_t kMemoryVersionAnswerBytes = 68;

}  // namespace

std::uint32_t KzLegacyCommands::ReadMemory(std::uint16_t address, std::uint8_t* buffer,
                                           std::uint32_t* length) {
    if (buffer == nullptr || length == nullptr || *length > KZ_VENDOR_MEMORY_MAX_BYTES) {
        return KZ_CLIENT_BAD_MEMORY_ARGS;
    }
    std::uint8_t request[KZ_VENDOR_MEMORY_REQUEST_BYTES] = {};
    KzPutVendorMemoryHead(request, KZ_VENDOR_READ_MEMORY, address, *length);
    std::uint32_t replyLength = 0;
    if (Send(request, sizeof request, &replyLength) != KZ_CLIENT_OK ||
        replyLength <= KZ_LEGACY_DATA_OFFSET) {
        return KZ_CLIENT_FAILED;
    }
    // The count the reply names is no more than was asked for (the caller's buffer holds that
    // much) and lies inside the reply.
    const std::uint32_t read = request[4];
    if (read > *length || read > replyLength - KZ_LEGACY_DATA_OFFSET) {
        return KZ_CLIENT_FAILED;
    }
    std::memcpy(buffer, request + KZ_LEGACY_DATA_OFFSET, read);
    *length = read;
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::WriteMemory(std::uint16_t address, const std::uint8_t* data,
                                            std::uint32_t* length) {
    if (data == nullptr || length == nullptr || *length > KZ_VENDOR_MEMORY_MAX_BYTES) {
        return KZ_CLIENT_BAD_MEMORY_ARGS;
    }
    std::uint8_t request[KZ_VENDOR_MEMORY_REQUEST_BYTES] = {};
    KzPutVendorMemoryHead(request, KZ_VENDOR_WRITE_MEMORY, address, *length);
    std::memcpy(request + KZ_LEGACY_DATA_OFFSET, data, *length);
    std::uint32_t replyLength = 0;
    // The driver echoes the length in byte 4 of its 8-byte reply.
    if (Send(request, sizeof request, &replyLength) != KZ_CLIENT_OK || replyLength < 5 ||
        request[4] > *length) {
        return KZ_CLIENT_FAILED;
    }
    *length = request[4];
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::ReadFirmwareBytes(std::uint8_t* reply) {
    if (reply == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    // Three bytes go out in a zeroed 32-byte buffer; the reply comes back over them.
    std::uint8_t request[KZ_VENDOR_MEMORY_REQUEST_BYTES] = {KZ_CMD_VENDOR, KZ_VENDOR_READ_STATUS};
    std::uint32_t replyLength = 0;
    if (Send(request, KZ_VENDOR_STATUS_BYTES, &replyLength) != KZ_CLIENT_OK ||
        replyLength < KZ_VENDOR_STATUS_BYTES) {
        return KZ_CLIENT_FAILED;
    }
    std::memcpy(reply, request, KZ_VENDOR_STATUS_BYTES);
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::WriteEntry(std::uint8_t sub, std::uint32_t key,
                                           const std::uint8_t* entry) {
    if (entry == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    std::uint8_t request[KZ_EVMAP_REQUEST_BYTES] = {KZ_CMD_EVENT_MAP, sub};
    KzPutU32(request + 4, key);
    std::memcpy(request + KZ_LEGACY_DATA_OFFSET, entry, KZ_EVMAP_ENTRY_BYTES);
    return Send(request, sizeof request);
}

std::uint32_t KzLegacyCommands::ReadEntry(std::uint8_t sub, std::uint32_t key,
                                          std::uint8_t* entry) {
    if (entry == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    std::uint8_t request[KZ_EVMAP_REQUEST_BYTES] = {KZ_CMD_EVENT_MAP, sub};
    KzPutU32(request + 4, key);
    std::uint32_t replyLength = 0;
    if (Send(request, sizeof request, &replyLength) != KZ_CLIENT_OK ||
        replyLength < KZ_EVMAP_REQUEST_BYTES) {
        return KZ_CLIENT_FAILED;
    }
    std::memcpy(entry, request + KZ_LEGACY_DATA_OFFSET, KZ_EVMAP_ENTRY_BYTES);
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::SetRecord(std::uint32_t key, const std::uint8_t* record) {
    return WriteEntry(KZ_EVMAP_WRITE_PRIMARY, key, record);
}

std::uint32_t KzLegacyCommands::GetRecord(std::uint32_t key, std::uint8_t* record) {
    return ReadEntry(KZ_EVMAP_READ_PRIMARY, key, record);
}

std::uint32_t KzLegacyCommands::SetBlock(std::uint32_t code, const std::uint8_t* block) {
    return WriteEntry(KZ_EVMAP_WRITE_SECONDARY, code, block);
}

std::uint32_t KzLegacyCommands::GetBlock(std::uint32_t code, std::uint8_t* block) {
    return ReadEntry(KZ_EVMAP_READ_SECONDARY, code, block);
}

std::uint32_t KzLegacyCommands::GetStatistics(std::uint8_t* block) {
    if (block == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    std::uint8_t request[kStatisticsRequestBytes] = {KZ_CMD_STATISTICS};
    std::uint32_t replyLength = 0;
    if (Send(request, sizeof request, &replyLength) != KZ_CLIENT_OK ||
        replyLength > KZ_STATISTICS_REPLY_BYTES) {
        return KZ_CLIENT_FAILED;
    }
    std::memcpy(block, request, replyLength);
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::GetBuildText(char* text) {
    if (text == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    std::uint8_t request[KZ_BUILD_TEXT_BYTES] = {KZ_CMD_BUILD_DATE};
    std::uint32_t replyLength = 0;
    if (Send(request, sizeof request, &replyLength) != KZ_CLIENT_OK) {
        return KZ_CLIENT_FAILED;
    }
    // Only the reply is text; it ends inside the buffer whatever the driver sent.
    std::memset(text, 0, KZ_BUILD_TEXT_BYTES);
    std::memcpy(text, request, std::min(replyLength, KZ_BUILD_TEXT_BYTES - 1));
    return KZ_CLIENT_OK;
}

bool KzLegacyCommands::ReadVersionAnswer(std::uint8_t* answer, std::uint32_t* returned) {
    *returned = 0;
    return ExchangeVersion(answer, returned) && *returned >= 4 &&
           *returned <= kMemoryVersionAnswerBytes;
}

std::uint32_t KzLegacyCommands::GetVersionBlock(std::uint8_t* block) {
    if (block == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    std::uint8_t answer[kMemoryVersionAnswerBytes] = {};
    std::uint32_t returned = 0;
    if (!ReadVersionAnswer(answer, &returned)) {
        return KZ_CLIENT_FAILED;
    }
    // What came back after the version word; zeros behind it.
    std::memset(block, 0, KZ_VERSION_BLOCK_BYTES);
    std::memcpy(block, answer + 4, returned - 4);
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::GetProxyVersion(std::uint32_t* version) {
    if (version == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    std::uint8_t answer[kMemoryVersionAnswerBytes] = {};
    std::uint32_t returned = 0;
    if (!ReadVersionAnswer(answer, &returned)) {
        return KZ_CLIENT_FAILED;
    }
    *version = KzGetU32(answer);
    return KZ_CLIENT_OK;
}

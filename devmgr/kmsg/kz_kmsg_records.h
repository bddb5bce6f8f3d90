// What the driver answers a kernel-message request, and what it writes into a
// channel's shared buffer, read by the program's word size: a 32-bit program
// gets 2084-byte replies with the data area at 36, a 64-bit one 4136-byte
// replies with the data area at 40 (handles and addresses take their width).
// Every count, size and offset here comes from the driver and is checked
// against the bytes that hold it before it is used; nothing here touches the
// system, so the fuzz target runs it on its own.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/kz_driver_message.h"
#include "shared/kz_kmsg_channel.h"

// The sizes of one word size's records.
struct KzKMsgLayout {
    bool is32 = true;
    std::uint32_t replyBytes = KZ_KMSG_REPLY_BYTES32;
    std::uint32_t dataOffset = 36;
    std::uint32_t transferReplyBytes = KZ_KMSG_TRANSFER_REPLY_BYTES32;
    std::uint32_t handleBytes = 4;
};
KzKMsgLayout KzKMsgLayoutFor(bool is32);

// One reply as read: the words at 0 and 4, the status at 32 and the data area
// the driver returned (dataBytes of it; the rest of the caller's record is
// zero).
struct KzKMsgAnswer {
    std::uint32_t value = 0;
    std::uint32_t word1 = 0;
    std::int32_t status = KZ_KMSG_STATUS_FAILED;
    const std::uint8_t* data = nullptr;
    std::uint32_t dataBytes = 0;
};

// False when fewer bytes than the head came back, or more than the record holds.
bool KzKMsgReadReply(const std::uint8_t* reply, std::uint32_t replyBytes, std::uint32_t returned,
                     const KzKMsgLayout& layout, KzKMsgAnswer* out);
// The shared buffer's user address that an open answered (0 when the data
// area does not hold it).
std::uint64_t KzKMsgSharedAddress(const KzKMsgAnswer& answer, const KzKMsgLayout& layout);

// --- driver messages ----------------------------------------------------------------------------

// The most parameters a driver message carries (the hub refuses longer lists).
inline constexpr std::uint32_t KZ_DRVMSG_PARAMS_MAX = 16;

// 8 + the sum of (4 + size) into *length; false when a size is missing, the
// count is above KZ_DRVMSG_PARAMS_MAX or the sum would not fit in 32 bits.
bool KzDriverMessageLength(std::uint32_t count, const std::uint32_t* sizes, std::uint32_t* length);
// Packs {id, count, then each size and its bytes}; false as above or for a
// missing parameter with a non-zero size.
bool KzPackDriverMessage(std::uint32_t id, std::uint32_t count, const void* const* parameters,
                         const std::uint32_t* sizes, std::vector<std::uint8_t>* out);

struct KzDriverMessageView {
    std::uint32_t id = 0;
    std::uint32_t count = 0;
    const std::uint8_t* parameters[KZ_DRVMSG_PARAMS_MAX] = {};
    std::uint32_t sizes[KZ_DRVMSG_PARAMS_MAX] = {};
};
// False when the bytes do not hold the head, the count is too large or a
// parameter runs past the end.
bool KzParseDriverMessage(const std::uint8_t* bytes, std::uint32_t length,
                          KzDriverMessageView* out);

// A notification of the client hub in a connection's buffer: the function and
// context words as registered (tokens, never called as they stand) and the
// message behind them (32-bit programs: function at 0, context at 16, message
// at 20; 64-bit programs: 8-byte words at 0 and 8, message at 16).
struct KzHubNotification {
    std::uint64_t function = 0;
    std::uint64_t context = 0;
    KzDriverMessageView message;
};
bool KzParseHubNotification(const std::uint8_t* buffer, std::uint32_t bufferBytes, bool is32,
                            KzHubNotification* out);

// --- channel deliveries -------------------------------------------------------------------------

// A meter entry as the meter channel delivers it.
struct KzMeterEntry32 {
    std::uint32_t clip;
    float levelDb;
};
static_assert(sizeof(KzMeterEntry32) == 8);

// {u32 count, count entries of 8 bytes}: the entries the buffer holds, at most
// `most` (the count bounded by the buffer).
std::uint32_t KzMeterDeliveryCount(const std::uint8_t* buffer, std::uint32_t bufferBytes,
                                   std::uint32_t most);
// {u32 length, length bytes} (debug text, raw MIDI): the bytes the buffer holds.
bool KzCountedBytes(const std::uint8_t* buffer, std::uint32_t bufferBytes,
                    const std::uint8_t** bytes, std::uint32_t* length);

// The checks a tunnel reply (KzDrvIoReply, shared/kz_drvio_tunnel.h) passes
// before anything is copied out of it: the 524-byte head came back whole, and
// the reply length the driver wrote fits in what came back. A reply of up to
// 512 bytes sits at offset 0; a longer one (the engine capture) follows the
// head at offset 524. Then each copy is bounded by the caller's buffer too.
#pragma once

#include <cstdint>

struct KzDrvIoReplyView {
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
};

// `reply` is the output buffer of `bufferBytes`, of which the driver says it
// returned `returned` bytes. False when the head is not all there, the count
// is beyond the buffer, or the reply length reaches past what came back.
bool KzDrvIoCheckReply(const std::uint8_t* reply, std::uint32_t bufferBytes, std::uint32_t returned,
                       KzDrvIoReplyView* view);

// The exchanges of up to 512 bytes: the reply data over `buffer`, which holds
// *length bytes, and its length to *length. False for a reply that did not
// come back or is longer than the buffer (nothing is copied then).
bool KzDrvIoTakeReply(const std::uint8_t* reply, std::uint32_t bufferBytes, std::uint32_t returned,
                      std::uint8_t* buffer, std::uint32_t* length);

// The exchange of any length: exactly `outputLength` bytes of reply data into
// `output`; false when the reply does not carry that many.
bool KzDrvIoTakeOutput(const std::uint8_t* reply, std::uint32_t bufferBytes, std::uint32_t returned,
                       std::uint8_t* output, std::uint32_t outputLength);

// KzPacketPattern: the packet sizes that one stream format needs on the bus.
//
// Every format index (see format_index.h) has a row: two OUT packet lengths lenA and lenB, the
// period after which lenB recurs, the slack added to lenB for the IN packet stride, and whether
// the stream runs at high speed (eight packets per 1 ms frame). Over one period the lengths add up
// to exactly the bytes the device plays in that time (44100 Hz, 16 bits: nine packets of 176
// bytes and one of 180 make 1764 bytes per 10 ms).
//
// The pattern also carries the small ring for OUT bytes that did not fit the last OUT URB; it is
// allocated by Setup (never on the completion path) and pre-filled with 12 zero bytes at every
// Reset so that the first URBs have a little headroom.
#pragma once

#include <cstdint>

#include "platform/usb/urb.h"

struct KzPacketPatternRow {
    std::uint32_t lenA;
    std::uint32_t lenB;
    std::uint32_t period;
    std::uint32_t slack;
    bool highSpeed;
};

inline constexpr std::uint32_t KZ_FORMAT_INDEX_COUNT = 7;
inline constexpr KzPacketPatternRow kKzPacketPatternRows[KZ_FORMAT_INDEX_COUNT] = {
    {176, 180, 10, 8, false},   // 0: 44100 Hz, 16 bits
    {264, 270, 10, 12, false},  // 1: 44100 Hz, 24 bits
    {192, 192, 10, 8, false},   // 2: 48000 Hz, 16 bits
    {288, 288, 10, 12, false},  // 3: 48000 Hz, 24 bits
    {234, 240, 16, 12, false},  // 4: 39062.5 Hz, 24 bits
    {36, 36, 80, 12, true},     // 5: 48000 Hz, 24 bits, high speed
    {176, 180, 10, 8, true},    // 6: 32-bit stream, high speed
};

// Capacity of the carry ring (one byte of the 25 stays free to tell full from empty).
inline constexpr std::uint32_t KZ_CARRY_RING_CAPACITY = 24;
inline constexpr std::uint32_t KZ_CARRY_RING_PREFILL = 12;

class KzPacketPattern {
  public:
    KzPacketPattern() = default;
    ~KzPacketPattern();
    KzPacketPattern(const KzPacketPattern&) = delete;
    KzPacketPattern& operator=(const KzPacketPattern&) = delete;

    // Stores the index and `ppu` (clamped to 1..6), takes the row of the table (an index
    // without a row leaves both lengths 0), allocates the carry ring when it does not exist yet
    // and resets. False when the ring cannot be allocated. `outFrameBytes` keeps the pre-fill
    // to whole frames: 12 bytes are three 16-bit stereo frames or two 24-bit ones, but would
    // shift every channel of a 32-byte frame, so such a stream starts with an empty ring.
    bool Setup(std::uint32_t formatIndex, std::uint32_t ppu, std::uint32_t outFrameBytes = 4);
    // URB position 0; carry ring emptied and pre-filled with 12 zero bytes (whole frames).
    void Reset();
    // Frees the carry ring.
    void Release();

    // Offsets and lengths of the packets of the URB at `position`: packet i carries lenB when
    // (position x packets + i) is a multiple of the period, else lenA. Answers the sum.
    std::uint32_t Lengths(std::uint32_t position, USBD_ISO_PACKET_DESCRIPTOR* packets) const;
    // The sum that Lengths would answer, without descriptors.
    std::uint32_t UrbBytes(std::uint32_t position) const;
    // True when both lengths are whole frames of `frameBytes` bytes. The 32-bit stream's row
    // carries the 16-bit stereo lengths, which are not whole frames of its 32-byte frames.
    bool HoldsWholeFrames(std::uint32_t frameBytes) const {
        return frameBytes != 0 && row_.lenA % frameBytes == 0 && row_.lenB % frameBytes == 0;
    }
    // Advances the URB position by one modulo the period.
    void Advance();

    // Carry ring: bytes pushed that did not fit, taken at the next fill. Push answers the bytes
    // stored (the rest is lost: an overflow); Pop the bytes taken.
    std::uint32_t CarryPush(const std::uint8_t* bytes, std::uint32_t count);
    std::uint32_t CarryPop(std::uint8_t* bytes, std::uint32_t count);
    std::uint32_t CarryBytes() const;

    std::uint32_t formatIndex() const { return formatIndex_; }
    std::uint32_t ppu() const { return ppu_; }
    std::uint32_t packetsPerUrb() const { return packetsPerUrb_; }
    std::uint32_t lenA() const { return row_.lenA; }
    std::uint32_t lenB() const { return row_.lenB; }
    std::uint32_t period() const { return row_.period; }
    std::uint32_t slack() const { return row_.slack; }
    bool highSpeed() const { return row_.highSpeed; }
    std::uint32_t position() const { return position_; }
    std::uint32_t prefill() const { return prefill_; }
    bool ready() const { return ring_ != nullptr; }

  private:
    std::uint32_t formatIndex_ = 0;
    std::uint32_t ppu_ = 1;
    std::uint32_t packetsPerUrb_ = 1;
    KzPacketPatternRow row_{0, 0, 1, 0, false};
    std::uint32_t position_ = 0;
    std::uint32_t prefill_ = KZ_CARRY_RING_PREFILL;
    std::uint8_t* ring_ = nullptr;  // KZ_CARRY_RING_CAPACITY + 1 bytes
    std::uint32_t ringHead_ = 0;    // next byte to take
    std::uint32_t ringTail_ = 0;    // next byte to store
};

/*
 * Keeps the packet-length pattern of one stream format and a byte ring that carries OUT bytes from
 * one URB to the next. Setup picks the format's row and packets per URB, allocates the ring once
 * and calls Reset, which rewinds the pattern and fills the ring with prefill_ zero bytes. Lengths
 * and UrbBytes size a URB at a pattern position. Advance steps that position, wrapping at the
 * row's period. CarryPush and CarryPop each answer how many bytes they moved.
 */
#include "kernel/driver/stream/packet_pattern.h"

#include <cstring>

#include "kernel/driver/driver/kz_parameters.h"
#include "platform/kernel/pool.h"

namespace {
constexpr ULONG kCarryTag = KzPoolTag("KzCr");
// One slot stays unused so that head equal to tail means empty; the ring holds at most
// KZ_CARRY_RING_CAPACITY bytes.
constexpr std::uint32_t kRingSlots = KZ_CARRY_RING_CAPACITY + 1;
}  // namespace

KzPacketPattern::~KzPacketPattern() {
    Release();
}

bool KzPacketPattern::Setup(std::uint32_t formatIndex, std::uint32_t ppu,
                            std::uint32_t outFrameBytes) {
    // Rounded down to whole OUT frames, so the starting silence never ends inside a frame and
    // shifts every channel after it.
    prefill_ = outFrameBytes == 0 ? KZ_CARRY_RING_PREFILL
                                  : KZ_CARRY_RING_PREFILL - KZ_CARRY_RING_PREFILL % outFrameBytes;
    formatIndex_ = formatIndex;
    ppu_ = KzClampPpu(ppu);
    row_ = formatIndex < KZ_FORMAT_INDEX_COUNT ? kKzPacketPatternRows[formatIndex]
                                               : KzPacketPatternRow{0, 0, 1, 0, false};
    // High speed sends eight packets a millisecond, full speed one.
    packetsPerUrb_ = row_.highSpeed ? 8 * ppu_ : ppu_;
    // Allocated once and kept across Setup calls; only Release frees it.
    if (ring_ == nullptr) {
        ring_ =
            static_cast<std::uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, kRingSlots, kCarryTag));
        if (ring_ == nullptr) {
            return false;
        }
    }
    Reset();
    return true;
}

void KzPacketPattern::Reset() {
    position_ = 0;
    ringHead_ = ringTail_ = 0;
    if (ring_ != nullptr) {
        std::memset(ring_, 0, kRingSlots);
        // The ring starts holding prefill_ bytes of silence, sent ahead of the first packed
        // output.
        ringTail_ = prefill_;
    }
}

void KzPacketPattern::Release() {
    if (ring_ != nullptr) {
        ExFreePoolWithTag(ring_, kCarryTag);
        ring_ = nullptr;
    }
    ringHead_ = ringTail_ = 0;
}

std::uint32_t KzPacketPattern::Lengths(std::uint32_t position,
                                       USBD_ISO_PACKET_DESCRIPTOR* packets) const {
    std::uint32_t offset = 0;
    const std::uint32_t period = row_.period == 0 ? 1 : row_.period;
    for (std::uint32_t i = 0; i < packetsPerUrb_; ++i) {
        // Packets count across URBs: with period 10 and 8 packets a URB, position 1 covers packets
        // 8 to 15, so only its third takes lenB. Period 0 counts as 1: every packet takes lenB.
        const std::uint32_t length =
            ((position * packetsPerUrb_ + i) % period) == 0 ? row_.lenB : row_.lenA;
        if (packets != nullptr) {
            packets[i].Offset = offset;
            packets[i].Length = length;
            packets[i].Status = 0;
        }
        offset += length;
    }
    return offset;
}

std::uint32_t KzPacketPattern::UrbBytes(std::uint32_t position) const {
    return Lengths(position, nullptr);
}

void KzPacketPattern::Advance() {
    const std::uint32_t period = row_.period == 0 ? 1 : row_.period;
    position_ = (position_ + 1) % period;
}

std::uint32_t KzPacketPattern::CarryBytes() const {
    return (ringTail_ + kRingSlots - ringHead_) % kRingSlots;
}

std::uint32_t KzPacketPattern::CarryPush(const std::uint8_t* bytes, std::uint32_t count) {
    if (ring_ == nullptr || bytes == nullptr) {
        return 0;
    }
    // Bytes beyond the room are dropped; a return below count shows it.
    const std::uint32_t room = KZ_CARRY_RING_CAPACITY - CarryBytes();
    const std::uint32_t stored = count < room ? count : room;
    // At most two pieces: up to the ring's end, then from its start.
    const std::uint32_t first = stored < kRingSlots - ringTail_ ? stored : kRingSlots - ringTail_;
    std::memcpy(ring_ + ringTail_, bytes, first);
    std::memcpy(ring_, bytes + first, stored - first);
    ringTail_ = (ringTail_ + stored) % kRingSlots;
    return stored;
}

std::uint32_t KzPacketPattern::CarryPop(std::uint8_t* bytes, std::uint32_t count) {
    if (ring_ == nullptr || bytes == nullptr) {
        return 0;
    }
    const std::uint32_t held = CarryBytes();
    const std::uint32_t taken = count < held ? count : held;
    const std::uint32_t first = taken < kRingSlots - ringHead_ ? taken : kRingSlots - ringHead_;
    std::memcpy(bytes, ring_ + ringHead_, first);
    std::memcpy(bytes + first, ring_, taken - first);
    ringHead_ = (ringHead_ + taken) % kRingSlots;
    return taken;
}

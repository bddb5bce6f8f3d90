#include "kernel/driver/stream/iso_urb_builder.h"

#include <cstring>

#include "kernel/driver/driver/kz_statistics.h"
#include "platform/usb/usb_pipe.h"

namespace {

void BuildHeader(PURB urb, USBD_PIPE_HANDLE pipe, ULONG flags, std::uint8_t* buffer, ULONG length,
                 ULONG packets, ULONG startFrame) {
    auto& iso = urb->UrbIsochronousTransfer;
    std::memset(urb, 0, GET_ISO_URB_SIZE(packets));
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.Hdr.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(packets));
    iso.PipeHandle = pipe;
    iso.TransferFlags = flags;
    iso.TransferBuffer = buffer;
    iso.TransferBufferLength = length;
    iso.NumberOfPackets = packets;
    iso.StartFrame = startFrame;
}

// The frames `ppu` milliseconds of the stream hold, rounded down.
std::uint32_t FramesPerSet(const KzStreamFormatBlock& block, std::uint32_t ppu) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(block.rate) * ppu / 1000);
}

// Leaves a URB without a length: the engine then does not submit it.
void ClearUrb(PURB urb, ULONG packets) {
    std::memset(urb, 0, GET_ISO_URB_SIZE(packets));
}

}  // namespace

bool KzIsoUrbBuilder::Fill(KzTransferSet* set) {
    if (set == nullptr || set->InUrb() == nullptr || set->OutUrb() == nullptr ||
        set->Block() == nullptr) {
        return false;
    }
    const KzStreamFormatBlock* block = set->Block();
    if (block->isoIn == nullptr || block->isoOut == nullptr) {
        return false;
    }
    switch (mode_) {
        case KZ_URB_MODE_IN_ONLY:
            FillIn(set, true);
            ClearUrb(set->OutUrb(), set->PacketsPerUrb());
            break;
        case KZ_URB_MODE_OUT_ONLY:
            ClearUrb(set->InUrb(), set->PacketsPerUrb());
            FillOut(set);
            break;
        default:
            FillIn(set, false);
            FillOut(set);
            break;
    }
    nextStartFrame_ += pattern_.ppu();
    pattern_.Advance();
    return true;
}

void KzIsoUrbBuilder::FillIn(KzTransferSet* set, bool patternStride) {
    const std::uint32_t packets = set->PacketsPerUrb();
    const std::uint32_t stride =
        patternStride ? pattern_.lenB() + pattern_.slack() : set->InBufferBytes() / packets;
    const std::uint32_t length =
        patternStride
            ? (stride * packets > set->InBufferBytes() ? set->InBufferBytes() : stride * packets)
            : stride * packets;
    PURB urb = set->InUrb();
    BuildHeader(urb, set->Block()->isoIn->Handle(),
                USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP,
                set->InBuffer(), length, packets, nextStartFrame_);
    auto& iso = urb->UrbIsochronousTransfer;
    for (std::uint32_t i = 0; i < packets; ++i) {
        const std::uint32_t offset = i * stride;
        iso.IsoPacket[i].Offset = offset < length ? offset : length;
        iso.IsoPacket[i].Length = 0;
    }
}

void KzIsoUrbBuilder::FillOut(KzTransferSet* set) {
    const KzStreamFormatBlock* block = set->Block();
    const std::uint32_t packets = set->PacketsPerUrb();
    const std::uint32_t frameBytes = block->OutFrameBytes();
    const std::uint32_t position = pattern_.position();

    // At high speed a set sends the frames it received. Otherwise (a set's first submission, or
    // the OUT-only mode) the pattern sizes the URB, unless its lengths are not whole frames of
    // the stream: a partial frame would shift every channel after it, so such a URB carries the
    // frames one set holds at the stream's rate instead.
    std::uint32_t frames = 0;
    bool byFrames = false;
    if (mode_ == KZ_URB_MODE_BOTH && set->Frames() > 0 && pattern_.highSpeed()) {
        frames = set->Frames();
        byFrames = true;
    } else if (frameBytes != 0 && !pattern_.HoldsWholeFrames(frameBytes)) {
        frames = FramesPerSet(*block, pattern_.ppu());
        byFrames = true;
    }
    if (byFrames && frames * frameBytes > set->OutBufferBytes()) {
        frames = frameBytes == 0 ? 0 : set->OutBufferBytes() / frameBytes;
    }
    std::uint32_t length = byFrames ? frames * frameBytes : pattern_.UrbBytes(position);
    if (length > set->OutBufferBytes()) {
        length = set->OutBufferBytes();
    }
    PURB urb = set->OutUrb();
    BuildHeader(urb, block->isoOut->Handle(), USBD_START_ISO_TRANSFER_ASAP, set->OutBuffer(),
                length, packets, nextStartFrame_);
    auto& iso = urb->UrbIsochronousTransfer;

    // The bytes: what the carry ring kept from the last URB, then this set's packed output; the
    // rest of the packed output waits in the ring. A set without packed output (its first
    // submission) sends silence and leaves the ring alone.
    std::uint8_t* out = set->OutBuffer();
    const std::uint32_t packed = mode_ == KZ_URB_MODE_BOTH ? set->OutputByteCount() : 0;
    if (packed > 0) {
        std::uint32_t n = pattern_.CarryPop(out, length);
        const std::uint32_t take = packed < length - n ? packed : length - n;
        std::memcpy(out + n, set->PackedOutput(), take);
        n += take;
        if (n < length) {
            std::memset(out + n, 0, length - n);
            KzStatisticsCount(KzStatShortOutBuffer);
        }
        const std::uint32_t rest = packed - take;
        if (rest > 0 && pattern_.CarryPush(set->PackedOutput() + take, rest) < rest) {
            KzStatisticsCount(KzStatCarryOverflow);
        }
    } else {
        std::memset(out, 0, length);
    }

    if (byFrames) {
        // Frames spread evenly: the first F mod P packets carry one frame more.
        const std::uint32_t each = frames / packets;
        const std::uint32_t extra = frames % packets;
        std::uint32_t offset = 0;
        for (std::uint32_t i = 0; i < packets; ++i) {
            const std::uint32_t bytes = (each + (i < extra ? 1 : 0)) * frameBytes;
            iso.IsoPacket[i].Offset = offset;
            iso.IsoPacket[i].Length = bytes;
            offset += bytes;
        }
    } else {
        const std::uint32_t sum = pattern_.Lengths(position, iso.IsoPacket);
        if (sum > length) {
            // Only a buffer smaller than the pattern can get here: keep every packet inside it.
            for (std::uint32_t i = 0; i < packets; ++i) {
                auto& p = iso.IsoPacket[i];
                if (p.Offset > length) {
                    p.Offset = length;
                }
                if (p.Offset + p.Length > length) {
                    p.Length = length - p.Offset;
                }
            }
        }
    }
}

// Device-message framing and reassembly.
#include "kernel/driver/model/kz_device_message_codec.h"

#include <cstring>

namespace {

std::uint32_t Min(std::uint32_t a, std::uint32_t b) {
    return a < b ? a : b;
}

std::uint8_t* PutFrame(std::uint8_t* out, std::uint8_t type, const std::uint8_t* payload,
                       std::uint32_t length) {
    out[KZ_DEVMSG_FRAME_LENGTH_AT] = static_cast<std::uint8_t>(length);
    out[1] = 0;
    out[KZ_DEVMSG_FRAME_TYPE_AT] = type;
    out[3] = 0;
    if (length != 0) {
        std::memcpy(out + KZ_DEVMSG_FRAME_HEADER_BYTES, payload, length);
    }
    return out + KZ_DEVMSG_FRAME_HEADER_BYTES + length;
}

bool FrameLengthValid(std::uint8_t length) {
    return length <= KZ_DEVMSG_FRAME_PAYLOAD_MAX;
}

bool FrameTypeValid(std::uint8_t type) {
    return type == KZ_DEVMSG_FRAME_FIRST || type == KZ_DEVMSG_FRAME_CONTINUATION;
}

}  // namespace

std::uint32_t KzFrameMessage(const std::uint8_t* message, std::uint32_t length, std::uint8_t* out) {
    std::uint8_t* at = out;
    std::uint32_t sent = Min(length, KZ_DEVMSG_FRAME_PAYLOAD_MAX);
    at = PutFrame(at, KZ_DEVMSG_FRAME_FIRST, message, sent);
    // L / 252 continuations: a length that is a multiple of 252 ends with an empty one, which
    // the device expects.
    for (std::uint32_t i = 0; i < length / KZ_DEVMSG_FRAME_PAYLOAD_MAX; ++i) {
        const std::uint32_t piece = Min(length - sent, KZ_DEVMSG_FRAME_PAYLOAD_MAX);
        at = PutFrame(at, KZ_DEVMSG_FRAME_CONTINUATION, message + sent, piece);
        sent += piece;
    }
    return static_cast<std::uint32_t>(at - out);
}

void KzDeviceMessageReceiver::Receive(const std::uint8_t* bytes, std::uint32_t length) {
    if (bytes == nullptr || length == 0) {
        return;
    }
    if (frameHeld_ != 0) {
        // Complete the pending frame first; whatever follows it is a chunk of its own.
        const std::uint32_t needed = KZ_DEVMSG_FRAME_HEADER_BYTES + frame_[0];
        const std::uint32_t take = Min(length, needed - frameHeld_);
        std::memcpy(frame_ + frameHeld_, bytes, take);
        frameHeld_ += take;
        if (frameHeld_ < needed) {
            return;
        }
        frameHeld_ = 0;
        if (!Frame(frame_)) {
            return;  // the rest of the chunk cannot be trusted to start a frame
        }
        Frames(bytes + take, length - take);
        return;
    }
    if (length < KZ_DEVMSG_FRAME_HEADER_BYTES) {
        ++dropped_;  // a stray chunk: the message in progress waits for its next frame
        return;
    }
    Frames(bytes, length);
}

void KzDeviceMessageReceiver::Frames(const std::uint8_t* bytes, std::uint32_t length) {
    while (length != 0) {
        const std::uint8_t frameLength = bytes[KZ_DEVMSG_FRAME_LENGTH_AT];
        if (!FrameLengthValid(frameLength)) {
            ++dropped_;
            return;
        }
        const std::uint32_t whole = KZ_DEVMSG_FRAME_HEADER_BYTES + frameLength;
        if (length < whole) {
            // The frame goes on in the next chunk (its length byte fits the buffer: checked).
            std::memcpy(frame_, bytes, length);
            frameHeld_ = length;
            return;
        }
        if (!Frame(bytes)) {
            return;
        }
        bytes += whole;
        length -= whole;
    }
}

bool KzDeviceMessageReceiver::Frame(const std::uint8_t* frame) {
    // The type only decides whether the frame is taken; what it does to the message is decided
    // by whether one is in progress.
    if (!FrameTypeValid(frame[KZ_DEVMSG_FRAME_TYPE_AT])) {
        ++dropped_;
        return false;
    }
    Append(frame + KZ_DEVMSG_FRAME_HEADER_BYTES, frame[KZ_DEVMSG_FRAME_LENGTH_AT]);
    return true;
}

void KzDeviceMessageReceiver::Append(const std::uint8_t* payload, std::uint32_t length) {
    if (!inProgress_) {
        if (length < 2) {
            ++dropped_;  // no count to read: nothing to start
            return;
        }
        const std::uint32_t count = static_cast<std::uint32_t>(payload[0]) | payload[1] << 8;
        expected_ = 4 * count + 4;
        // More than the buffer holds: the whole message is dropped, its frames discarded as
        // they come, so that none of them is taken for the start of another message.
        discarding_ = expected_ > KZ_DEVMSG_MAX_BYTES;
        if (!discarding_) {
            std::memcpy(message_, payload, length);
        }
        collected_ = length;
        inProgress_ = true;
    } else if (collected_ + length > expected_) {
        ++dropped_;  // it would overrun the announced length: its payload goes, the message stays
        return;
    } else {
        if (!discarding_ && length != 0) {
            std::memcpy(message_ + collected_, payload, length);
        }
        collected_ += length;
    }
    if (collected_ < expected_) {
        return;
    }
    if (discarding_) {
        ++dropped_;
        EndMessage();
        return;
    }
    // Handed on with the bytes collected: a first frame may carry more than its header says.
    const std::uint32_t delivered = collected_;
    EndMessage();
    ++delivered_;
    if (sink_ != nullptr) {
        sink_->OnDeviceMessage(message_, delivered);
    }
}

void KzDeviceMessageReceiver::EndMessage() {
    inProgress_ = false;
    discarding_ = false;
    expected_ = 0;
    collected_ = 0;
}

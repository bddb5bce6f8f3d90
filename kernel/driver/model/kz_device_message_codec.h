// The device-message framing of the eight-input and Catrix Z5 model controls,
// kept free of the kernel so that it can be fuzzed on its own:
//
// - KzFrameMessage cuts a whole message into the frame sequence the device
//   writer sends (shared/kz_device_message.h gives the format);
// - KzDeviceMessageReceiver reassembles messages of up to 8192 bytes from the
//   bytes the MIDI-in reader hands on, whole or partial frames in any chunks,
//   and hands each complete one to its sink.
//
// A message in progress is decided by the receiver's state, not by a frame's
// type: while one is in progress every accepted frame continues it, else every
// accepted frame starts one (its payload opens with the message header). What
// the receiver drops, each counted in DroppedFrames(), never touches the
// message in progress:
// - a chunk shorter than a frame header with no frame pending;
// - a frame whose length is above 252 or whose type is neither 1 nor 4, with
//   the rest of its chunk;
// - a frame that would start a message without the two bytes of its count;
// - a frame that would overrun the announced length (its payload only).
// A message that announces more than 8192 bytes is dropped whole: its frames
// are taken in and discarded until its announced length has passed. Handing
// on the part that fits would make the frames after it look like new messages
// and be misread. A complete message is handed on with the bytes collected
// (a first frame may carry more than its header announces).
#pragma once

#include <cstdint>

#include "shared/kz_device_message.h"

// Writes the frames of `message` (length bytes) into `out`, which holds at
// least KzDevMsgFramedBytes(length) bytes; answers the bytes written. Bytes 1
// and 3 of each frame header are written as 0.
std::uint32_t KzFrameMessage(const std::uint8_t* message, std::uint32_t length, std::uint8_t* out);

// Receives complete messages (declared length, at least the 4-byte header).
class KzDeviceMessageSink {
  public:
    virtual void OnDeviceMessage(const std::uint8_t* message, std::uint32_t length) = 0;

  protected:
    ~KzDeviceMessageSink() = default;
};

class KzDeviceMessageReceiver {
  public:
    explicit KzDeviceMessageReceiver(KzDeviceMessageSink* sink) : sink_(sink) {}
    KzDeviceMessageReceiver(const KzDeviceMessageReceiver&) = delete;
    KzDeviceMessageReceiver& operator=(const KzDeviceMessageReceiver&) = delete;

    // Feeds one chunk as it came off the pipe. Complete messages go to the
    // sink in this thread, before Receive returns.
    void Receive(const std::uint8_t* bytes, std::uint32_t length);

    bool MessageInProgress() const { return inProgress_; }
    bool FramePending() const { return frameHeld_ != 0; }
    std::uint32_t DroppedFrames() const { return dropped_; }
    std::uint32_t DeliveredMessages() const { return delivered_; }

  private:
    static constexpr std::uint32_t kFrameBytes =
        KZ_DEVMSG_FRAME_HEADER_BYTES + KZ_DEVMSG_FRAME_PAYLOAD_MAX;

    // The frames of one chunk, from its first byte; keeps a trailing partial one.
    void Frames(const std::uint8_t* bytes, std::uint32_t length);
    // One whole frame (header and payload); false when it was malformed (the rest of its chunk
    // is dropped).
    bool Frame(const std::uint8_t* frame);
    void Append(const std::uint8_t* payload, std::uint32_t length);
    void EndMessage();

    KzDeviceMessageSink* sink_;
    // The message being reassembled; `discarding`: one announcing more than the buffer holds,
    // whose bytes are counted but not kept.
    bool inProgress_ = false;
    bool discarding_ = false;
    std::uint32_t expected_ = 0;
    std::uint32_t collected_ = 0;
    std::uint8_t message_[KZ_DEVMSG_MAX_BYTES] = {};
    // A frame split across chunks.
    std::uint32_t frameHeld_ = 0;
    std::uint8_t frame_[kFrameBytes] = {};
    std::uint32_t dropped_ = 0;
    std::uint32_t delivered_ = 0;
};

// The device-message side of the simulated eight-input and Catrix Z5 devices
// (pipe layout 2): what the device makes of the frames the driver writes to
// its bulk OUT pipe, the state those messages set, and the messages it sends
// back on its bulk IN pipe (the version reply, meter replies, and whatever a
// test has it send). Written from the device's side, apart from the driver's
// own framing, so that tests compare the two. See sim/README.md for what the
// device does where the driver's side leaves it open.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

// What the device's messages have set so far (-1: never set).
struct KzSimDeviceMessageState {
    std::int64_t inputCode[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::int64_t clockSource = -1;
    std::int64_t switchA = -1;
    std::int64_t vuSourceWord = -1;
    std::int64_t rateCode = -1;
    std::int64_t dspControl = -1;  // the last argument of the signal-processor message
    // Monitor matrix by (input << 4 | output), monitor outputs by output: f32 gains.
    std::map<std::uint32_t, float> monitorGain;
    std::map<std::uint32_t, float> monitorOutputGain;
    // The on-board monitor message (Catrix Z5): sub-code and level.
    std::int64_t onBoardSubCode = -1;
    float onBoardLevel = 0.0f;
    std::uint32_t versionQueries = 0;
    std::uint32_t meterQueries = 0;
    std::uint32_t vuLevelMessages = 0;
    // Raw messages (the MIDI bytes of a Catrix Z5), one byte a word.
    std::vector<std::uint8_t> rawBytes;
};

// The device's own framing of a message it sends: frames of at most 252 payload bytes, the
// first of type 1 and the rest of type 4 (no empty frame at the end).
std::vector<std::uint8_t> KzSimFrameDeviceMessage(const std::vector<std::uint8_t>& message);

// Reassembles the frames the driver writes and answers the messages (not thread-safe: the
// device calls it under its own lock).
class KzSimDeviceMessages {
  public:
    KzSimDeviceMessages() = default;
    // Not copied: the cells it remembers are its own state's.
    KzSimDeviceMessages(const KzSimDeviceMessages&) = delete;
    KzSimDeviceMessages& operator=(const KzSimDeviceMessages&) = delete;

    // Feeds bytes the bulk OUT pipe carried; complete replies go to `replies`, framed.
    void Feed(const std::uint8_t* bytes, std::size_t length, std::vector<std::uint8_t>* replies);

    const KzSimDeviceMessageState& State() const { return state_; }
    // Every complete message the device received, as it arrived.
    const std::vector<std::vector<std::uint8_t>>& Received() const { return received_; }
    // Whether Received keeps each message (the default).
    void KeepReceived(bool keep) { keepReceived_ = keep; }
    void SetFirmwareVersion(std::uint32_t version) { version_ = version; }
    // The level word and clip flag a meter reply carries (low: high = false).
    void SetMeter(bool high, std::uint32_t n, std::uint32_t level, std::uint32_t clip);

  private:
    // One whole message (`size` bytes, as its header counts them).
    void Handle(const std::uint8_t* message, std::size_t size, std::vector<std::uint8_t>* replies);
    void Reply(std::uint32_t cls, const std::vector<std::uint32_t>& body,
               std::vector<std::uint8_t>* replies) const;

    std::vector<std::uint8_t> pending_;  // OUT bytes not yet a whole frame
    std::vector<std::uint8_t> message_;
    std::size_t expected_ = 0;
    KzSimDeviceMessageState state_;
    // Each cross-point's cell in state_.monitorGain once a message has set it (a map's nodes stay
    // where they are; no cell is ever removed).
    std::array<float*, 256> monitorGainCells_{};
    std::vector<std::vector<std::uint8_t>> received_;
    bool keepReceived_ = true;
    std::uint32_t version_ = 0x01020000;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> meters_;
};

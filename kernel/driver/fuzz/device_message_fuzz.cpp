// Fuzz target: device-message reassembly over any bytes a device could send
// on its bulk IN pipe. The input is cut into transfers whose sizes its own
// bytes choose (1 to 64, as the MIDI-in reader hands them on); every message
// handed on must be one whole message of at most 8192 bytes holding at least
// what its header announces (a first frame may bring more), and the receiver
// must never read or write outside its buffers (the sanitizers watch).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kernel/driver/model/kz_device_message_codec.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct CheckingSink final : KzDeviceMessageSink {
    void OnDeviceMessage(const std::uint8_t* message, std::uint32_t length) override {
        Require(length >= 4 && length <= KZ_DEVMSG_MAX_BYTES);
        std::uint32_t header;
        std::memcpy(&header, message, 4);
        Require(4u * KzDevMsgCount(header) + 4u <= length);
        // Touch every byte: a message handed on must be readable to its end.
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < length; ++i) {
            sum += message[i];
        }
        total += sum;
    }
    std::uint64_t total = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckingSink sink;
    auto* receiver = new KzDeviceMessageReceiver(&sink);  // 8 KiB: not on the stack
    std::size_t at = 0;
    while (at < size) {
        const std::size_t chunk = 1 + data[at] % 64;
        ++at;
        const std::size_t n = chunk < size - at ? chunk : size - at;
        receiver->Receive(data + at, static_cast<std::uint32_t>(n));
        at += n;
    }
    delete receiver;
    return 0;
}

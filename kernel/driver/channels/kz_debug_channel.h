// KzDebugChannel: the driver-wide service channel (KSPROPSETID_KzDebug). A client sends text
// command lines ("start 44100 16", "stop", "sr 48000", "frame", ...) that drive the streaming
// engine, the model control and the USB pipes of the device the adapter bound; each buffer
// hand-over delivers the next line of the line queue as {u32 length, text}.
//
// Every command runs for any program. A line is only ever matched word by word against the
// command table: its text never reaches a shell or a command interpreter, and a line that
// names no command does nothing. The channel holds at most one streaming reference of its own:
// "start" takes it, "stop" gives it back, and the shutdown gives back one still held.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/channels/kz_kmsg_channel.h"
#include "platform/kit/kernel_event.h"
#include "platform/kit/kernel_mutex.h"

class KzUsbDevice;

inline constexpr std::uint32_t KZ_DEBUG_LINE_ENTRIES = 25;
inline constexpr std::uint32_t KZ_DEBUG_LINE_CHARS = 256;
inline constexpr std::uint32_t KZ_DEBUG_MAX_WORDS = 10;

class KzDebugChannel final : public KzKMsgChannel {
  public:
    KzDebugChannel();
    ~KzDebugChannel() override;

    // The one channel of the loaded driver (null before a load, after the unload, or when it
    // could not be made).
    static KzDebugChannel* Driverwide();

    // The device the commands act on (null: none); unbinding another device does nothing.
    void BindDevice(KzUsbDevice* device);
    void UnbindDevice(KzUsbDevice* device);
    // Gives back a streaming reference still held, then shuts the channel down.
    void ShutdownChannel();

    bool Open() override { return true; }
    bool Close() override;
    bool OnBufferReady(std::uint8_t* buffer, std::uint32_t size) override;
    // One command line; always true.
    bool Write(const std::uint8_t* data, std::uint32_t length) override;
    bool Write32(const std::uint8_t* data, std::uint32_t length) override {
        return Write(data, length);
    }

    // Queues a line for the client (false when the queue is full).
    bool PostLine(const char* text, std::uint32_t length);
    bool HoldsStream() const { return holdsStream_; }

  private:
    struct Line {
        std::uint8_t ready;
        std::uint32_t length;
        char text[KZ_DEBUG_LINE_CHARS];
    };
    struct Words {
        std::uint32_t count = 0;
        const char* word[KZ_DEBUG_MAX_WORDS] = {};
        std::uint32_t length[KZ_DEBUG_MAX_WORDS] = {};
        bool Is(std::uint32_t i, const char* name) const;
        bool Number(std::uint32_t i, std::int32_t* value) const;
    };
    static Words Split(const char* text, std::uint32_t length);
    void Run(KzUsbDevice* device, const Words& words);

    // Streaming through the channel's one reference.
    void StartStream(KzUsbDevice* device, std::uint32_t wordSize, std::uint32_t rate);
    void StopStream(KzUsbDevice* device);
    void Restart(KzUsbDevice* device);
    void SetOutputGain(KzUsbDevice* device, std::int32_t db);
    void SubmitTest(KzUsbDevice* device);
    void StreamTest(KzUsbDevice* device);

    KernelMutex deviceMutex_;  // guards device_, holdsStream_ and the commands
    KzUsbDevice* device_ = nullptr;
    bool holdsStream_ = false;

    KSPIN_LOCK queueLock_ = 0;
    Line lines_[KZ_DEBUG_LINE_ENTRIES] = {};
    std::uint32_t writeIndex_ = 0;
    std::uint32_t readIndex_ = 0;
    KernelEvent queueEvent_{SynchronizationEvent, FALSE};
    std::atomic<bool> queueClosing_{false};
};

// KzDebugChannel: the command lines, the channel's streaming reference and the line queue.
#include "kernel/driver/channels/kz_debug_channel.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kernel/driver/audio/channel_gain_bank.h"
#include "kernel/driver/driver/kz_driver.h"
#include "kernel/driver/driver/kz_exit_list.h"
#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/model/kz_model_control.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "kernel/driver/usb/ports/stream_engine_port.h"
#include "kernel/engine/audio/gain_smoother.h"
#include "platform/kernel/spin_lock.h"
#include "platform/kernel/wait.h"
#include "platform/usb/usb_lower_device.h"
#include "platform/usb/usb_pipe.h"

namespace {

constexpr ULONG kTestTag = KzPoolTag("KzDt");
constexpr std::uint32_t kDefaultRate = 48000;
constexpr std::uint32_t kDefaultWordSize = 24;
constexpr std::uint32_t kStartStopRounds = 8;
constexpr std::uint32_t kPpuScanRounds = 10;
constexpr std::uint32_t kPpuScanLast = 12;
constexpr ULONG kIsoTimeoutMs = 1000;
constexpr ULONG kSubmitPackets = 8;
constexpr ULONG kStreamTestPackets = 64;

// Only the two rates the stream commands accept; any other number leaves the command without
// effect.
bool IsRate(std::int32_t rate) {
    return rate == 44100 || rate == 48000;
}

bool IsWordSize(std::int32_t bits) {
    return bits == 16 || bits == 24;
}

KzModelControl* ModelControlOf(KzUsbDevice* device) {
    return static_cast<KzModelControl*>(device->ModelControl());
}

// One isochronous OUT transfer of `packets` packets of the pipe's packet size, sent
// synchronously, starting as soon as possible. The payload counts up from 0.
NTSTATUS SendIsoOut(UsbPipe* pipe, ULONG packets) {
    if (pipe == nullptr || !pipe->IsOpen() || pipe->MaximumPacketSize() == 0) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    const ULONG packetBytes = pipe->MaximumPacketSize();
    const ULONG bytes = packetBytes * packets;
    // The URB holds one descriptor per packet after its header. With a 192-byte packet size and 8
    // packets the payload is 1536 bytes at offsets 0, 192, 384 and so on.
    const ULONG urbBytes = GET_ISO_URB_SIZE(packets);
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, urbBytes, kTestTag));
    auto* data = static_cast<std::uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kTestTag));
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (urb != nullptr && data != nullptr) {
        std::memset(urb, 0, urbBytes);
        for (ULONG i = 0; i < bytes; ++i) {
            // Byte i holds i modulo 256, so the payload repeats every 256 bytes.
            data[i] = static_cast<std::uint8_t>(i);
        }
        _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
        iso.Hdr.Length = static_cast<USHORT>(urbBytes);
        iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        iso.PipeHandle = pipe->Handle();
        iso.TransferFlags = USBD_TRANSFER_DIRECTION_OUT | USBD_START_ISO_TRANSFER_ASAP;
        iso.TransferBufferLength = bytes;
        iso.TransferBuffer = data;
        iso.NumberOfPackets = packets;
        for (ULONG i = 0; i < packets; ++i) {
            iso.IsoPacket[i].Offset = i * packetBytes;
            iso.IsoPacket[i].Length = packetBytes;
        }
        status = pipe->SubmitUrb(urb, kIsoTimeoutMs);
    }
    // Both blocks are freed whether or not the submit ran; when either allocation failed the
    // answer is STATUS_INSUFFICIENT_RESOURCES.
    if (urb != nullptr) {
        ExFreePoolWithTag(urb, kTestTag);
    }
    if (data != nullptr) {
        ExFreePoolWithTag(data, kTestTag);
    }
    return status;
}

// The driver-wide channel: made at every load, deleted at unload.
std::atomic<KzDebugChannel*> g_debugChannel{nullptr};

void DestroyDebugChannel() {
    // The pointer is cleared before the delete, so Driverwide answers null once teardown begins.
    delete g_debugChannel.exchange(nullptr);
}

void CreateDebugChannel() {
    auto* channel = new (NonPagedPool) KzDebugChannel();
    // If the exit list cannot take the destroy routine the channel would never be deleted at
    // unload, so it is dropped now and Driverwide stays null.
    if (channel != nullptr && !KzExitListPush(&DestroyDebugChannel)) {
        delete channel;
        channel = nullptr;
    }
    // Any channel already installed is deleted in the swap, so at most one exists.
    delete g_debugChannel.exchange(channel);
}

const KzLoadTimeConstructor g_debugChannelConstructor(&CreateDebugChannel);

}  // namespace

KzDebugChannel* KzDebugChannel::Driverwide() {
    return g_debugChannel.load();
}

KzDebugChannel::KzDebugChannel() {
    KeInitializeSpinLock(&queueLock_);
}

KzDebugChannel::~KzDebugChannel() {
    ShutdownChannel();
}

void KzDebugChannel::BindDevice(KzUsbDevice* device) {
    deviceMutex_.Wait();
    // Rebinding the same device keeps its streaming reference; only a change of device gives it
    // back first.
    if (device_ != device) {
        StopStream(device_);  // the reference belongs to the device it was taken on
        device_ = device;
    }
    deviceMutex_.Release();
}

void KzDebugChannel::UnbindDevice(KzUsbDevice* device) {
    deviceMutex_.Wait();
    if (device_ == device) {
        StopStream(device_);
        device_ = nullptr;
    }
    deviceMutex_.Release();
}

void KzDebugChannel::ShutdownChannel() {
    deviceMutex_.Wait();
    StopStream(device_);
    device_ = nullptr;
    deviceMutex_.Release();
    // The device is released under deviceMutex_ first; the base class shutdown then stops the
    // worker and drops the client's resources.
    Shutdown();
}

bool KzDebugChannel::Close() {
    // Sets the closing flag and the queue event so an OnBufferReady waiting for a line wakes and
    // returns; the next OnBufferReady clears the flag again.
    queueClosing_.store(true);
    queueEvent_.Set();
    return true;
}

// --- the line queue ----------------------------------------------------------------------------

bool KzDebugChannel::PostLine(const char* text, std::uint32_t length) {
    if (text == nullptr) {
        return false;
    }
    if (length > KZ_DEBUG_LINE_CHARS) {
        // Longer text is cut to KZ_DEBUG_LINE_CHARS, so a 300-character line is queued as its
        // first 256.
        length = KZ_DEBUG_LINE_CHARS;
    }
    KIRQL irql;
    KeAcquireSpinLock(&queueLock_, &irql);
    Line& line = lines_[writeIndex_];
    // The ring is full when the slot at writeIndex_ has not been taken yet: with all 25 entries
    // ready the line is refused, not overwritten.
    const bool room = line.ready == 0;
    if (room) {
        std::memcpy(line.text, text, length);
        line.length = length;
        line.ready = 1;
        writeIndex_ = (writeIndex_ + 1) % KZ_DEBUG_LINE_ENTRIES;
    }
    KeReleaseSpinLock(&queueLock_, irql);
    if (room) {
        // The event is set after the spin lock is dropped, to wake a reader waiting on the queue.
        queueEvent_.Set();
    }
    return room;
}

bool KzDebugChannel::OnBufferReady(std::uint8_t* buffer, std::uint32_t size) {
    // Cleared at entry so a Close meant for an earlier hand-over does not end this one.
    queueClosing_.store(false);
    for (;;) {
        if (closing.load() || queueClosing_.load() || notOpen.load()) {
            break;
        }
        KIRQL irql;
        KeAcquireSpinLock(&queueLock_, &irql);
        Line& line = lines_[readIndex_];
        const bool ready = line.ready != 0;
        // The count word and the line must both fit; a line that does not is left queued.
        const bool fits =
            ready && size >= sizeof(std::uint32_t) && line.length <= size - sizeof(std::uint32_t);
        // With a 100-byte buffer a 96-character line fits exactly and a 97-character one does not,
        // since 4 bytes go to the length word.
        if (fits) {
            std::memcpy(buffer, &line.length, sizeof(line.length));
            std::memcpy(buffer + sizeof(std::uint32_t), line.text, line.length);
            line.ready = 0;
            readIndex_ = (readIndex_ + 1) % KZ_DEBUG_LINE_ENTRIES;
        }
        KeReleaseSpinLock(&queueLock_, irql);
        if (fits) {
            // Exactly one line goes out per hand-over; SignalData sets the client's data event.
            return SignalData();
        }
        if (ready) {
            break;  // the client's buffer is too small for it
        }
        // Neither a line nor a wake yet: wait, alertably, on the queue event (auto-reset, set by
        // PostLine or Close) or the worker's wake event, then look again.
        PVOID objects[2] = {queueEvent_.Object(), wakeEvent->Object()};
        KWAIT_BLOCK blocks[2];
        KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, TRUE, nullptr, blocks);
        if (wakeEvent->IsSignaled()) {
            break;
        }
    }
    // Every exit without a delivered line sets the reply event, if the client gave one, so the
    // client learns the hand-over ended empty.
    if (ReplyEvent() != nullptr) {
        KeSetEvent(ReplyEvent(), IO_NO_INCREMENT, FALSE);
    }
    return false;
}

// --- the commands ------------------------------------------------------------------------------

bool KzDebugChannel::Words::Is(std::uint32_t i, const char* name) const {
    const std::size_t n = std::strlen(name);
    // Matches whole words only: "st" does not match "start", nor does "start" match "st".
    return i < count && length[i] == n && std::memcmp(word[i], name, n) == 0;
}

bool KzDebugChannel::Words::Number(std::uint32_t i, std::int32_t* value) const {
    if (i >= count || length[i] == 0) {
        return false;
    }
    const char* p = word[i];
    std::uint32_t n = length[i];
    const bool negative = *p == '-';
    if (negative) {
        ++p;
        --n;
    }
    // Nine digits at most bound the value to 999,999,999 before the sign, so the loop cannot
    // overflow; "1234567890" is refused and "-42" gives -42.
    if (n == 0 || n > 9) {
        return false;  // nine digits always fit
    }
    std::int32_t v = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        if (p[k] < '0' || p[k] > '9') {
            return false;
        }
        v = v * 10 + (p[k] - '0');
    }
    *value = negative ? -v : v;
    return true;
}

KzDebugChannel::Words KzDebugChannel::Split(const char* text, std::uint32_t length) {
    Words words;
    std::uint32_t i = 0;
    // Words past KZ_DEBUG_MAX_WORDS are dropped; spaces, tabs, line ends and NULs all separate
    // words, so "start 44100 16\r\n" gives three words.
    while (i < length && words.count < KZ_DEBUG_MAX_WORDS) {
        while (i < length && (text[i] == ' ' || text[i] == '\0' || text[i] == '\r' ||
                              text[i] == '\n' || text[i] == '\t')) {
            ++i;
        }
        const std::uint32_t start = i;
        while (i < length && text[i] != ' ' && text[i] != '\0' && text[i] != '\r' &&
               text[i] != '\n' && text[i] != '\t') {
            ++i;
        }
        // Trailing separators leave an empty run, which is not counted.
        if (i > start) {
            words.word[words.count] = text + start;
            words.length[words.count] = i - start;
            ++words.count;
        }
    }
    return words;
}

bool KzDebugChannel::Write(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr) {
        return true;
    }
    // The words point into the caller's data, so they are used only before Write returns.
    const Words words = Split(reinterpret_cast<const char*>(data), length);
    if (words.count == 0) {
        return true;
    }
    deviceMutex_.Wait();
    // Commands run under deviceMutex_, so they never overlap each other, a rebind or the shutdown;
    // a device reported gone gets no commands.
    if (device_ != nullptr && !device_->IsDeviceGone()) {
        Run(device_, words);
    }
    deviceMutex_.Release();
    return true;
}

void KzDebugChannel::StartStream(KzUsbDevice* device, std::uint32_t wordSize, std::uint32_t rate) {
    if (holdsStream_) {
        StopStream(device);  // one reference at a time: the new format replaces the old
    }
    // The reference counts as held only when the device started streaming, so a failed start
    // leaves nothing to give back.
    holdsStream_ = NT_SUCCESS(device->StartStreaming(wordSize, rate));
}

void KzDebugChannel::StopStream(KzUsbDevice* device) {
    // Only the reference this channel took goes back: a stop without one leaves every other
    // user's stream alone.
    if (holdsStream_ && device != nullptr) {
        device->StopStreaming(true);
    }
    holdsStream_ = false;
}

void KzDebugChannel::Restart(KzUsbDevice* device) {
    // Callers change g_KzParameters first; this then reconfigures the engine and has the driver
    // save the parameters.
    if (KzStreamEnginePort* engine = device->StreamEngine()) {
        engine->ReConfigure();
    }
    if (KzDriver* driver = KzDriver::Instance()) {
        driver->SaveParameters();
    }
}

void KzDebugChannel::SetOutputGain(KzUsbDevice* device, std::int32_t db) {
    KzStreamEnginePort* engine = device->StreamEngine();
    KzChannelGainBank* bank = engine != nullptr ? engine->Bank(KZ_BANK_OUTPUT_E) : nullptr;
    if (bank == nullptr) {
        return;
    }
    // The client's dB in 1/65536 dB, held to the 32-bit word rather than overflowing it
    // (KzDbToGain limits it further).
    const std::int64_t wide = static_cast<std::int64_t>(db) * 65536;
    // For example -6 dB becomes -393216, while 40000 dB would be 2,621,440,000 and is clamped to
    // 2,147,483,647.
    const auto value = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        wide, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    // Only the first two channels of the output bank are set, fewer if the bank has fewer.
    for (std::uint32_t channel = 0; channel < 2 && channel < bank->channels(); ++channel) {
        if (KzGainSmoother* smoother = bank->smoother(channel)) {
            KzDbToGain(smoother, value, true);
        }
    }
}

void KzDebugChannel::SubmitTest(KzUsbDevice* device) {
    UsbPipe* pipe = device->IsochOutPipe();
    UsbLowerDevice& lower = device->Lower();
    if (pipe == nullptr || !pipe->IsOpen()) {
        return;
    }
    pipe->Reset();
    ULONG before = 0;
    ULONG after = 0;
    SendIsoOut(pipe, kSubmitPackets);
    lower.GetCurrentFrameNumber(&before);
    LARGE_INTEGER pause;
    pause.QuadPart = KzRelativeMs(1);
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
    lower.GetCurrentFrameNumber(&after);
}

void KzDebugChannel::StreamTest(KzUsbDevice* device) {
    for (int i = 0; i < 2; ++i) {
        // Two back-to-back 64-packet transfers on the isochronous OUT pipe; SendIsoOut refuses a
        // missing or closed pipe itself.
        SendIsoOut(device->IsochOutPipe(), kStreamTestPackets);
    }
}

void KzDebugChannel::Run(KzUsbDevice* device, const Words& w) {
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    if (w.Is(0, "start")) {
        std::uint32_t rate = kDefaultRate;
        std::uint32_t bits = kDefaultWordSize;
        // "start" alone uses 48000 Hz and 24 bits, "start 44100" keeps 24 bits, and "start 44100
        // 16" sets both; a bad rate or word size ends the command before any stream change.
        if (w.count >= 2) {
            if (!w.Number(1, &a) || !IsRate(a)) {
                return;
            }
            rate = static_cast<std::uint32_t>(a);
            if (w.count >= 3) {
                if (!w.Number(2, &b) || !IsWordSize(b)) {
                    return;
                }
                bits = static_cast<std::uint32_t>(b);
            }
        }
        StartStream(device, bits, rate);
    } else if (w.Is(0, "startstop")) {
        // kStartStopRounds + 1 gives 9 start/stop pairs at the default format, each returning the
        // reference it took.
        for (std::uint32_t i = 0; i < kStartStopRounds + 1; ++i) {
            StartStream(device, kDefaultWordSize, kDefaultRate);
            StopStream(device);
        }
    } else if (w.Is(0, "ppuscan")) {
        StartStream(device, kDefaultWordSize, kDefaultRate);
        // 10 rounds over ppu 1 to 12 make 120 restarts, and g_KzParameters.ppu is left at 12.
        for (std::uint32_t round = 0; round < kPpuScanRounds; ++round) {
            for (std::uint32_t ppu = 1; ppu <= kPpuScanLast; ++ppu) {
                g_KzParameters.ppu = ppu;
                Restart(device);
            }
        }
        StopStream(device);
    } else if (w.Is(0, "stop")) {
        StopStream(device);
    } else if (w.Is(0, "sr")) {
        // The default rate and word size change only for a valid value, which Restart then applies
        // and saves.
        if (w.Number(1, &a) && IsRate(a)) {
            g_KzParameters.DefaultSampleRate = static_cast<std::uint32_t>(a);
            Restart(device);
        }
    } else if (w.Is(0, "bd")) {
        if (w.Number(1, &a) && IsWordSize(a)) {
            g_KzParameters.DefaultWordSize = static_cast<std::uint32_t>(a);
            Restart(device);
        }
    } else if (w.Is(0, "signalf")) {
        KzModelControl* control = ModelControlOf(device);
        // All three numbers must parse; each is passed converted to std::uint32_t as given.
        if (control != nullptr && w.Number(1, &a) && w.Number(2, &b) && w.Number(3, &c)) {
            control->SetChannelPair(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                                    static_cast<std::uint32_t>(c));
        }
    } else if (w.Is(0, "ogain")) {
        if (w.Number(1, &a)) {
            SetOutputGain(device, a);
        }
    } else if (w.Is(0, "sharcfw") || w.Is(0, "sharcstart") || w.Is(0, "sharcstop") ||
               w.Is(0, "sharcsr")) {
        KzModelControl* control = ModelControlOf(device);
        if (control == nullptr) {
            return;
        }
        if (w.Is(0, "sharcfw")) {
            control->QueryVersion();
        } else if (w.Is(0, "sharcstart")) {
            control->StartDsp();
        } else if (w.Is(0, "sharcstop")) {
            control->StopDsp();
        } else if (w.Number(1, &a)) {
            control->SetSampleRate(static_cast<std::uint32_t>(a));
        }
    } else if (w.Is(0, "submit")) {
        SubmitTest(device);
    } else if (w.Is(0, "frame")) {
        ULONG frame = 0;
        device->Lower().GetCurrentFrameNumber(&frame);
    } else if (w.Is(0, "st")) {
        StreamTest(device);
    }
}

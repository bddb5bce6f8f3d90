// The isochronous streaming engine as the USB device object and its neighbours reach it: the
// engine runs the device's isochronous stream for its users. KzCreateStreamEngine makes the
// isochronous engine itself (KzUsbStreamEngine implements this port; nothing forwards); tests
// install scripted engines with KzUsbDevice::SetPartFactoriesForTesting.
//
// Beyond the device's own calls the port offers what the pins (their taps), the adapter (the
// input selection after power-up, the AGC boost) and the command interface (gain banks A and E,
// the engine host) need of the engine; a scripted engine may leave those at their defaults.
#pragma once

#include <cstdint>

#include "kernel/driver/device_caps.h"
#include "platform/kernel/pool.h"
#include "platform/ntstatus.h"
#include "shared/kz_result.h"

class KzAsioStreamPort;
class KzCaptureTap;
class KzChannelGainBank;
class KzEngineHostPort;
class KzHardwareMeterPort;
class KzLevelMeters;
class KzRenderTap;
class UsbInterface;
class UsbLowerDevice;
class UsbPipe;

// What the engine needs of the USB device object; the device fills it at each PnP start.
struct KzStreamBinding {
    const KzDeviceCaps* caps = nullptr;
    UsbLowerDevice* lower = nullptr;
    UsbPipe* isoIn = nullptr;
    UsbPipe* isoOut = nullptr;
    UsbInterface* streamInterface = nullptr;
    // Vendor control `id` (the input selection sends 0x08 + a); null: nothing is sent.
    NTSTATUS (*sendControl)(void* context, std::uint8_t id) = nullptr;
    // The model control's SetSampleRate (32-bit models: the device streams at the rate it is
    // told); null: nothing is told.
    void (*tellSampleRate)(void* context, std::uint32_t rate) = nullptr;
    void* context = nullptr;
};

// Gain banks of the engine (letters as the command set names them), by what they carry: A and
// B the two input pairs on their way to capture, C and D the same pairs mixed into the output,
// M the monitor mix back into the output, E the output gain pair, G1..G4 and H1..H4 the monitor
// sends of the many-channel models.
enum KzStreamBank : std::uint32_t {
    KZ_BANK_CAPTURE_A,
    KZ_BANK_CAPTURE_B,
    KZ_BANK_MIX_C,
    KZ_BANK_MIX_D,
    KZ_BANK_MONITOR_RETURN_M,
    KZ_BANK_OUTPUT_E,
    KZ_BANK_MONITOR_SEND_G1,
    KZ_BANK_MONITOR_SEND_G2,
    KZ_BANK_MONITOR_SEND_G3,
    KZ_BANK_MONITOR_SEND_G4,
    KZ_BANK_MONITOR_SEND_H1,
    KZ_BANK_MONITOR_SEND_H2,
    KZ_BANK_MONITOR_SEND_H3,
    KZ_BANK_MONITOR_SEND_H4,
    KZ_BANK_COUNT
};

// Averages of the stream timing in performance-counter ticks.
struct KzStreamTimingAverages {
    std::uint32_t interval = 0;    // between completed sets
    std::uint32_t processing = 0;  // of one set
    std::uint32_t count = 0;       // intervals the averages cover
};

class KzStreamEnginePort : public KzPoolObject {
  public:
    virtual ~KzStreamEnginePort() = default;

    // PnP start: binds the engine to the configured device.
    virtual NTSTATUS Start(const KzStreamBinding& binding) = 0;
    // The format the next start streams at (the model may force its own).
    virtual NTSTATUS SetFormat(std::uint32_t rate, std::uint32_t wordSize) = 0;
    // Stops a running stream and starts it again, with no other caller's start or stop between;
    // STATUS_SUCCESS once it runs.
    virtual NTSTATUS Restart() = 0;
    // Stops the stream (nothing when idle).
    virtual void StopStream() = 0;
    virtual bool IsStreaming() const = 0;
    // The engine's own current format.
    virtual std::uint32_t CurrentRate() const = 0;
    virtual std::uint32_t CurrentWordSize() const = 0;
    // Prepares the output writer for the current format.
    virtual void PrepareOutputWriter() = 0;
    // Configures the tone engine for the stream; applies the driver-wide
    // format lock (g_KzStreaming.formatLockInForce from EngineFormatLock).
    virtual void ConfigureToneEngine() = 0;
    // The first two channels of gain bank C glide to unity gain.
    virtual void RampCommandGainToUnity() = 0;
    // The adapter's stop has begun: the stream drains and ends, and a failed IRP no longer
    // posts a recovery.
    virtual void NoteStopUnderWay() {}
    // Surprise removal: posts the shutdown command and waits for it.
    virtual NTSTATUS Shutdown() = 0;
    // Marks the device use closed and waits until no URB sequence runs.
    virtual void CloseDeviceUseAndWait() = 0;
    // The hardware meter thread the engine feeds.
    virtual void SetMeterThread(KzHardwareMeterPort* meter) = 0;
    // The level meters the meter channel reads (null: the engine has none).
    virtual KzLevelMeters* LevelMeters() { return nullptr; }

    // --- what the pins, the adapter and the command interface reach ----------------------
    // The pins' taps (null: none). Set while no transfer set is in flight.
    virtual void SetCaptureTap(KzCaptureTap* tap) { (void)tap; }
    virtual void SetRenderTap(KzRenderTap* tap) { (void)tap; }
    // The ASIO client's input and output steps (null: none). Set while no set is in flight.
    virtual void SetAsioPort(KzAsioStreamPort* port) { (void)port; }
    // The device's input selection (KZ_SUB_SELECT_INPUT, power-up).
    virtual NTSTATUS SelectInput(std::uint32_t input) {
        (void)input;
        return STATUS_INVALID_PARAMETER;
    }
    // The 18 dB boost of one channel of an input bank (A: which 0, B: which 1).
    virtual void SetInputBankBoost(std::uint32_t which, std::uint32_t channel, bool on) {
        (void)which, (void)channel, (void)on;
    }
    // A gain bank, or null when the engine has none.
    virtual KzChannelGainBank* Bank(KzStreamBank bank) {
        (void)bank;
        return nullptr;
    }
    // The engine host, or null.
    virtual KzEngineHostPort* Host() const { return nullptr; }

    // --- what the legacy configuration commands reach -------------------------------------
    // The URB mode (KZ_URB_MODE_*) the next stream allocation uses, and the one asked for last.
    virtual void SetUrbMode(std::uint32_t mode) { (void)mode; }
    virtual std::uint32_t UrbMode() const { return 2; }
    // Start-frame offset of the stream (50 at full speed, 5 at high speed).
    virtual std::uint32_t StartFrameOffset() const { return 50; }
    // Stores a format the caller already matched to its format index (no format rule runs).
    virtual void StoreFormat(std::uint32_t rate, std::uint32_t wordSize, std::uint32_t index) {
        (void)rate, (void)wordSize, (void)index;
    }
    // Completed sets processed in a system work item (true) or in the completion routine.
    virtual void SetWorkItemMode(bool on) { (void)on; }
    // After a change of the driver's default format, ppu or lock: stop, apply, start again.
    virtual NTSTATUS ReConfigure() { return STATUS_SUCCESS; }
    // The ASIO client's buffer switches are being delivered.
    virtual bool AsioRunning() const { return false; }
    // The stream timing averaged since the last read (zeros unless streaming with completed
    // intervals); every read asks the completion path to restart its sums.
    virtual KzStreamTimingAverages TakeStreamTiming() { return {}; }
    // The level of one level-meter source (6..15: the gain banks' channels) in dB; false when
    // the source reads nothing.
    virtual bool ReadMeterSource(std::uint32_t source, float* levelDb) {
        (void)source, (void)levelDb;
        return false;
    }

    // --- what the model controls reach (routing, bank sources, levels) ---------------------
    // The two input-routing bytes; the transfer sets' channel maps follow.
    virtual void SetInputRouting(std::uint8_t a, std::uint8_t b) { (void)a, (void)b; }
    // The source pair of input bank A (which 0) or B (which 1), of output bank C or D.
    virtual void SelectInputBankSource(std::uint32_t which, std::uint32_t type) {
        (void)which, (void)type;
    }
    virtual void SelectOutputBankSource(std::uint32_t which, std::uint32_t type) {
        (void)which, (void)type;
    }
    // The stored source type of bank A (0), B (1), C (2) or D (3); 0 for any other index.
    virtual std::uint32_t BankSource(std::uint32_t index) const {
        (void)index;
        return 0;
    }
    // The level of one channel of a bank since the last read (KzStreamBankSet::ReadLevel).
    virtual std::uint32_t ReadBankLevel(KzStreamBank bank, float* level, std::uint32_t* clip,
                                        std::uint32_t channel) {
        (void)bank, (void)level, (void)clip, (void)channel;
        return KZ_E_FAIL;  // no bank
    }
};

// Creates the engine for a model; null without memory.
KzStreamEnginePort* KzCreateStreamEngine(const KzDeviceCaps& caps);

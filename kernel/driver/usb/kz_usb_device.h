// KzUsbDevice: the driver's object for the one USB device. It reads the
// device descriptor and fills the capability record, creates the pipes the
// record asks for, brings the device up and down (configuration, start-up
// vendor requests, model control, streaming engine, hardware meter thread,
// proxy service), counts the users of the isochronous stream and enforces
// the format rule among them, serves the device proxy's command endpoint with
// its own thread, and offers MIDI pipe reads, writes and pipe aborts.
//
// The object and everything inside it are one zero-filled non-paged
// allocation (Create / Destroy), owned by the adapter.
//
// Lock order: the engine fast mutex before the streaming spin lock. No spin
// lock is held while the device or the engine is called.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/device_caps.h"
#include "kernel/driver/proxy/kz_proxy_link.h"
#include "kernel/driver/proxy/kz_proxy_service_thread.h"
#include "kernel/driver/readers/kz_midi_in_reader.h"
#include "kernel/driver/usb/kz_vendor_channel.h"
#include "kernel/driver/usb/ports/command_port.h"
#include "kernel/driver/usb/ports/hardware_meter_port.h"
#include "kernel/driver/usb/ports/model_control_port.h"
#include "kernel/driver/usb/ports/reader_ports.h"
#include "kernel/driver/usb/ports/stream_engine_port.h"
#include "platform/kernel/event.h"
#include "platform/kernel/fast_mutex.h"
#include "platform/kernel/spin_lock.h"
#include "platform/kit/kernel_mutex.h"
#include "platform/kit/pnp_device_base.h"
#include "platform/usb/usb_lower_device.h"
#include "platform/usb/usb_pipe.h"
#include "shared/kz_drvio_tunnel.h"

class KzAdapter;

// Endpoint addresses and transfer sizes of the pipes, by pipe layout.
inline constexpr ULONG KZ_ISOCH_MAX_TRANSFER = 6048;
inline constexpr ULONG KZ_EVENT_PIPE_SIZE = 8;
inline constexpr ULONG KZ_BULK_PIPE_SIZE = 64;
inline constexpr ULONG KZ_ORSEL_MIDI_PACKET_SIZE = 16;
// Synchronous MIDI OUT transfers give up after this long.
inline constexpr ULONG KZ_MIDI_WRITE_TIMEOUT_MS = 1000;
// Surprise removal waits this long for a vendor request in flight.
inline constexpr ULONG KZ_VENDOR_IDLE_WAIT_MS = 5000;
// Which part of a PnP start is done, for unwinding a failed one.
struct KzUsbStartProgress {
    bool configured = false;
    bool engineStarted = false;
    bool meterStarted = false;
};

class KzUsbDevice final : public PnpDeviceBase, public KzVendorChannelHost {
  public:
    // Allocates the zero-filled object and constructs it; null without memory.
    // ConstructionStatus tells whether the kit's set-up succeeded.
    static KzUsbDevice* Create(PDEVICE_OBJECT physicalDevice, KzAdapter* adapter);
    static void Destroy(KzUsbDevice* device);
    NTSTATUS ConstructionStatus() const { return setupStatus_; }

    // --- Plug and Play -------------------------------------------------------
    NTSTATUS OnStartDevice(PIRP irp) override;
    NTSTATUS OnStopDevice(PIRP irp) override;
    NTSTATUS OnDeviceGone(PIRP irp) override;
    // The device was pulled: stop everything that talks to it.
    void OnSurpriseRemoval();

    // --- streaming users and the format rule ---------------------------------
    // A format-setting user (audio pin, ASIO client, debug channel).
    NTSTATUS StartStreaming(ULONG wordSize, ULONG rate);
    // A command user (the legacy start-stream command).
    NTSTATUS AcquireStreamingForCommand();
    void StopStreaming(bool formatUser);
    // Stops the engine (nothing when idle) and starts it again.
    NTSTATUS StartStreamingLocked();
    LONG AllUsers() const { return allUsers_; }
    LONG CommandUsers() const { return commandUsers_; }
    LONG FormatUsers() const { return formatUsers_; }

    // --- the tunnel (KSPROPSETID_KzDrvIO) ------------------------------------
    // The adapter has checked the property's buffers: the request holds its
    // payload (the large payload behind it when longer than 512 bytes) and the
    // reply the room its capacity word gives behind the reply's head.
    // Runs the legacy request in the request's payload and writes the reply
    // length into the request; the reply stays in the payload, except for
    // KZ_CMD_CAPTURE with a capacity above 512, which runs in the large reply
    // area behind the reply's head.
    NTSTATUS ExecuteCommand(KzDrvIoRequest* request, KzDrvIoReply* reply);
    // The engine message or message list in the request's payload, in the
    // packed forms of a 32-bit caller (SendEngineMessage32) or the 16-byte
    // forms of a 64-bit one. The u32 result replaces the first payload word
    // and the reply length becomes 4.
    NTSTATUS SendEngineMessage32(KzDrvIoRequest* request);
    NTSTATUS SendEngineMessage(KzDrvIoRequest* request);

    // --- proxy service -------------------------------------------------------
    NTSTATUS StartProxyService();
    void StopProxyService();
    bool ProxyServiceRunning() const { return proxyThread_.IsStarted(); }
    KzProxyLink& ProxyLink() { return proxyLink_; }

    // --- pipes ---------------------------------------------------------------
    NTSTATUS WriteMidiPipe(const void* data, ULONG length);
    NTSTATUS ReadMidiPipe(void* buffer, ULONG* length);
    NTSTATUS WriteOutThrottled(const void* data, ULONG length);
    // Queues an abort of the MIDI IN pipe (QueueAbortPipe) or of the MIDI OUT pipe.
    NTSTATUS QueueAbortPipe();
    NTSTATUS QueueAbortMidiOutPipe();
    NTSTATUS AbortControlEventPipe();
    NTSTATUS StartMidiIn();
    void StopMidiIn();

    // --- parts ---------------------------------------------------------------
    bool IsDeviceGone() const override { return gone_.load(); }
    const KzDeviceCaps& Caps() const override { return caps_; }
    KzModelControlPort* ModelControl() const override { return modelControl_; }
    KzVendorChannel& VendorChannel() { return vendor_; }
    UsbLowerDevice& Lower() { return lower_; }
    KzStreamEnginePort* StreamEngine() const { return engine_; }
    KzHardwareMeterPort* MeterThread() const { return meter_; }
    KzAdapter* Adapter() const { return adapter_; }
    KernelMutex& DeviceMidiMutex() { return deviceMidiMutex_; }
    ULONG MidiOutPacketSize() const { return midiOutPacketSize_; }
    bool IsStarted() const { return started_; }
    // The device-wide stop flag: set at surprise removal for the readers.
    bool StopRequested() const { return stopAll_.load(); }
    // Pipes by role (null when the layout has none).
    UsbPipe* IsochOutPipe() { return &isochOut_; }
    UsbPipe* IsochInPipe() { return &isochIn_; }
    UsbPipe* MidiOutPipe() { return Present(midiOut_); }
    UsbPipe* MidiInPipe() { return Present(midiIn_); }
    UsbPipe* SecondMidiOutPipe() { return Present(midi2Out_); }
    UsbPipe* SecondMidiInPipe() { return Present(midi2In_); }
    UsbPipe* ControlEventPipe() { return Present(eventPipe_); }
    UsbPipe* BulkOutPipe() { return Present(bulkOut_); }
    UsbPipe* BulkInPipe() { return Present(bulkIn_); }

    // Tests: the parts a device creates. Null entries keep the defaults.
    struct PartFactories {
        KzStreamEnginePort* (*streamEngine)(const KzDeviceCaps& caps) = nullptr;
        KzCommandPort* (*commandInterface)(KzUsbDevice* device) = nullptr;
    };
    static void SetPartFactoriesForTesting(const PartFactories& factories);

  private:
    KzUsbDevice(PDEVICE_OBJECT physicalDevice, KzAdapter* adapter);
    ~KzUsbDevice() override;

    static UsbPipe* Present(UsbPipe& pipe) { return pipe.IsInitialized() ? &pipe : nullptr; }
    void CreatePipes();
    void UnwindStart(const KzUsbStartProgress& progress);
    void DeleteModelControl();
    // Stops the hardware meter thread, unhooks it from the engine and deletes it.
    void DeleteMeter();
    NTSTATUS SendSetFeatureRemoteWakeup();
    // The streaming engine's vendor control (the input selection); context is the device.
    static NTSTATUS SendStreamControl(void* context, std::uint8_t id);
    // The streaming engine's new rate, for the model control (the 32-bit models).
    static void TellModelRate(void* context, std::uint32_t rate);
    // The tone engine is configured after a start unless a command user holds the stream.
    void ConfigureUnlessCommandHolds();
    NTSTATUS RestartWithFormat(ULONG rate, ULONG wordSize);
    void PublishCounts();
    // Gives one user back under the streaming lock and answers the users
    // left; *lastCommandLeft: the last command user left while format users stay.
    LONG TakeBackUser(bool formatUser, bool* lastCommandLeft = nullptr);

    NTSTATUS SendEngineMessageIn(KzDrvIoRequest* request, bool packed);

    // Pipe transfers and aborts.
    NTSTATUS TransferSync(UsbPipe& pipe, void* buffer, ULONG length, ULONG timeoutMs,
                          ULONG* transferred);
    NTSTATUS QueueAbort(UsbPipe& pipe);
    static void AbortWorkRoutine(struct KzWorkItem* record, PVOID context);

    KzAdapter* adapter_;
    NTSTATUS setupStatus_;
    KzCommandPort* command_;
    UsbInterface streamInterface_;  // outlives the lower device, which clears it
    UsbLowerDevice lower_;          // outlives the pipes, which leave its list
    UsbPipe isochOut_;
    UsbPipe isochIn_;
    UsbPipe eventPipe_;
    UsbPipe midiOut_;
    UsbPipe midiIn_;
    UsbPipe midi2Out_;
    UsbPipe midi2In_;
    UsbPipe bulkOut_;
    UsbPipe bulkIn_;
    KzStreamEnginePort* engine_;
    FAST_MUTEX engineMutex_;
    KzVendorChannel vendor_;
    KzDeviceCaps caps_;
    KzMidiInReader midiInReaderImpl_;
    KzNullControlEventReader eventReaderImpl_;
    KzMidiInReaderPort* midiInReader_;
    KzControlEventReaderPort* eventReader_;
    KzModelControlPort* modelControl_;
    KzHardwareMeterPort* meter_;
    KzProxyLink proxyLink_;
    KzProxyServiceThread proxyThread_;
    KSPIN_LOCK streamLock_;
    LONG allUsers_;
    LONG commandUsers_;
    LONG formatUsers_;
    bool commandHeldStream_;
    std::atomic<bool> gone_;
    std::atomic<bool> stopAll_;  // the device-wide stop flag
    ULONG midiOutPacketSize_;
    KernelMutex deviceMidiMutex_;
    bool started_;
    // Pipe aborts queued to work items; the object waits for them before it goes.
    volatile LONG abortsPending_;
    KEVENT abortsIdle_;
};

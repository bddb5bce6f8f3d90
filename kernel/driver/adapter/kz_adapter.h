// KzAdapter: the stream-class adapter of the one device the driver serves. It
// lives in the device extension that the stream class allocates (its size is
// the DeviceExtensionSize the driver registers), owns the pin objects of the
// eight stream types and the USB device object, and answers every device SRB
// that the driver object does not handle itself: stream information, open
// and close of streams, filter properties (the standard audio and pin sets
// and the driver's private sets, routed by set), power, data intersection,
// surprise removal.
//
// Construction order: USB device object, pin objects (audio render, audio
// bridge out, audio capture, audio bridge in, MIDI render, MIDI bridge out,
// eight MIDI capture, MIDI bridge in). Private sets whose objects this build
// does not have answer as an unknown set does (STATUS_INVALID_PARAMETER).
//
// Locks: the node tables are guarded by a kernel mutex (passive level); no
// lock is held while a pin, the stream class or the device is called.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/adapter/kz_adapter_base.h"
#include "kernel/driver/adapter/kz_adapter_channels.h"
#include "kernel/driver/adapter/kz_adapter_pin.h"
#include "kernel/driver/midi/kz_midi_stack.h"
#include "platform/io/irp.h"
#include "platform/kernel/nt_types.h"
#include "platform/kit/kernel_mutex.h"
#include "platform/ks/ks.h"
#include "platform/ntstatus.h"
#include "platform/streamclass/stream_class.h"

class KzAsioClient;
class KzAsioDeviceLink;
class KzClientHub;
class KzControlEventReader;
class KzDriver;
class KzKMsgChannel;
class KzUsbDevice;

// The filter's topology nodes.
inline constexpr ULONG KZ_NODE_RENDER_VOLUME = 0;
inline constexpr ULONG KZ_NODE_RENDER_MUTE = 1;
inline constexpr ULONG KZ_NODE_DAC = 2;
inline constexpr ULONG KZ_NODE_ADC = 3;
inline constexpr ULONG KZ_NODE_CAPTURE_MUTE = 4;
inline constexpr ULONG KZ_NODE_CAPTURE_VOLUME = 5;
inline constexpr ULONG KZ_NODE_AGC = 6;
inline constexpr ULONG KZ_NODE_MIDI = 7;
inline constexpr ULONG KZ_NODE_COUNT = 8;
// The node value tables: 20 nodes x 20 channels of signed 32-bit values.
inline constexpr ULONG KZ_NODE_TABLE_SIDE = 20;
// Below this (-16.535 dB) a gain counts as low in the volume state bits.
inline constexpr LONG KZ_LOW_GAIN = -1083646;
// The latency the filter reports (KSTIME, 100 ns units).
inline constexpr LONGLONG KZ_FILTER_LATENCY = 4643991;

class KzAdapter : public KzAdapterBase {
  public:
    // Builds the adapter for the device whose configuration the stream class
    // hands over at INITIALIZE_DEVICE (a copy is kept); sets the
    // configuration's StreamDescriptorSize.
    KzAdapter(KzDriver* driver, PPORT_CONFIGURATION_INFORMATION configInfo);
    ~KzAdapter() override;
    KzAdapter(const KzAdapter&) = delete;
    KzAdapter& operator=(const KzAdapter&) = delete;

    // Places a new adapter in the device extension; answers the adapter.
    static KzAdapter* CreateInExtension(PVOID deviceExtension, KzDriver* driver,
                                        PPORT_CONFIGURATION_INFORMATION configInfo);
    // Runs the destructor of an adapter built by CreateInExtension and leaves
    // a bare KzAdapterBase (zeroed stream header) in the extension, whose
    // memory stays the stream class's.
    static void DestroyInExtension(KzAdapter* adapter);

    // Starts the device; the adapter reports itself started on success.
    void Start() override;
    bool IsStarted() const { return started_; }
    // Surprise removal (and the first step of teardown): stops the pins and
    // everything that talks to the device. Runs once.
    void StopAll();
    bool IsStopped() const { return stopped_; }

    // The USB device object (null when it could not be built).
    KzUsbDevice* UsbDevice() const { return usbDevice_; }
    // The pin object of a stream index (for index 3 the first MIDI capture
    // pin not open); null when the stream has none.
    KzAdapterPin* GetStream(ULONG index) override;
    KzAdapterPin* AudioCapturePin() const { return audioCapture_; }
    KzAdapterPin* AudioRenderPin() const { return audioRender_; }
    KzMidiStack& Midi() { return midi_; }
    KzKMsgChannel* PlainChannel() const { return plainChannel_; }
    const KzAdapterChannels& Channels() const { return channels_; }
    KzAsioClient* AsioClient() const { return asioClient_; }
    // The client hub (KSPROPSETID_KzDriverMessage) and, on models with
    // controls, the controller-event reader (null before the start).
    KzClientHub* Hub() const { return hub_; }
    KzControlEventReader* EventReader() const { return eventReader_; }

    // A stream request goes to its pin (see CancelStreamSrb); a device request
    // stays with the operation that serves it (it completes it).
    void CancelSrb(PHW_STREAM_REQUEST_BLOCK srb) override;
    // A device request that timed out stays with its owner; the stream class is
    // told that the adapter is ready for the next device request.
    void TimeoutSrb(PHW_STREAM_REQUEST_BLOCK srb) override;

    // Stream requests go to the pin of their stream; one whose stream carries
    // no pin object completes with STATUS_CANCELLED without touching a pin.
    static void CancelStreamSrb(PHW_STREAM_REQUEST_BLOCK srb);
    static void TimeoutStreamSrb(PHW_STREAM_REQUEST_BLOCK srb);

    DEVICE_POWER_STATE PowerState() const { return powerState_; }
    // A node table value (volume, mute or AGC table) for tests and the pins.
    LONG NodeValue(ULONG property, ULONG node, ULONG channel) const;

    // Tests: the next Start fails (the adapter stays unstarted) while set.
    static void SetStartFailsForTesting(bool fails);

  protected:
    // Device SRB operations (KzAdapterBase routes them; opening and closing a
    // device instance keep the base's answer, STATUS_NOT_IMPLEMENTED).
    void GetStreamInfo(PHW_STREAM_REQUEST_BLOCK srb) override;
    void OpenStream(PHW_STREAM_REQUEST_BLOCK srb) override;
    void CloseStream(PHW_STREAM_REQUEST_BLOCK srb) override;
    void GetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb) override;
    void SetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb) override;
    void ChangePowerState(PHW_STREAM_REQUEST_BLOCK srb) override;
    void MiscCommand(PHW_STREAM_REQUEST_BLOCK srb) override;
    void GetDataIntersection(PHW_STREAM_REQUEST_BLOCK srb) override;
    void InitializationComplete(PHW_STREAM_REQUEST_BLOCK srb) override;
    void SurpriseRemoval(PHW_STREAM_REQUEST_BLOCK srb) override;

  private:
    // Property handlers: each answers the status the SRB completes with.
    NTSTATUS TunnelProperty(PHW_STREAM_REQUEST_BLOCK srb);
    NTSTATUS TunnelCommand(PSTREAM_PROPERTY_DESCRIPTOR info);
    NTSTATUS TunnelEngineMessage(PHW_STREAM_REQUEST_BLOCK srb);
    NTSTATUS GetAudioProperty(PHW_STREAM_REQUEST_BLOCK srb);
    NTSTATUS GetPinProperty(PHW_STREAM_REQUEST_BLOCK srb);
    NTSTATUS SetAudioProperty(PHW_STREAM_REQUEST_BLOCK srb);
    NTSTATUS SetVolume(ULONG node, LONG channel, LONG value);
    void ApplyCaptureGain(ULONG channel);
    void UpdateVolumeBits();
    LONG* Table(ULONG property);
    const LONG* Table(ULONG property) const;

    // The client hub and the controller-event reader (kz_adapter_clients.cpp):
    // started before the MIDI-in reader, unhooked from the model control and
    // the router at surprise removal, stopped at teardown and deleted with
    // the adapter (the model control's links reach them until it goes).
    void StartClients();
    void StopClients();
    void TeardownClients();

    void CreatePins();
    void DeletePins();
    void InitPins();
    // Binds the ASIO client to the started device and hands it to the completion path.
    void BindAsioClient();
    void Teardown();

    KzUsbDevice* usbDevice_ = nullptr;
    bool started_ = false;

    KzAdapterPin* audioRender_ = nullptr;
    KzAdapterPin* audioBridgeOut_ = nullptr;
    KzAdapterPin* audioCapture_ = nullptr;
    KzAdapterPin* audioBridgeIn_ = nullptr;
    KzAdapterPin* midiRender_ = nullptr;
    KzAdapterPin* midiBridgeOut_ = nullptr;
    KzAdapterPin* midiCapture_[KZ_MIDI_CAPTURE_PINS] = {};
    KzAdapterPin* midiBridgeIn_ = nullptr;
    bool midiStreamsOffered_ = false;
    // The MIDI router, the port manager and their link to the device.
    KzMidiStack midi_;
    // The channel of KSPROPSETID_KzPlain: the channel base itself.
    KzKMsgChannel* plainChannel_ = nullptr;
    // The MIDI, meter and pipe channels, and the route to the debug channel.
    KzAdapterChannels channels_;
    // The ASIO client (null: its set answers as unknown) and its view of the USB device.
    KzAsioClient* asioClient_ = nullptr;
    KzAsioDeviceLink* asioLink_ = nullptr;
    KzClientHub* hub_ = nullptr;
    KzControlEventReader* eventReader_ = nullptr;

    DEVICE_POWER_STATE powerState_ = PowerDeviceUnspecified;
    DEVICE_POWER_STATE previousPowerState_ = PowerDeviceUnspecified;
    bool streamingBeforePowerDown_ = false;

    std::atomic<bool> tornDown_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> dataIntersectionSeen_{false};

    // Volume, mute and AGC values by node x 20 + channel.
    KernelMutex nodeMutex_;
    LONG volume_[KZ_NODE_TABLE_SIDE * KZ_NODE_TABLE_SIDE] = {};
    LONG mute_[KZ_NODE_TABLE_SIDE * KZ_NODE_TABLE_SIDE] = {};
    LONG agc_[KZ_NODE_TABLE_SIDE * KZ_NODE_TABLE_SIDE] = {};
    bool agcBoost_ = false;        // the AGC node's 18 dB capture boost
    bool lowCaptureSeen_ = false;  // a capture volume went below KZ_LOW_GAIN
};

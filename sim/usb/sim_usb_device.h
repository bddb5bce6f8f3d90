// KzSimUsbDevice: a simulated device of one model, as the host controller
// (platform/usb/usb_host_controller.h) sees it, with everything a test needs
// to drive it and to read what the driver did. See sim/README.md for the
// choices where the device's behaviour is ours to make.
//
// On the wire:
// - standard requests: GET_DESCRIPTOR (device, configuration),
//   SET_CONFIGURATION, SET_INTERFACE, SET_FEATURE (device remote wake-up);
//   any other standard request stalls;
// - vendor request 0x67 to the device: operations 0x01 and 0x02 (controls,
//   remembered by id), 0x11 firmware status (3 bytes), 0x12 busy status
//   (0xFF busy, 0xAA failed, 0x00 done), 0x13 memory data, 0x21 memory read,
//   0x22 memory write, on a 64 KiB device memory; a read or write keeps the
//   device busy for the busy time and then reports done, or failed while the
//   failure switch is on; any other request stalls;
// - IN pipes (MIDI, controller events, bulk device messages) answer only
//   when a test pushed bytes (PushIn), else the transfer waits;
// - OUT pipes keep what they carried (TakeOut);
// - isochronous IN packets carry the audio source's samples, OUT packets
//   go to the sink (little-endian interleaved samples).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "platform/io/device_object.h"
#include "platform/usb/usb_function.h"
#include "sim/usb/sim_device_memory.h"
#include "sim/usb/sim_qe_sysex.h"
#include "sim/usb/sim_usb_descriptors.h"
#include "sim/usb/sim_usb_device_messages.h"
#include "sim/usb/sim_usb_models.h"

class KzUsbHostController;

// One request the driver sent, as the device saw it.
struct KzSimUsbRecord {
    enum class Kind {
        Control,           // a control transfer on the default pipe: the setup fields and data
        SetConfiguration,  // value = configuration (0 = unconfigured)
        SetInterface,      // index = interface, value = alternate setting
        TransferOut,       // endpoint, data = the bytes
        TransferIn,        // endpoint, length = the bytes asked for, data = the bytes given
        ResetEndpoint,     // endpoint
    };
    Kind kind = Kind::Control;
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    std::uint8_t endpoint = 0;
    std::vector<std::uint8_t> data;  // OUT data, or the IN data the device answered
    ULONGLONG timeMs = 0;            // simulated time at which the device saw it
};

// Fills `frames` interleaved frames of `format` (IN side: inChannels) as
// little-endian samples into `bytes`; firstFrame counts frames since the
// stream started.
using KzSimAudioSource = std::function<void(const KzSimStreamFormat& format, std::uint8_t* bytes,
                                            std::uint32_t frames, std::uint64_t firstFrame)>;

inline constexpr std::uint8_t KZ_SIM_BUSY = 0xFF;
inline constexpr std::uint8_t KZ_SIM_FAILED = 0xAA;
inline constexpr std::uint8_t KZ_SIM_DONE = 0x00;

class KzSimUsbDevice : public KzUsbFunction {
  public:
    explicit KzSimUsbDevice(const KzSimUsbModel& model);
    ~KzSimUsbDevice() override;

    const KzSimUsbModel& Model() const { return model_; }

    // Connection to a host (KzSimUsbBus does it): the device reports ready
    // endpoints and its unplugging there.
    void Connect(KzUsbHostController* host, PDEVICE_OBJECT physicalDevice);
    PDEVICE_OBJECT PhysicalDevice() const { return physicalDevice_; }
    KzUsbHostController* Host() const { return host_; }
    // Pulls the plug at any moment: every pending URB completes cancelled,
    // every later one fails.
    void Unplug();

    // --- what the driver did ---------------------------------------------
    std::vector<KzSimUsbRecord> Log() const;
    // Records in the log so far (where the next one will go).
    std::size_t LogSize() const;
    void ClearLog();
    // The vendor requests (bRequest 0x67) of the log, in order.
    std::vector<KzSimUsbRecord> VendorRequests() const;
    // The value last sent with vendor control id `id` (operation 0x01 or
    // 0x02), or -1 when never sent.
    int ControlValue(std::uint8_t operation, std::uint8_t id) const;
    std::uint8_t Configuration() const;
    std::uint8_t AlternateSetting(std::uint8_t interfaceNumber) const;

    // --- device memory and timed sequences -------------------------------
    void WriteMemory(std::uint16_t address, std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> ReadMemory(std::uint16_t address, std::uint32_t length) const;
    // How long a memory read or write keeps the device busy (clock time).
    void SetBusyTimeMs(std::uint32_t milliseconds);
    // While on, a finished read or write reports 0xAA (failed).
    void SetSequenceFails(bool fails);
    void SetFirmwareStatus(std::uint16_t version, std::uint8_t state);

    // --- pipes -----------------------------------------------------------
    // Queues bytes for an IN endpoint (one transfer's worth; a transfer with
    // a smaller buffer takes the front and leaves the rest).
    void PushIn(std::uint8_t endpointAddress, std::span<const std::uint8_t> bytes);
    // What an OUT endpoint carried since the last call.
    std::vector<std::uint8_t> TakeOut(std::uint8_t endpointAddress);
    // Drops what the IN endpoints still hold and what the OUT endpoints carried (a fuzz target
    // brings a device it keeps back to the same state between inputs).
    void DiscardPipeData();

    // --- device messages (pipe layout 2: the eight-input and Catrix Z5 models)
    // What the driver's messages set, and every message the device took.
    KzSimDeviceMessageState DeviceMessageState() const;
    std::vector<std::vector<std::uint8_t>> DeviceMessagesReceived() const;
    // The version the device answers (0x01020000 unless set) and its meter replies.
    void SetDeviceFirmwareVersion(std::uint32_t version);
    void SetDeviceMeter(bool high, std::uint32_t n, std::uint32_t level, std::uint32_t clip);
    // Sends a message of the device's own on the bulk IN pipe, framed; `cuts` are offsets into
    // the framed bytes at which the device splits them into separate transfers.
    void SendDeviceMessage(const std::vector<std::uint8_t>& message,
                           const std::vector<std::size_t>& cuts = {});

    // --- the CatrixQe family's system-exclusive messages (sim_qe_sysex.h) --
    // The routing mode and monitor level the unit keeps, and what it took.
    KzSimQeUnitState QeUnitState() const;
    void SetQeUnitState(std::uint32_t routingMode, std::uint32_t monitorLevel);
    // Off: queries go unanswered.
    void SetQeUnitAnswers(bool answers);
    // Replies cut to `bytes` (with their F7); 0 whole.
    void SetQeUnitReplyBytes(std::size_t bytes);

    // --- isochronous streams ---------------------------------------------
    // Format of the streaming interface's current alternate setting (and the
    // format of any setting).
    KzSimStreamFormat CurrentFormat() const;
    KzSimStreamFormat FormatOfSetting(std::uint8_t alternateSetting) const;
    // The rate that the 32-bit settings stream at (44100 at first).
    void SetStreamRate(std::uint32_t rate);
    // IN audio: silence (the default), a test signal (1 kHz sine, half full
    // scale, every channel), or samples from a callback. The callback runs in
    // the host's frame thread with the device's lock held: it must not call the
    // device, nor wait for a thread of the machine that does.
    void UseSilence();
    void UseTestSignal();
    void SetAudioSource(KzSimAudioSource source);
    // Bytes the isochronous OUT endpoint carried since the last call (the
    // sink keeps the first KZ_SIM_SINK_CAPACITY bytes) and counters.
    std::vector<std::uint8_t> TakeSink();
    // The same bytes added to the end of *into. The sink keeps its storage
    // (reserved at its capacity with the first packet) for what comes next, so
    // a reader that takes it every few milliseconds never makes it grow.
    void TakeSink(std::vector<std::uint8_t>* into);
    // Forgets what the sink holds.
    void ClearSink();
    // Whether the sink keeps the bytes (the default). A device whose sink is never read (a fuzz
    // input's, made and removed for every input) turns it off before it streams, so its first OUT
    // packet does not reserve the whole capacity; the counters still count every byte.
    void KeepSink(bool keep);
    // Whether the device keeps its records of what the driver did (the default): the log, what
    // the OUT pipes carried and the device messages it took. A device nobody asks (a fuzz
    // input's) turns them off: each was a copy of the bytes and an allocation for every transfer
    // and message. What the device answers does not depend on them; off, Log, VendorRequests,
    // TakeOut and DeviceMessagesReceived have nothing to give.
    void KeepRecords(bool keep);
    // A test's loopback cable: while on, every frame the OUT stream carries comes back on the IN
    // stream in place of the audio source (OUT channel c on IN channel c; IN channels without an
    // OUT channel are silent), in order and never early; IN frames with nothing to return are
    // silent. The host moves all packets of a transfer when it is due, the IN transfer of the
    // same frames before the OUT one, so a frame comes back one transfer after it went out.
    // Packets that are not whole frames of the current format (still in flight from another
    // setting) are not returned. Off again: the audio source takes over.
    void SetLoopback(bool on);
    std::uint64_t IsochPacketsIn() const;
    std::uint64_t IsochPacketsOut() const;
    std::uint64_t SinkBytesTotal() const;
    // OUT packets that were not whole frames of the stream's format as they arrived.
    std::uint64_t PartialOutPackets() const;

    // --- fault injection -------------------------------------------------
    // A stalled endpoint (0 = the default pipe) answers every transfer with
    // a stall until its pipe is reset (the default pipe: until SetStall off).
    void SetStall(std::uint8_t endpointAddress, bool stalled);
    // The next `count` requests on an endpoint (0 = the default pipe) fail
    // as IRPs with `status`.
    void FailNextIrps(std::uint8_t endpointAddress, std::uint32_t count, NTSTATUS status);
    // The next `count` isochronous packets of an endpoint miss their
    // (micro)frame: the host reports each as not accessed (a late packet).
    void MissNextIsochPackets(std::uint8_t endpointAddress, std::uint32_t count);
    // A unit whose firmware records the rate messages but keeps streaming at
    // its current rate (the 32-bit models): the driver's rate never arrives.
    void IgnoreRateMessages();
    // While on, the device answers nothing: every control and bulk/interrupt
    // transfer waits (until aborted, cancelled, timed out or unplugged) and
    // isochronous packets are not accessed. Off: waiting transfers are served.
    void SetNeverAnswers(bool never);

    // --- KzUsbFunction ---------------------------------------------------
    KzUsbSpeed Speed() const override;
    std::span<const UCHAR> DeviceDescriptor() const override;
    std::span<const UCHAR> ConfigurationDescriptor() const override;
    KzUsbOutcome Control(const USB_SETUP_PACKET& setup, UCHAR* data) override;
    bool SetConfiguration(UCHAR configurationValue) override;
    bool SetInterface(UCHAR interfaceNumber, UCHAR alternateSetting) override;
    KzUsbOutcome Transfer(UCHAR endpointAddress, UCHAR* buffer, ULONG length) override;
    KzUsbOutcome IsochPacket(UCHAR endpointAddress, ULONG frame, UCHAR* buffer,
                             ULONG length) override;
    std::size_t IsochPackets(UCHAR endpointAddress, std::span<KzUsbIsochPacket> packets) override;
    void ResetEndpoint(UCHAR endpointAddress) override;

    static constexpr std::size_t KZ_SIM_SINK_CAPACITY = 1 << 22;

  private:
    struct Impl;
    KzUsbOutcome VendorRequest(const USB_SETUP_PACKET& setup, UCHAR* data);
    KzUsbOutcome StandardRequest(const USB_SETUP_PACKET& setup, UCHAR* data);
    // Transfer under the lock; *repliedOn: the IN pipe on which replies were queued (0 none).
    // Puts a record in the log when the device keeps its records.
    void RecordLocked(KzSimUsbRecord&& record);
    KzUsbOutcome TransferLocked(UCHAR endpointAddress, UCHAR* buffer, ULONG length,
                                UCHAR* repliedOn);
    bool SpeaksDeviceMessages() const { return model_.pipeLayout == 2; }
    bool SpeaksQeSysEx() const;
    bool TakeInjectedFailure(std::uint8_t endpointAddress, KzUsbOutcome* outcome);
    std::uint8_t BusyStatusLocked() const;
    KzSimStreamFormat FormatOfSettingLocked(std::uint8_t alternateSetting) const;
    // Recomputes streamFormat_ after the stream interface's setting or the rate changed.
    void UpdateStreamFormatLocked();
    // One packet of the stream that no fault stops, under the lock.
    KzUsbOutcome IsochOutLocked(const UCHAR* buffer, ULONG length);
    KzUsbOutcome IsochInLocked(UCHAR* buffer, ULONG length);
    // The IN packet's frames from the loopback cable.
    void LoopBackLocked(const KzSimStreamFormat& format, std::uint8_t* buffer,
                        std::uint32_t frames);
    void NotifyReady(std::uint8_t endpointAddress);
    void NotifyAllReady();

    const KzSimUsbModel& model_;
    KzUsbHostController* host_ = nullptr;
    PDEVICE_OBJECT physicalDevice_ = nullptr;
    const KzSimUsbDescriptors& descriptors_;

    mutable std::mutex lock_;
    std::vector<KzSimUsbRecord> log_;
    KzSimDeviceMemory memory_;
    std::uint32_t busyTimeMs_ = 0;
    long long busyUntil_ = 0;  // clock time (100 ns) when the running sequence ends
    bool sequenceFails_ = false;
    bool sequenceStarted_ = false;
    bool sequenceRangeFailed_ = false;  // the last read or write ran past the memory's end
    bool remoteWakeup_ = false;
    std::uint16_t readAddress_ = 0;
    std::uint32_t readLength_ = 0;
    std::uint16_t firmwareVersion_ = 0x0104;
    std::uint8_t firmwareState_ = 0x01;
    std::map<std::uint16_t, std::uint16_t> controls_;  // operation << 8 | id -> value
    std::uint8_t configuration_ = 0;
    std::uint8_t alternate_[2] = {0, 0};
    std::uint32_t streamRate_ = 44100;
    KzSimDeviceMessages messages_;
    KzSimQeSysEx qeSysEx_;
    // Format of the stream interface's current setting (read per isochronous packet).
    KzSimStreamFormat streamFormat_;
    std::map<std::uint8_t, std::deque<std::vector<std::uint8_t>>> inQueues_;
    std::map<std::uint8_t, std::vector<std::uint8_t>> outData_;
    std::array<bool, 256> stalled_{};  // by endpoint address
    struct InjectedFailure {
        std::uint32_t count = 0;
        NTSTATUS status = 0;
    };
    std::map<std::uint8_t, InjectedFailure> failures_;
    std::map<std::uint8_t, std::uint32_t> missedPackets_;
    bool neverAnswers_ = false;
    bool ignoresRateMessages_ = false;
    KzSimAudioSource source_;
    std::uint64_t inFramesSent_ = 0;
    double inFrameCarry_ = 0.0;
    std::vector<std::uint8_t> sink_;
    bool keepSink_ = true;
    bool keepRecords_ = true;
    std::uint64_t sinkTotal_ = 0;
    bool loopback_ = false;
    std::deque<std::uint8_t> loopbackFrames_;  // OUT frames the IN stream has not taken yet
    std::uint64_t isoPacketsIn_ = 0;
    std::uint64_t isoPacketsOut_ = 0;
    std::uint64_t partialOutPackets_ = 0;
};

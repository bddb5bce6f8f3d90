// KzUsbDevice: construction, Plug and Play start and stop, removal.
#include "kernel/driver/usb/kz_usb_device.h"

#include <cstring>
#include <new>

#include "kernel/driver/driver/kz_default_irp_handler.h"
#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/usb/kz_vendor_mutex.h"
#include "kernel/driver/usb/kz_vendor_request.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/pool_zero.h"
#include "platform/kernel/wait.h"

namespace {

// Pool tag shared by Create, Destroy and the remote wake-up URB; each ExFreePoolWithTag here must
// pass the same tag that the matching allocation used.
constexpr ULONG kUsbDeviceTag = KzPoolTag("KzUd");

// File-wide factories that every constructor reads, so a SetPartFactoriesForTesting call affects
// only devices created after it; null entries fall back to KzCreateStreamEngine and
// KzCreateCommandInterface.
KzUsbDevice::PartFactories g_partFactories;

}  // namespace

void KzUsbDevice::SetPartFactoriesForTesting(const PartFactories& factories) {
    g_partFactories = factories;
}

// The constructor always completes, even when SetupDevice fails, so a non-null result still needs
// ConstructionStatus checked; the object must be released with Destroy, never with delete.
KzUsbDevice* KzUsbDevice::Create(PDEVICE_OBJECT physicalDevice, KzAdapter* adapter) {
    // Members without an initialiser start zero: a zeroed block, not one filled and then cleared.
    void* memory = ExAllocatePoolZero(NonPagedPool, sizeof(KzUsbDevice), kUsbDeviceTag);
    if (memory == nullptr) {
        return nullptr;
    }
    return new (memory) KzUsbDevice(physicalDevice, adapter);
}

// The memory came from the pool rather than operator new, so the destructor runs explicitly and
// the block is freed with the matching tag; null is ignored.
void KzUsbDevice::Destroy(KzUsbDevice* device) {
    if (device != nullptr) {
        device->~KzUsbDevice();
        ExFreePoolWithTag(device, kUsbDeviceTag);
    }
}

// Members initialise in declaration order, so SetupDevice runs before the command interface is
// created, and command_ is created even when setup failed.
KzUsbDevice::KzUsbDevice(PDEVICE_OBJECT physicalDevice, KzAdapter* adapter)
    : adapter_(adapter),
      setupStatus_(SetupDevice(physicalDevice)),
      command_(g_partFactories.commandInterface != nullptr ? g_partFactories.commandInterface(this)
                                                           : KzCreateCommandInterface(this)),
      engine_(nullptr),
      midiInReader_(&midiInReaderImpl_),
      eventReader_(&eventReaderImpl_),
      modelControl_(nullptr),
      meter_(nullptr),
      streamLock_(0),
      allUsers_(0),
      commandUsers_(0),
      formatUsers_(0),
      commandHeldStream_(false),
      gone_(false),
      stopAll_(false),
      midiOutPacketSize_(0),
      started_(false),
      abortsPending_(0) {
    // The engine is built from caps_ before the device descriptor is read below, so at this point
    // caps_ has no product id yet.
    engine_ = g_partFactories.streamEngine != nullptr ? g_partFactories.streamEngine(caps_)
                                                      : KzCreateStreamEngine(caps_);
    // The kit's slots that the device does not serve complete as not implemented.
    SetUnhandledIrpHandler(&KzDefaultIrpHandler);
    // These objects are initialised before the early return so that the destructor, which waits on
    // abortsIdle_, always finds them valid; abortsIdle_ starts signalled, so that wait returns at
    // once when no abort was queued.
    ExInitializeFastMutex(&engineMutex_);
    KzVendorMutexInitializeOnce();
    vendor_.Bind(this, &lower_);
    KeInitializeSpinLock(&streamLock_);
    KeInitializeEvent(&abortsIdle_, NotificationEvent, TRUE);
    // On a failed setup the lower device, the pipes and the MIDI packet size stay uninitialised;
    // the caller sees this through ConstructionStatus.
    if (!NT_SUCCESS(setupStatus_)) {
        return;
    }

    lower_.Initialize(physicalDevice);
    USB_DEVICE_DESCRIPTOR descriptor{};
    // If the descriptor cannot be read, caps_ keeps no product id, and the pipes below follow
    // whatever layout caps_ already holds.
    if (NT_SUCCESS(lower_.GetDeviceDescriptor(&descriptor))) {
        caps_.SetProductId(descriptor.idProduct);
    }
    // The streaming interface (number interfaceSetting2, 0 on every model)
    // is parked at the model's streaming setting when configured. A failed
    // registration leaves it out; the configuration then selects setting 0.
    streamInterface_.Initialize(&lower_, static_cast<UCHAR>(caps_.interfaceSetting2),
                                static_cast<UCHAR>(caps_.streamAltSetting));
    CreatePipes();
    KzStatisticsStore(KzStatAltSetting, 0);
    deviceMidiMutex_.Initialize();
    // Uses the same size rule as the MIDI pipes in CreatePipes; WriteMidiPipe and
    // WriteOutThrottled reject writes longer than this.
    midiOutPacketSize_ = caps_.hasOrselPort ? KZ_ORSEL_MIDI_PACKET_SIZE : caps_.midiPacketSize;
}

// Pipes a layout does not name stay uninitialised, so Present returns null for them. For example,
// KZ_PIPE_LAYOUT_ISOCH_MIDI creates four pipes, or six when caps_.hasOrselPort is set. Addresses
// with bit 0x80 set are IN endpoints.
void KzUsbDevice::CreatePipes() {
    switch (caps_.pipeLayout) {
        case KZ_PIPE_LAYOUT_ISOCH_BULK:
            isochOut_.Initialize(&lower_, 0x02, KZ_ISOCH_MAX_TRANSFER);
            isochIn_.Initialize(&lower_, 0x86, KZ_ISOCH_MAX_TRANSFER);
            bulkOut_.Initialize(&lower_, 0x01, KZ_BULK_PIPE_SIZE);
            bulkIn_.Initialize(&lower_, 0x81, KZ_BULK_PIPE_SIZE);
            break;
        case KZ_PIPE_LAYOUT_ISOCH_MIDI: {
            isochOut_.Initialize(&lower_, 0x01, KZ_ISOCH_MAX_TRANSFER);
            isochIn_.Initialize(&lower_, 0x82, KZ_ISOCH_MAX_TRANSFER);
            const ULONG midiSize =
                caps_.hasOrselPort ? KZ_ORSEL_MIDI_PACKET_SIZE : caps_.midiPacketSize;
            midiOut_.Initialize(&lower_, 0x03, midiSize);
            midiIn_.Initialize(&lower_, 0x84, midiSize);
            if (caps_.hasOrselPort) {
                midi2Out_.Initialize(&lower_, 0x05, KZ_ORSEL_MIDI_PACKET_SIZE);
                midi2In_.Initialize(&lower_, 0x86, KZ_ORSEL_MIDI_PACKET_SIZE);
            }
            break;
        }
        default:
            isochOut_.Initialize(&lower_, 0x01, KZ_ISOCH_MAX_TRANSFER);
            isochIn_.Initialize(&lower_, 0x82, KZ_ISOCH_MAX_TRANSFER);
            if (caps_.hasControlEvents) {
                eventPipe_.Initialize(&lower_, 0x87, KZ_EVENT_PIPE_SIZE);
            }
            break;
    }
}

void KzUsbDevice::DeleteModelControl() {
    // Forgotten before it goes: nothing reaches a control being deleted.
    KzModelControlPort* control = modelControl_;
    modelControl_ = nullptr;
    delete control;
}

// Safe to call repeatedly: after the first call meter_ is null and later calls return at once.
void KzUsbDevice::DeleteMeter() {
    if (meter_ == nullptr) {
        return;
    }
    // Unhooked first: the completion path hands the meters to it until then.
    if (engine_ != nullptr) {
        engine_->SetMeterThread(nullptr);
    }
    meter_->Stop();
    delete meter_;
    meter_ = nullptr;
}

KzUsbDevice::~KzUsbDevice() {
    // Teardown order matters: users of the model control (the meter and the MIDI-in reader) stop
    // before it is deleted, and the engine is deleted after pending aborts and readers are done.
    StopProxyService();
    proxyLink_.Detach();
    DeleteMeter();
    // The MIDI-in reader hands its bytes to the model control: it stops first.
    if (midiInReader_->HasThreadAndEvent()) {
        midiInReader_->StopAndRelease();
    }
    DeleteModelControl();
    // Queued pipe aborts still use the pipes.
    KeWaitForSingleObject(&abortsIdle_, Executive, KernelMode, FALSE, nullptr);
    if (eventReader_->HasThreadAndEvent()) {
        eventReader_->StopAndRelease();
    }
    // Unpublishes only if the global slot still names this device's channel, so a channel
    // published by another device is left alone.
    KzVendorChannel* published = KzVendorChannel::Published();
    if (published == &vendor_) {
        KzVendorChannel::Publish(nullptr);
    }
    if (engine_ != nullptr) {
        engine_->StopStream();
        delete engine_;
        engine_ = nullptr;
    }
    delete command_;
    command_ = nullptr;
}

// Static trampoline for the engine binding; context is the `this` stored in binding.context by
// OnStartDevice.
NTSTATUS KzUsbDevice::SendStreamControl(void* context, std::uint8_t id) {
    return static_cast<KzUsbDevice*>(context)->vendor_.SendControl(id);
}

// Reads modelControl_ once; a null control, before a start or after DeleteModelControl, drops the
// rate.
void KzUsbDevice::TellModelRate(void* context, std::uint32_t rate) {
    KzModelControlPort* control = static_cast<KzUsbDevice*>(context)->modelControl_;
    if (control != nullptr) {
        control->SetSampleRate(rate);
    }
}

// ExAllocatePoolWithTag does not zero the block, hence the memset. The URB is freed right after
// SubmitUrb returns, whatever the status.
NTSTATUS KzUsbDevice::SendSetFeatureRemoteWakeup() {
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(
        NonPagedPool, sizeof(struct _URB_CONTROL_FEATURE_REQUEST), kUsbDeviceTag));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(urb, 0, sizeof(struct _URB_CONTROL_FEATURE_REQUEST));
    UsbBuildFeatureRequest(urb, URB_FUNCTION_SET_FEATURE_TO_DEVICE, USB_FEATURE_REMOTE_WAKEUP, 0,
                           nullptr);
    const NTSTATUS status = lower_.SubmitUrb(urb, 0);
    ExFreePoolWithTag(urb, kUsbDeviceTag);
    return status;
}

// Undoes only what `progress` records as done, except the model control, which is always deleted,
// including one kept from an earlier start.
void KzUsbDevice::UnwindStart(const KzUsbStartProgress& progress) {
    if (progress.meterStarted) {
        meter_->Stop();
        engine_->SetMeterThread(nullptr);
    }
    if (progress.engineStarted) {
        engine_->StopStream();
    }
    DeleteModelControl();
    if (KzVendorChannel::Published() == &vendor_) {
        KzVendorChannel::Publish(nullptr);
    }
    if (progress.configured) {
        lower_.Unconfigure();
        lower_.ReleaseConfiguration();
    }
}

NTSTATUS KzUsbDevice::OnStartDevice(PIRP) {
    KzUsbStartProgress progress;

    // 1. Configuration. A device that a completed start configured already
    //    needs nothing more.
    const AC_STATUS configured = lower_.Configure();
    // A repeated start on a device that an earlier start fully configured returns at once. If
    // started_ is false, for example after a failed start that left the device configured, the
    // full sequence runs again.
    if (configured == AC_ALREADY_CONFIGURED && started_) {
        return STATUS_SUCCESS;
    }
    // Any other result is counted and its code stored in the statistics; nothing needs unwinding
    // because progress is still empty.
    if (configured != AC_SUCCESS && configured != AC_ALREADY_CONFIGURED) {
        KzStatisticsCount(KzStatSelectFailed);
        KzStatisticsStore(KzStatLastSelectResult, configured);
        return STATUS_UNSUCCESSFUL;
    }
    progress.configured = true;
    // A null engine or command port means the constructor's factory failed; configured is already
    // set, so the unwind releases the configuration.
    if (engine_ == nullptr || command_ == nullptr) {
        UnwindStart(progress);
        return STATUS_INSUFFICIENT_RESOURCES;  // the construction ran out of memory
    }

    // 2. The vendor channel is usable from now on.
    vendor_.Bind(this, &lower_);
    // The channel is reset before it is published, so nothing that finds it through Published sees
    // earlier state.
    vendor_.Reset();
    KzVendorChannel::Publish(&vendor_);

    // 3. Control 0x02 with value 2.
    vendor_.Submit(KzVendorOut(KZ_VREQ_CONTROL, KZ_CONTROL_LEDS, 2), nullptr);

    // 4. Remote wake-up; the start goes no further without it.
    NTSTATUS status = SendSetFeatureRemoteWakeup();
    if (!NT_SUCCESS(status)) {
        UnwindStart(progress);
        return status;
    }

    // 5. The model control (one per device).
    if (modelControl_ == nullptr) {
        // Created only once and kept across stop and start; only UnwindStart, surprise removal and
        // the destructor delete it.
        modelControl_ = KzCreateModelControl(caps_.modelClass, caps_.productId);
        if (modelControl_ == nullptr) {
            UnwindStart(progress);
            return STATUS_UNSUCCESSFUL;
        }
    }

    // 6. The streaming engine, bound to the configured device.
    KzStreamBinding binding;
    binding.caps = &caps_;
    binding.lower = &lower_;
    binding.isoIn = &isochIn_;
    binding.isoOut = &isochOut_;
    // The streaming interface is the one interface description the device registers.
    binding.streamInterface = lower_.InterfaceAt(0);
    binding.sendControl = &KzUsbDevice::SendStreamControl;
    binding.tellSampleRate = &KzUsbDevice::TellModelRate;
    binding.context = this;
    status = engine_->Start(binding);
    if (!NT_SUCCESS(status)) {
        UnwindStart(progress);
        return status;
    }
    progress.engineStarted = true;

    // 7, 8. The start-up attenuation, and the product id for the statistics.
    USB_DEVICE_DESCRIPTOR descriptor{};
    status = lower_.GetDeviceDescriptor(&descriptor);
    if (!NT_SUCCESS(status)) {
        // Records 0xFFFF as the product id when the descriptor read fails.
        KzStatisticsStore(KzStatProductId, 0xFFFF);
        UnwindStart(progress);
        return status;
    }
    // The attenuation is skipped when g_KzParameters.att suppresses it or caps_ does not ask for
    // it; its result is not checked.
    if (g_KzParameters.att != KZ_ATT_SUPPRESS_STARTUP && caps_.sendStartupAtt) {
        vendor_.SendControl(KZ_CONTROL_STARTUP_ATT);
    }
    KzStatisticsStore(KzStatProductId, descriptor.idProduct);

    // 9. The hardware meter thread (created once).
    if (caps_.startMeterThread) {
        if (meter_ == nullptr) {
            meter_ = KzCreateHardwareMeter();
            if (meter_ == nullptr) {
                UnwindStart(progress);
                return STATUS_UNSUCCESSFUL;
            }
        }
        // Start runs on every PnP start, while the meter object itself is created only once.
        status = meter_->Start(caps_, &vendor_, &lower_, this);
        if (!NT_SUCCESS(status)) {
            UnwindStart(progress);
            return status;
        }
        progress.meterStarted = true;
        // The meter is hooked to the engine only after Start succeeds; meterStarted makes any
        // later unwind stop and unhook it.
        engine_->SetMeterThread(meter_);
    }

    // 10, 11.
    gone_.store(false);
    stopAll_.store(false);
    if (caps_.hasProxyLink) {
        // StartProxyService's status is ignored, so a proxy failure never fails the start.
        StartProxyService();  // without a proxy the device runs without the link
    }
    started_ = true;
    return STATUS_SUCCESS;
}

// Always reports success. started_ is cleared only when Unconfigure succeeds; otherwise a later
// start that sees AC_ALREADY_CONFIGURED returns at once.
NTSTATUS KzUsbDevice::OnStopDevice(PIRP) {
    StopProxyService();
    if (engine_ != nullptr) {
        engine_->StopStream();
    }
    if (NT_SUCCESS(lower_.Unconfigure())) {
        // Forget the configuration's records and handles so that the next
        // start selects the configuration afresh.
        lower_.ClearInterfaceRecords(streamInterface_.InterfaceClass());
        lower_.ClearPipeHandles();
        lower_.ReleaseConfiguration();
        started_ = false;
    }
    return STATUS_SUCCESS;
}

NTSTATUS KzUsbDevice::OnDeviceGone(PIRP) {
    if (engine_ != nullptr) {
        engine_->StopStream();
    }
    // Unlike OnStopDevice, this releases the configuration without unconfiguring and leaves
    // started_ unchanged.
    lower_.ReleaseConfiguration();
    return STATUS_SUCCESS;
}

void KzUsbDevice::OnSurpriseRemoval() {
    // The stop request is made before the exchange, so every call asks the meter to stop, while
    // the rest below runs only on the first call.
    if (meter_ != nullptr) {
        meter_->RequestStop();
    }
    if (gone_.exchange(true)) {
        return;
    }
    // The proxy's requests end with the device.
    StopProxyService();
    if (engine_ != nullptr) {
        engine_->Shutdown();
        engine_->CloseDeviceUseAndWait();
    }
    DeleteModelControl();
    eventReader_->SetStopFlag();
    stopAll_.store(true);
    vendor_.MarkRemoved();
    // The meter was started with this vendor channel, so it is deleted only after the channel is
    // marked removed and has had up to KZ_VENDOR_IDLE_WAIT_MS to go idle.
    vendor_.WaitIdle(KZ_VENDOR_IDLE_WAIT_MS);
    DeleteMeter();
    if (isochOut_.IsOpen()) {
        // Surprise removal runs these aborts synchronously rather than through QueueAbort.
        isochOut_.Abort();
    }
    if (isochIn_.IsOpen()) {
        isochIn_.Abort();
    }
    lower_.Unconfigure();
    lower_.ReleaseConfiguration();
    started_ = false;
}

// KzAdapter: construction, start, stop and teardown, the stream requests of
// the device (stream information, open, close, data intersection), power and
// the other device SRBs. Property requests: kz_adapter_properties.cpp.
#include "kernel/driver/adapter/kz_adapter.h"

#include <atomic>
#include <cstring>
#include <new>

#include "kernel/driver/adapter/kz_adapter_tables.h"
#include "kernel/driver/adapter/kz_legacy_commands.h"
#include "kernel/driver/asio/kz_asio_client.h"
#include "kernel/driver/channels/kz_kmsg_channel.h"
#include "kernel/driver/controls/kz_control_event_reader.h"
#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_streaming_globals.h"
#include "kernel/driver/fifo/kz_audio_fifo.h"
#include "kernel/driver/hub/kz_client_hub.h"
#include "kernel/driver/stream/usb_stream_engine.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "platform/io/process.h"

namespace {

std::atomic<bool> g_startFailsForTesting{false};

void CompleteStreamSrb(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
    srb->Status = status;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

constexpr ULONG kStreamDescriptorSize =
    sizeof(HW_STREAM_HEADER) + KZ_STREAM_COUNT * sizeof(HW_STREAM_INFORMATION);

}  // namespace

KzAdapter::KzAdapter(KzDriver* driver, PPORT_CONFIGURATION_INFORMATION configInfo)
    : KzAdapterBase(driver, *configInfo) {
    configInfo->StreamDescriptorSize = kStreamDescriptorSize;
    configInfo_.StreamDescriptorSize = kStreamDescriptorSize;
    KzCommandStateReset();

    streamHeader_.NumberOfStreams = KZ_STREAM_COUNT;
    streamHeader_.SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
    streamHeader_.NumDevPropArrayEntries = kKzDevicePropertySetCount;
    streamHeader_.DevicePropertiesArray = kKzDevicePropertySets;
    streamHeader_.NumDevEventArrayEntries = 0;
    streamHeader_.DeviceEventsArray = nullptr;
    streamHeader_.Topology = &kKzFilterTopology;

    CreatePins();
    plainChannel_ = new (NonPagedPool) KzKMsgChannel();  // null: its set answers as unknown
    asioClient_ = new (NonPagedPool) KzAsioClient();
    hub_ = new (NonPagedPool) KzClientHub();  // null: its set answers as unknown

    usbDevice_ = KzUsbDevice::Create(configInfo_.PhysicalDeviceObject, this);
    if (usbDevice_ != nullptr && !NT_SUCCESS(usbDevice_->ConstructionStatus())) {
        KzUsbDevice::Destroy(usbDevice_);
        usbDevice_ = nullptr;
    }
    if (usbDevice_ != nullptr) {
        midi_.Create(usbDevice_);  // without it the start fails
        channels_.Create(usbDevice_);
    }
}

KzAdapter::~KzAdapter() {
    Teardown();
    channels_.Destroy();
    delete plainChannel_;
    plainChannel_ = nullptr;
    delete asioClient_;
    asioClient_ = nullptr;
    delete asioLink_;
    asioLink_ = nullptr;
    delete hub_;
    hub_ = nullptr;
    delete eventReader_;
    eventReader_ = nullptr;
    DeletePins();
    started_ = false;
}

KzAdapter* KzAdapter::CreateInExtension(PVOID deviceExtension, KzDriver* driver,
                                        PPORT_CONFIGURATION_INFORMATION configInfo) {
    return new (deviceExtension) KzAdapter(driver, configInfo);
}

void KzAdapter::DestroyInExtension(KzAdapter* adapter) {
    KzDriver* driver = adapter->Driver();
    const PORT_CONFIGURATION_INFORMATION configInfo = adapter->ConfigInfo();
    void* extension = adapter;
    adapter->~KzAdapter();
    // The extension keeps a description of no streams that answers every request as not
    // implemented; it needs no destruction (it owns nothing).
    new (extension) KzAdapterBase(driver, configInfo);
}

void KzAdapter::SetStartFailsForTesting(bool fails) {
    g_startFailsForTesting.store(fails);
}

// --- pins -------------------------------------------------------------------------

void KzAdapter::CreatePins() {
    audioRender_ = KzCreatePin(KzPinKind::AudioRender, this);
    audioBridgeOut_ = KzCreatePin(KzPinKind::AudioBridgeOut, this);
    audioCapture_ = KzCreatePin(KzPinKind::AudioCapture, this);
    audioBridgeIn_ = KzCreatePin(KzPinKind::AudioBridgeIn, this);
    midiRender_ = KzCreatePin(KzPinKind::MidiRender, this);
    midiBridgeOut_ = KzCreatePin(KzPinKind::MidiBridgeOut, this);
    for (KzAdapterPin*& pin : midiCapture_) {
        pin = KzCreatePin(KzPinKind::MidiCapture, this);
    }
    midiBridgeIn_ = KzCreatePin(KzPinKind::MidiBridgeIn, this);
}

void KzAdapter::DeletePins() {
    // Reverse order of construction.
    KzAdapterPin** pins[] = {&midiBridgeIn_,   &midiCapture_[7], &midiCapture_[6], &midiCapture_[5],
                             &midiCapture_[4], &midiCapture_[3], &midiCapture_[2], &midiCapture_[1],
                             &midiCapture_[0], &midiBridgeOut_,  &midiRender_,     &audioBridgeIn_,
                             &audioCapture_,   &audioBridgeOut_, &audioRender_};
    for (KzAdapterPin** pin : pins) {
        delete *pin;
        *pin = nullptr;
    }
}

// A pin whose Init fails cannot serve its stream: the stream is offered with
// no instances.
static void InitPin(KzAdapterPin*& pin) {
    if (pin != nullptr && !NT_SUCCESS(pin->Init())) {
        delete pin;
        pin = nullptr;
    }
}

void KzAdapter::InitPins() {
    const bool midi =
        usbDevice_->Caps().streamMode != KZ_STREAM_MODE_DIRECT && midiRender_ != nullptr;
    if (midi) {
        InitPin(midiBridgeOut_);
        InitPin(midiRender_);
        InitPin(midiBridgeIn_);
        for (ULONG i = 0; i < KZ_MIDI_CAPTURE_PINS; ++i) {
            InitPin(midiCapture_[i]);
            if (midiCapture_[i] != nullptr) {
                midiCapture_[i]->SetPinNumber(i);
            }
        }
    }
    midiStreamsOffered_ = midi;
    InitPin(audioBridgeOut_);
    InitPin(audioRender_);
    InitPin(audioBridgeIn_);
    InitPin(audioCapture_);
}

KzAdapterPin* KzAdapter::GetStream(ULONG index) {
    switch (index) {
        case KZ_STREAM_MIDI_BRIDGE_OUT:
            return midiStreamsOffered_ ? midiBridgeOut_ : nullptr;
        case KZ_STREAM_MIDI_RENDER:
            return midiStreamsOffered_ ? midiRender_ : nullptr;
        case KZ_STREAM_MIDI_BRIDGE_IN:
            return midiStreamsOffered_ ? midiBridgeIn_ : nullptr;
        case KZ_STREAM_MIDI_CAPTURE:
            if (!midiStreamsOffered_) {
                return nullptr;
            }
            for (KzAdapterPin* pin : midiCapture_) {
                if (pin != nullptr && !pin->IsOpen()) {
                    pin->Init();  // refills its stream information
                    return pin;
                }
            }
            return nullptr;
        case KZ_STREAM_AUDIO_BRIDGE_OUT:
            return audioBridgeOut_;
        case KZ_STREAM_AUDIO_RENDER:
            return audioRender_;
        case KZ_STREAM_AUDIO_BRIDGE_IN:
            return audioBridgeIn_;
        case KZ_STREAM_AUDIO_CAPTURE:
            return audioCapture_;
        default:
            return nullptr;
    }
}

// --- lifecycle ---------------------------------------------------------------------

void KzAdapter::Start() {
    started_ = false;
    if (g_startFailsForTesting.load() || usbDevice_ == nullptr) {
        return;
    }
    if (!NT_SUCCESS(usbDevice_->OnStartDevice(nullptr)) || !midi_.StartPortManager()) {
        return;
    }
    started_ = true;
    if (audioCapture_ != nullptr) {
        audioCapture_->BindDevice(usbDevice_);
    }
    if (audioRender_ != nullptr) {
        audioRender_->BindDevice(usbDevice_);
    }
    InitPins();
    BindAsioClient();
    midi_.StartRouter(hub_);
    StartClients();               // sets the model control's links: the pipe's sink comes next
    channels_.Start(usbDevice_);  // the pipe's reader takes the unit's bytes from here on
    usbDevice_->StartMidiIn();
    // Every model control is bound here, after the MIDI-in reader has started: the framed-
    // message models send their settings and ask for the version, whose reply that reader
    // brings back.
    if (KzModelControlPort* control = usbDevice_->ModelControl()) {
        control->Bind(nullptr, usbDevice_);
        control->SetMidiRouter(&midi_.Router());
    }
    {
        nodeMutex_.Wait();
        std::memset(volume_, 0, sizeof(volume_));
        std::memset(mute_, 0, sizeof(mute_));
        std::memset(agc_, 0, sizeof(agc_));
        nodeMutex_.Release();
    }
    powerState_ = PowerDeviceD0;
}

void KzAdapter::BindAsioClient() {
    if (asioClient_ == nullptr) {
        return;
    }
    if (asioLink_ == nullptr) {
        asioLink_ = new (NonPagedPool) KzAsioUsbDeviceLink(usbDevice_);
    }
    asioClient_->Bind(asioLink_);
    // The completion path meets the client through the engine's ASIO port; the client does
    // nothing there until its buffers run.
    if (KzStreamEnginePort* engine = usbDevice_->StreamEngine()) {
        engine->SetAsioPort(asioLink_ != nullptr ? asioClient_ : nullptr);
    }
}

void KzAdapter::StopAll() {
    // The streaming engine hears of the stop first, so that nothing it meets from here on
    // starts a recovery.
    if (usbDevice_ != nullptr && usbDevice_->StreamEngine() != nullptr) {
        usbDevice_->StreamEngine()->NoteStopUnderWay();
    }
    if (stopped_.exchange(true)) {
        return;
    }
    // The pins first: every SRB they hold or queue completes, and their
    // workers end before the device goes.
    for (KzAdapterPin* pin : {audioRender_, audioCapture_}) {
        if (pin != nullptr) {
            pin->DeviceStop();
            pin->StopThread();
        }
    }
    if (usbDevice_ != nullptr && usbDevice_->ModelControl() != nullptr) {
        usbDevice_->ModelControl()->SetMidiRouter(nullptr);  // the router stops next
    }
    channels_.ShutdownAll(usbDevice_);  // client connections close while MIDI still runs
    StopClients();
    midi_.Stop();
    for (KzAdapterPin* pin : midiCapture_) {
        if (pin != nullptr) {
            pin->DeviceStop();
        }
    }
    if (midiRender_ != nullptr) {
        midiRender_->DeviceStop();
    }
    if (usbDevice_ != nullptr) {
        usbDevice_->StopMidiIn();
        channels_.StopDevice();
        usbDevice_->OnSurpriseRemoval();
    }
}

void KzAdapter::Teardown() {
    if (tornDown_.exchange(true)) {
        return;
    }
    if (started_) {
        // Pins still open (their driver-wide running flags, or a stream
        // still bound) are closed with an empty request.
        auto closeIfRunning = [](KzAdapterPin* pin, bool running) {
            if (pin != nullptr && (running || pin->IsOpen())) {
                HW_STREAM_REQUEST_BLOCK empty{};
                empty.SizeOfThisPacket = sizeof(empty);
                empty.Command = SRB_CLOSE_STREAM;
                pin->Close(&empty);
                pin->BindStreamObject(nullptr);
            }
        };
        closeIfRunning(audioRender_, g_KzStreaming.audioRenderRunning);
        closeIfRunning(audioCapture_, g_KzStreaming.audioCaptureRunning);
        for (KzAdapterPin* pin : midiCapture_) {
            closeIfRunning(pin, false);
        }
        closeIfRunning(midiRender_, false);
    }
    // The workers end while the device they use still exists.
    for (KzAdapterPin* pin : {audioRender_, audioCapture_}) {
        if (pin != nullptr) {
            pin->StopThread();
        }
    }
    if (usbDevice_ != nullptr && usbDevice_->ModelControl() != nullptr) {
        usbDevice_->ModelControl()->SetMidiRouter(nullptr);
    }
    channels_.ShutdownAll(usbDevice_);
    TeardownClients();
    midi_.Teardown();  // the router and the port manager use the device
    if (asioClient_ != nullptr) {
        asioClient_->Unbind();  // its stream reference and buffers go while the device is there
    }
    if (usbDevice_ != nullptr) {
        usbDevice_->StopMidiIn();
        channels_.StopDevice();
        channels_.Destroy();  // they use the device: they go first
        KzUsbDevice* device = usbDevice_;
        usbDevice_ = nullptr;
        KzUsbDevice::Destroy(device);
    }
    // The buffers belong to the driver-wide FIFOs, not to the pins: they go whether or not the
    // pins are still there (a pin whose initialisation failed at start was deleted then).
    KzRenderFifo().Free();
    KzCaptureFifo().Free();
}

// --- device SRBs ---------------------------------------------------------------------

void KzAdapter::GetStreamInfo(PHW_STREAM_REQUEST_BLOCK srb) {
    PHW_STREAM_DESCRIPTOR descriptor = srb->CommandData.StreamBuffer;
    if (descriptor == nullptr || srb->NumberOfBytesToTransfer < kStreamDescriptorSize) {
        CompleteDeviceSrb(srb, STATUS_BUFFER_TOO_SMALL);
        return;
    }
    descriptor->StreamHeader = streamHeader_;
    PHW_STREAM_INFORMATION info = &descriptor->StreamInfo;
    for (ULONG index = 0; index < KZ_STREAM_COUNT; ++index) {
        std::memset(&info[index], 0, sizeof(info[index]));
        if (KzAdapterPin* pin = GetStream(index)) {
            pin->GetStreamInfo(&info[index]);
        }
    }
    srb->ActualBytesTransferred = kStreamDescriptorSize;
    CompleteDeviceSrb(srb, STATUS_SUCCESS);
}

void KzAdapter::OpenStream(PHW_STREAM_REQUEST_BLOCK srb) {
    PHW_STREAM_OBJECT stream = srb->StreamObject;
    if (stream == nullptr || stream->StreamNumber >= KZ_STREAM_COUNT ||
        stream->HwStreamExtension == nullptr) {
        CompleteDeviceSrb(srb, STATUS_INVALID_PARAMETER);
        return;
    }
    KzAdapterPin* pin = GetStream(stream->StreamNumber);
    if (pin == nullptr || pin->IsOpen()) {
        CompleteDeviceSrb(srb, pin == nullptr ? STATUS_INVALID_PARAMETER : STATUS_DEVICE_BUSY);
        return;
    }
    *static_cast<KzAdapterPin**>(stream->HwStreamExtension) = pin;
    pin->BindStreamObject(stream);
    const KzPinStreamSettings settings = pin->StreamSettings();
    stream->HwDeviceExtension = this;
    stream->ReceiveDataPacket = &KzAdapterPin::StreamReceiveDataPacket;
    stream->ReceiveControlPacket = &KzAdapterPin::StreamReceiveControlPacket;
    stream->HwClockObject.HwClockFunction =
        settings.clockFunction ? &KzAdapterPin::StreamClock : nullptr;
    stream->HwClockObject.ClockSupportFlags = settings.clockSupportFlags;
    stream->HwEventRoutine = &KzAdapterPin::StreamEvent;
    stream->Dma = settings.dma ? TRUE : FALSE;
    stream->Pio = settings.pio ? TRUE : FALSE;
    stream->Allocator = FALSE;
    stream->StreamHeaderMediaSpecific = settings.mediaSpecificSize;
    stream->StreamHeaderWorkspace = settings.workspaceSize;

    const NTSTATUS status = pin->Open(srb);
    if (!NT_SUCCESS(status)) {
        pin->BindStreamObject(nullptr);
        *static_cast<KzAdapterPin**>(stream->HwStreamExtension) = nullptr;
    }
    CompleteDeviceSrb(srb, status);
}

void KzAdapter::CloseStream(PHW_STREAM_REQUEST_BLOCK srb) {
    KzAdapterPin* pin = KzAdapterPin::FromStreamObject(srb->StreamObject);
    if (pin == nullptr) {
        CompleteDeviceSrb(srb, STATUS_INVALID_PARAMETER);
        return;
    }
    const NTSTATUS status = pin->Close(srb);
    pin->BindStreamObject(nullptr);
    // Requests that still name this stream find no pin from now on.
    *static_cast<KzAdapterPin**>(srb->StreamObject->HwStreamExtension) = nullptr;
    CompleteDeviceSrb(srb, status);
}

void KzAdapter::GetDataIntersection(PHW_STREAM_REQUEST_BLOCK srb) {
    PSTREAM_DATA_INTERSECT_INFO info = srb->CommandData.IntersectInfo;
    if (info == nullptr) {
        CompleteDeviceSrb(srb, STATUS_INVALID_PARAMETER);
        return;
    }
    if (IoIsWdmVersionAvailable(6, 0)) {
        dataIntersectionSeen_ = true;
    }
    KzAdapterPin* pin =
        info->StreamNumber < KZ_STREAM_COUNT ? GetStream(info->StreamNumber) : nullptr;
    if (pin == nullptr) {
        CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
        return;
    }
    const auto* range = static_cast<const KSDATARANGE*>(info->DataRange);
    if (range == nullptr || range->FormatSize < sizeof(KSDATARANGE)) {
        CompleteDeviceSrb(srb, STATUS_INVALID_PARAMETER);
        return;
    }
    CompleteDeviceSrb(srb, pin->DataIntersection(srb));
}

void KzAdapter::ChangePowerState(PHW_STREAM_REQUEST_BLOCK srb) {
    const DEVICE_POWER_STATE state = srb->CommandData.DeviceState;
    previousPowerState_ = powerState_;
    powerState_ = state;
    if (usbDevice_ == nullptr) {
        CompleteDeviceSrb(srb, STATUS_UNSUCCESSFUL);
        return;
    }
    NTSTATUS status = STATUS_SUCCESS;
    switch (state) {
        case PowerDeviceD0:
            if (usbDevice_->IsDeviceGone()) {
                status = STATUS_UNSUCCESSFUL;
                break;
            }
            usbDevice_->StartMidiIn();
            usbDevice_->VendorChannel().SendControl(0x03);
            if (streamingBeforePowerDown_) {
                streamingBeforePowerDown_ = false;
                // The input selection is the device's state: it is sent again.
                if (KzStreamEnginePort* engine = usbDevice_->StreamEngine()) {
                    engine->SelectInput(g_KzParameters.SelectedInput);
                }
                if (!NT_SUCCESS(usbDevice_->StartStreamingLocked())) {
                    status = STATUS_UNSUCCESSFUL;
                }
            }
            break;
        case PowerDeviceD1:
        case PowerDeviceD2:
            status = STATUS_NOT_IMPLEMENTED;
            break;
        default:
            if (previousPowerState_ == PowerDeviceD0 && !usbDevice_->IsDeviceGone()) {
                KzStreamEnginePort* engine = usbDevice_->StreamEngine();
                streamingBeforePowerDown_ = engine != nullptr && engine->IsStreaming();
                if (engine != nullptr) {
                    engine->StopStream();
                }
                usbDevice_->StopMidiIn();
            }
            break;
    }
    CompleteDeviceSrb(srb, status);
}

void KzAdapter::InitializationComplete(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteDeviceSrb(srb, STATUS_SUCCESS);
}

void KzAdapter::SurpriseRemoval(PHW_STREAM_REQUEST_BLOCK srb) {
    StopAll();
    if (srb->Irp != nullptr) {
        srb->Irp->IoStatus.Status = STATUS_SUCCESS;
    }
    CompleteDeviceSrb(srb, STATUS_SUCCESS);
}

void KzAdapter::MiscCommand(PHW_STREAM_REQUEST_BLOCK srb) {
    if (srb->Command == SRB_UNKNOWN_DEVICE_COMMAND && srb->Irp != nullptr &&
        IoGetCurrentIrpStackLocation(srb->Irp) != nullptr &&
        IoGetCurrentIrpStackLocation(srb->Irp)->MajorFunction == IRP_MJ_PNP &&
        IoGetCurrentIrpStackLocation(srb->Irp)->MinorFunction == 8 /* IRP_MN_QUERY_INTERFACE */) {
        CompleteDeviceSrb(srb, srb->Irp->IoStatus.Status);
        return;
    }
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}

void KzAdapter::CancelSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    if ((srb->Flags & SRB_HW_FLAGS_STREAM_REQUEST) != 0) {
        CancelStreamSrb(srb);
        return;
    }
    // Device requests are never held: each one is completed by the operation
    // that serves it, which may still be running on another thread (the
    // stream class does not serialise the callbacks). Completing it here too
    // would complete it twice, so the request stays with its operation.
}

void KzAdapter::TimeoutSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    StreamClassDeviceNotification(ReadyForNextDeviceRequest, srb->HwDeviceExtension);
}

void KzAdapter::CancelStreamSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    if (KzAdapterPin* pin = KzAdapterPin::FromStreamObject(srb->StreamObject)) {
        pin->CancelSrb(srb);
        return;
    }
    srb->ActualBytesTransferred = 0;
    CompleteStreamSrb(srb, STATUS_CANCELLED);
}

void KzAdapter::TimeoutStreamSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    if (KzAdapterPin* pin = KzAdapterPin::FromStreamObject(srb->StreamObject)) {
        pin->OnTimeout(srb);
        return;
    }
    srb->ActualBytesTransferred = 0;
    CompleteStreamSrb(srb, STATUS_CANCELLED);
}

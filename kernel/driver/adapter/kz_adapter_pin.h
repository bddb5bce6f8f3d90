// What the adapter asks of each of its pin objects, and how it makes them.
//
// The adapter owns one pin object per pin (eight MIDI capture pins share
// stream index 3). It calls Init once at start, copies each pin's stream
// information into the stream descriptor, binds a pin to its stream object at
// SRB_OPEN_STREAM and installs the static entry points below in that stream
// object, so that the stream class's stream SRBs reach the pin's virtual
// operations. The pin base (KzStreamPinBase) derives from this interface.
//
// Completion rules: ReceiveControlPacket, ReceiveDataPacket, CancelSrb and
// OnTimeout complete the stream SRBs they are given (each exactly once, never
// while holding a spin lock). Open, Close and DataIntersection only answer a
// status: the adapter completes the device SRB with it.
#pragma once

#include "platform/kernel/nt_types.h"
#include "platform/kernel/pool.h"
#include "platform/ks/ks.h"
#include "platform/ntstatus.h"
#include "platform/streamclass/stream_class.h"
#include "shared/kz_pin_ids.h"

class KzAdapter;
class KzUsbDevice;

// What the adapter copies into the stream object at SRB_OPEN_STREAM.
struct KzPinStreamSettings {
    bool clockFunction = false;  // install KzAdapterPin::StreamClock
    ULONG clockSupportFlags = 0;
    bool dma = false;
    bool pio = false;
    ULONG mediaSpecificSize = 0;
    ULONG workspaceSize = 0;
};

class KzAdapterPin : public KzPoolObject {
  public:
    virtual ~KzAdapterPin() = default;

    // Once, at the adapter's start (after BindDevice for the audio capture
    // and render pins): fills the stream information; audio pins start their
    // worker. STATUS_SUCCESS when the pin can serve its stream.
    virtual NTSTATUS Init() = 0;
    // SRB_GET_STREAM_INFO: copies the pin's HW_STREAM_INFORMATION.
    virtual void GetStreamInfo(PHW_STREAM_INFORMATION destination) = 0;
    virtual KzPinStreamSettings StreamSettings() const = 0;

    // SRB_OPEN_STREAM: the adapter binds the stream object (the pin keeps it)
    // and then asks Open, whose answer is the SRB's status. On a failed open
    // the adapter binds null again.
    virtual void BindStreamObject(PHW_STREAM_OBJECT streamObject) = 0;
    virtual PHW_STREAM_OBJECT StreamObject() const = 0;
    virtual NTSTATUS Open(PHW_STREAM_REQUEST_BLOCK srb) = 0;
    // SRB_CLOSE_STREAM, or at teardown with an empty SRB (zero-filled, no
    // stream object): answers the status; the adapter then binds null.
    virtual NTSTATUS Close(PHW_STREAM_REQUEST_BLOCK srb) = 0;

    // Stream SRBs (the static entry points below land here).
    virtual void ReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK srb) = 0;
    virtual void ReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK srb) = 0;
    virtual void ClockFunction(PHW_TIME_CONTEXT timeContext) = 0;
    virtual NTSTATUS EventRoutine(PHW_EVENT_DESCRIPTOR eventDescriptor) = 0;
    // The stream class cancels, or times out, one of this pin's stream SRBs.
    virtual void CancelSrb(PHW_STREAM_REQUEST_BLOCK srb) = 0;
    virtual void OnTimeout(PHW_STREAM_REQUEST_BLOCK srb) = 0;

    // SRB_GET_DATA_INTERSECTION for this pin: reads srb->CommandData.
    // IntersectInfo, writes the format and srb->ActualBytesTransferred.
    // The adapter has checked that the range is present and at least a
    // KSDATARANGE, and the stream class that FormatSize bytes are readable;
    // a pin reading a KSDATARANGE_AUDIO checks FormatSize against its size.
    virtual NTSTATUS DataIntersection(PHW_STREAM_REQUEST_BLOCK srb) = 0;

    // Audio capture and render pins: the USB device and the pin's FIFO come
    // with this call at the adapter's start. Other pins ignore it.
    virtual void BindDevice(KzUsbDevice* device) { (void)device; }
    // Surprise removal: the device is gone; every SRB held or queued is
    // completed and later ones fail.
    virtual void DeviceStop() {}
    // Stops the pin's worker thread (StopAll); SRBs still queued complete.
    virtual void StopThread() {}

    // Opens of this pin (KSPROPERTY_PIN_GLOBALCINSTANCES reads the capture
    // pin's); whether a stream object is bound now.
    virtual LONG OpenCount() const = 0;
    bool IsOpen() const { return StreamObject() != nullptr; }
    // MIDI capture pins: their number 0..7 (set at start).
    virtual void SetPinNumber(ULONG number) { (void)number; }

    // Entry points the adapter installs in the stream object at open: each
    // finds the pin in the stream's extension (one pointer) and calls it.
    static void StreamReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK srb);
    static void StreamReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK srb);
    static void StreamClock(PHW_TIME_CONTEXT timeContext);
    static NTSTATUS StreamEvent(PHW_EVENT_DESCRIPTOR eventDescriptor);
    // The pin stored in a stream object's extension (null when none).
    static KzAdapterPin* FromStreamObject(PHW_STREAM_OBJECT streamObject);
};

// Pin kinds in stream-index order (the MIDI capture kind is made eight times).
enum class KzPinKind : ULONG {
    MidiBridgeOut = KZ_STREAM_MIDI_BRIDGE_OUT,
    MidiRender = KZ_STREAM_MIDI_RENDER,
    MidiBridgeIn = KZ_STREAM_MIDI_BRIDGE_IN,
    MidiCapture = KZ_STREAM_MIDI_CAPTURE,
    AudioBridgeOut = KZ_STREAM_AUDIO_BRIDGE_OUT,
    AudioRender = KZ_STREAM_AUDIO_RENDER,
    AudioBridgeIn = KZ_STREAM_AUDIO_BRIDGE_IN,
    AudioCapture = KZ_STREAM_AUDIO_CAPTURE,
};

// Makes the pin object of a kind from non-paged pool (`new (NonPagedPool)`;
// the adapter deletes it). Null without memory, and for a kind whose pins
// this build does not have: the adapter then offers that stream with no
// instances. Defined with the pins.
KzAdapterPin* KzCreatePin(KzPinKind kind, KzAdapter* adapter);

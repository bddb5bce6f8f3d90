// The MIDI pins: one render pin (applications send MIDI to the device),
// eight capture pin objects (each open capture stream receives every
// captured message) and two bridge pins that stand for the physical MIDI
// bus. Render and capture exchange messages with the MIDI port manager; the
// bridge pins only describe themselves.
//
// Data SRBs carry KSMUSICFORMAT events (an 8-byte header, ByteCount bytes,
// padding to 4 bytes). The render pin sends every event of an SRB; the
// capture pin fills each SRB with one event of one message, a longer
// message continuing in the next SRBs.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/midi/kz_midi_parser.h"
#include "kernel/driver/pins/kz_stream_pin.h"
#include "kernel/driver/threads/message_queue.h"
#include "platform/kernel/event.h"

class KzMidiPortManager;

// The capture pin's queue: 50 message pointers.
inline constexpr ULONG KZ_MIDI_CAPTURE_QUEUE_BYTES = 401;
// The wire time of one MIDI byte (10 bits at 31250 baud) that the capture
// pump waits per byte delivered.
inline constexpr LONGLONG KZ_MIDI_BYTE_WIRE_US = 320;
// From this many bytes on, a captured event's DataUsed is not rounded up to 4.
inline constexpr ULONG KZ_MIDI_CAPTURE_NO_ROUNDING = 1024;

// What the MIDI render and capture pins share: the clock and the property
// requests they answer alike.
class KzMidiStreamPin : public KzStreamPin {
  public:
    void GetProperty(PHW_STREAM_REQUEST_BLOCK srb) override;
    void OpenMasterClock(PHW_STREAM_REQUEST_BLOCK srb) override;
    void CloseMasterClock(PHW_STREAM_REQUEST_BLOCK srb) override;
    void ClockFunction(PHW_TIME_CONTEXT timeContext) override;

  protected:
    // Fills the stream information (clock with the clock function) and
    // starts the worker.
    NTSTATUS InitMidiPin(const HW_STREAM_INFORMATION& pinTemplate);
    static KzMidiPortManager* PortManager();
    // Completes a data SRB with its header's DataUsed and the bytes
    // transferred both set to `used`.
    static void CompleteData(PHW_STREAM_REQUEST_BLOCK srb, ULONG used, NTSTATUS status);
    // The pump's next SRB, or null when the pump leaves (the stream left
    // PAUSE and RUN or the worker stops; an SRB taken at that moment is
    // completed cancelled).
    PHW_STREAM_REQUEST_BLOCK NextPumpSrb();
    // Completes an SRB the pump worked on; when the stream stopped meanwhile
    // it carries nothing (cancelled when the device went). True when it was
    // completed as streamed.
    bool FinishPumpSrb(PHW_STREAM_REQUEST_BLOCK srb, ULONG used, NTSTATUS status);
    // What the pump waits for before it takes each SRB (the render pin: RUN).
    virtual void WaitToPump() {}
    // The end of every close: the clock is let go, the open counted off and
    // the SRB (when there is one) answered with success.
    void EndClose(PHW_STREAM_REQUEST_BLOCK srb);
};

class KzMidiRenderPin final : public KzMidiStreamPin {
  public:
    KzMidiRenderPin();
    ~KzMidiRenderPin() override;

    NTSTATUS Init() override;
    NTSTATUS Open(PHW_STREAM_REQUEST_BLOCK srb) override;
    NTSTATUS Close(PHW_STREAM_REQUEST_BLOCK srb) override;
    void SetState(PHW_STREAM_REQUEST_BLOCK srb) override;
    void OnStreamStop() override;
    void Pump() override;
    void StopThread() override;

  protected:
    void WaitToPump() override;

  private:
    // Ends a streaming run: queued SRBs are cancelled and the pump, released
    // from its wait for RUN, goes idle.
    void HaltPump();
    // Sends every event of the SRB; the status it completes with.
    NTSTATUS SendEvents(const KSSTREAM_HEADER& header);
    // Sends one complete message unless it is one the device must not get (or
    // the device MIDI mutex stayed taken for its 3 s: then it is dropped);
    // false when the SRB's processing ends because the stream stopped.
    bool SendMessage();

    KzMidiMessage record_{};
    KzMidiParser parser_;
    KEVENT runEvent_;  // notification: set while the state is RUN (and to release the pump)
};

class KzMidiCapturePin final : public KzMidiStreamPin {
  public:
    KzMidiCapturePin();
    ~KzMidiCapturePin() override;

    NTSTATUS Init() override;
    NTSTATUS Open(PHW_STREAM_REQUEST_BLOCK srb) override;
    NTSTATUS Close(PHW_STREAM_REQUEST_BLOCK srb) override;
    void SetState(PHW_STREAM_REQUEST_BLOCK srb) override;
    void CancelSrb(PHW_STREAM_REQUEST_BLOCK srb) override;
    void OnStreamStop() override;
    void Pump() override;
    void StopThread() override;
    void SetPinNumber(ULONG number) override { number_ = number; }

    ULONG PinNumber() const { return number_; }
    bool IsRegistered() const { return isOpen_; }

  private:
    // Wakes a pump waiting for a message and frees every queued message.
    void WakeAndDrain();
    // Fills one SRB with the next piece of the message being delivered;
    // answers its DataUsed.
    ULONG FillEvent(KSSTREAM_HEADER& header);

    KzMessageQueue queue_;
    KzMidiMessage message_{};  // the message being delivered (the pump's)
    std::atomic<ULONG> remaining_{0};
    ULONG readOffset_ = 0;
    LARGE_INTEGER runStart_{};
    bool isOpen_ = false;
    ULONG number_ = 0;
};

// The bridge pins: stream information only.
class KzMidiBridgePin final : public KzStreamPin {
  public:
    explicit KzMidiBridgePin(bool in) : in_(in) {}
    NTSTATUS Init() override;

  private:
    const bool in_;
};

// Makes a MIDI pin object of a kind; null for other kinds or without memory.
KzAdapterPin* KzCreateMidiPin(KzPinKind kind);

// The four audio pins: PCM capture and render (stereo, 16 or 24 bits, 44100
// Hz to the model's maximum rate) and the analog bridge pins that describe
// the physical input and output for the topology.
//
// The capture and render pins get the USB device and their FIFO at the
// adapter's start (BindDevice, which also allocates the FIFO's buffer),
// start their worker at Init, and meet the streaming engine only through
// the FIFOs and the taps (kernel/driver/fifo/kz_audio_taps.h), which they
// configure when they join the stream.
#pragma once

#include "kernel/driver/audio/sample_rate_converter.h"
#include "kernel/driver/pins/kz_stream_pin.h"

// What the capture and render pins share: stream information, FIFO, clock,
// open and close, and the property requests they refuse alike.
class KzAudioPin : public KzStreamPin {
  public:
    ~KzAudioPin() override;

    NTSTATUS Init() override;
    void BindDevice(KzUsbDevice* device) override;
    void ClockFunction(PHW_TIME_CONTEXT timeContext) override;
    NTSTATUS Open(PHW_STREAM_REQUEST_BLOCK srb) override;
    NTSTATUS Close(PHW_STREAM_REQUEST_BLOCK srb) override;
    void SetProperty(PHW_STREAM_REQUEST_BLOCK srb) override;

    bool IsCapture() const { return capture_; }
    // The rate of the device's stream now (39062.5 Hz on models that stream
    // at that rate whatever is asked).
    float DeviceStreamRate() const;

  protected:
    explicit KzAudioPin(bool capture);
    // Answers KSPROPERTY_AUDIO_POSITION: 16 bytes, or STATUS_BUFFER_TOO_SMALL.
    static NTSTATUS AnswerPosition(PHW_STREAM_REQUEST_BLOCK srb, ULONGLONG play, ULONGLONG write);
    // The property request of a property SRB (null when shorter than a KSPROPERTY).
    static const KSPROPERTY* RequestOf(PHW_STREAM_REQUEST_BLOCK srb);
    virtual NTSTATUS OnOpen() { return STATUS_SUCCESS; }

    const bool capture_;
    KSDATARANGE_AUDIO range_{};
    KSDATAFORMAT* formats_[1] = {};
};

class KzAudioCapturePin final : public KzAudioPin {
  public:
    KzAudioCapturePin() : KzAudioPin(true) {}

    void GetProperty(PHW_STREAM_REQUEST_BLOCK srb) override;
    void Pump() override;
    ULONG ReadFifo(void* buffer, ULONG bytes) override;
    void OnCancel(PHW_STREAM_REQUEST_BLOCK srb) override;
    void OnJoinedStream() override;

  protected:
    NTSTATUS OnOpen() override;
};

class KzAudioRenderPin final : public KzAudioPin {
  public:
    KzAudioRenderPin() : KzAudioPin(false) {}
    ~KzAudioRenderPin() override;

    NTSTATUS Init() override;
    void GetProperty(PHW_STREAM_REQUEST_BLOCK srb) override;
    void OpenMasterClock(PHW_STREAM_REQUEST_BLOCK srb) override;
    void CloseMasterClock(PHW_STREAM_REQUEST_BLOCK srb) override;
    void Pump() override;
    void OnJoinedStream() override;

    // Whether the pin converts its data, and to which rate.
    bool Converting() const { return converting_; }
    float ConvertedRate() const { return convertedRate_; }

  protected:
    NTSTATUS OnOpen() override;

  private:
    // Sets the converter from the pin's format to `outRate`: STATUS_INSUFFICIENT_RESOURCES when
    // there is no memory for it, STATUS_INVALID_PARAMETER when it refuses the rates.
    NTSTATUS ConfigureConverter(float outRate);
    float OutputRateNow() const;
    // Converts and writes an SRB's frames; false when the FIFO stopped (the
    // SRB is then complete).
    bool WriteConverted(PHW_STREAM_REQUEST_BLOCK srb, const std::uint8_t* data, ULONG frames);

    bool windows6OrLater_ = false;
    bool converting_ = false;
    float convertedRate_ = 0.0f;
    KzSampleRateConverter* converter_ = nullptr;
    std::uint8_t* conversion_ = nullptr;  // KZ_RENDER_CONVERSION_FRAMES frames of up to 6 bytes
};

// Converted frames the render pin's conversion buffer holds.
inline constexpr ULONG KZ_RENDER_CONVERSION_FRAMES = 4096;

// The two analog bridge pins: they carry no data, only their stream information.
class KzAudioBridgeInPin final : public KzStreamPin {
  public:
    NTSTATUS Init() override;
};

class KzAudioBridgeOutPin final : public KzStreamPin {
  public:
    NTSTATUS Init() override;
};

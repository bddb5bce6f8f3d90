// KzModelControl: the per-model control object. Each device has one, created
// at its start by model class (kz_model_control_factory.cpp) and bound by the
// adapter. The base answers KZ_E_NOTIMPL for every operation a model lacks;
// what every model has is the forwarding of a client's MIDI to the MIDI
// router (SendMidiToPort) and a delay (Sleep).
//
// The classes:
//   KzModelControl                 every other model
//   KzBrenModelControl             the Brenlow and the desktop interfaces: stream channel pairs
//   KzFramedModelControl           device messages, settings in the registry, the version
//     KzZ5ModelControlBase / KzZ5ModelControl         the Catrix Z5 units
//     KzTawnyModelControlBase / KzTawnyModelControl   the eight-input interfaces
//
// Arguments that come from a client or the device (inputs, outputs, mixes,
// channels, meters) are checked against the arrays they index: out of range
// is KZ_E_INVALIDARG. A missing output pointer is KZ_E_INVALIDARG too.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/model/kz_model_control_links.h"
#include "kernel/driver/usb/ports/model_control_port.h"
#include "shared/kz_client_ids.h"

class KzModelControl : public KzModelControlPort {
  public:
    explicit KzModelControl(std::uint32_t modelClass) : modelClass_(modelClass) {}
    ~KzModelControl() override = default;
    KzModelControl(const KzModelControl&) = delete;
    KzModelControl& operator=(const KzModelControl&) = delete;

    // --- KzModelControlPort ------------------------------------------------------------------
    KzResult Bind(PDEVICE_OBJECT deviceObject, KzUsbDevice* device) override;
    void SetMidiRouter(KzMidiRouter* router) override { router_.store(router); }
    NTSTATUS SetSwitch(bool on) override;
    KzResult SendRawMessage(std::uint32_t* words, std::uint32_t count) override;
    void ReceiveFrames(const std::uint8_t* bytes, ULONG length) override;
    KzResult SetSampleRate(std::uint32_t rate) override;
    std::uint32_t ModelClass() const override { return modelClass_; }

    // The client side's objects (see kz_model_control_links.h).
    void SetLinks(const KzModelControlLinks& links) { links_ = links; }
    // The raw pipe channel's reader alone (null: the unit's pipe bytes are dropped).
    void SetPipeSink(KzPipeByteSink* sink) { links_.pipe = sink; }

    // --- the operations, by slot ---------------------------------------------------------------
    virtual KzResult StopDsp();
    virtual KzResult StartDsp();
    virtual KzResult QueryVersion();
    virtual KzResult GetFirmwareVersion(std::uint32_t* version);
    virtual KzResult SetInput(std::uint32_t input, std::uint32_t source);
    virtual KzResult GetInput(std::uint32_t input, std::uint8_t* source);
    virtual KzResult SetClockSource(std::uint8_t source);
    virtual KzResult GetClockSource(std::uint8_t* source);
    virtual KzResult SetMonitorMute(std::uint32_t input, std::uint32_t output, std::uint8_t mute);
    virtual KzResult GetMonitorMute(std::uint32_t input, std::uint32_t output, std::uint8_t* mute);
    virtual KzResult SetMonitorGain(std::uint32_t input, std::uint32_t output, float gain);
    virtual KzResult GetMonitorGain(std::uint32_t input, std::uint32_t output, float* gain);
    virtual KzResult SetMonitorOutputGain(std::uint32_t output, float gain);
    virtual KzResult GetMonitorOutputGain(std::uint32_t output, float* gain);
    virtual KzResult SetOnBoardMonitorLevel(float level);
    virtual KzResult GetOnBoardMonitorLevel(float* level);
    virtual KzResult RequestMeterLow(std::uint32_t n);
    virtual KzResult RequestMeterHigh(std::uint32_t n);
    virtual KzResult RequestAllMeters();
    virtual KzResult GetMeterHigh(std::uint32_t n, std::uint32_t* level, std::uint8_t* clip);
    virtual KzResult GetMeterLow(std::uint32_t n, std::uint32_t* level, std::uint8_t* clip);
    virtual KzResult SetVuMeterSource(std::uint8_t source);
    virtual KzResult GetVuMeterSource(std::uint8_t* source);
    virtual KzResult SendFrames(const std::uint8_t* message, std::uint32_t length);
    virtual KzResult SendVuLevels(float level1, float level2, std::uint8_t clip1,
                                  std::uint8_t clip2);
    virtual KzResult ResetDefaults();
    virtual KzResult SetStereoInputPair(std::uint32_t pair, std::uint8_t value);
    virtual KzResult GetStereoInputPair(std::uint32_t pair, std::uint8_t* value);
    virtual KzResult SetSecondMonitorMute(std::uint32_t mix, std::uint32_t channel,
                                          std::uint8_t mute);
    virtual KzResult GetSecondMonitorMute(std::uint32_t mix, std::uint32_t channel,
                                          std::uint8_t* mute);
    virtual KzResult SetSecondMonitorGain(std::uint32_t mix, std::uint32_t channel, float gain);
    virtual KzResult GetSecondMonitorGain(std::uint32_t mix, std::uint32_t channel, float* gain);
    virtual KzResult SetRouting(std::uint8_t mode);
    virtual KzResult GetRouting(std::uint8_t* mode);
    virtual KzResult GetLevel(std::uint32_t channel, float* level, std::uint8_t* clip);
    virtual KzResult SetSwitchA(std::uint8_t value);
    virtual KzResult GetChannelPair(std::uint32_t direction, std::uint32_t which,
                                    std::uint8_t* type);
    virtual KzResult SetChannelPair(std::uint32_t direction, std::uint32_t which,
                                    std::uint32_t type);
    // Client MIDI into the router from the client's port: first to the device, then to the
    // MIDI capture pins. KZ_E_FAIL without a router.
    virtual KzResult SendMidiToPort(const std::uint8_t* bytes, std::uint32_t length,
                                    KzClientId clientId);
    virtual KzResult Sleep(std::uint32_t milliseconds);

    // The router source port of a client id.
    static std::uint32_t MidiPortOf(KzClientId clientId);

  protected:
    const KzModelControlLinks& Links() const { return links_; }
    // The stream channel pairs (the desktop and eight-input interfaces): the stored source type
    // of gain bank A (direction 0, which 0), B (direction 0), C (which 0) or D; and its choice.
    static KzResult EngineChannelPair(KzUsbDevice* device, std::uint32_t direction,
                                      std::uint32_t which, std::uint8_t* type);
    static KzResult SelectEngineChannelPair(KzUsbDevice* device, std::uint32_t direction,
                                            std::uint32_t which, std::uint32_t type);

  private:
    const std::uint32_t modelClass_;
    std::atomic<KzMidiRouter*> router_{nullptr};
    KzModelControlLinks links_;
};

// The Brenlow and the desktop interfaces: the stream channel pairs of the streaming engine.
class KzBrenModelControl final : public KzModelControl {
  public:
    KzBrenModelControl();
    KzResult Bind(PDEVICE_OBJECT deviceObject, KzUsbDevice* device) override;
    KzResult GetChannelPair(std::uint32_t direction, std::uint32_t which,
                            std::uint8_t* type) override {
        return EngineChannelPair(device_, direction, which, type);
    }
    KzResult SetChannelPair(std::uint32_t direction, std::uint32_t which,
                            std::uint32_t type) override {
        return SelectEngineChannelPair(device_, direction, which, type);
    }

  private:
    KzUsbDevice* device_ = nullptr;
};

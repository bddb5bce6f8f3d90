// The eight-input interfaces' model control: the hardware mixer (input
// sources, clock, monitor matrix with mutes, monitor output gains, stereo
// input pairs), the second monitor mix on the streaming engine's monitor
// banks, input routing, the device's meters and VU display, the unit's
// sample rate and signal processor. Every setting it remembers is persisted
// (kz_framed_model_control.h) and sent to the device again after each bind.
#pragma once

#include <cstdint>

#include "kernel/driver/model/kz_framed_model_control.h"

class KzGainSmoother;

inline constexpr std::uint32_t KZ_TAWNY_INPUTS = 8;
inline constexpr std::uint32_t KZ_TAWNY_OUTPUTS = 8;
inline constexpr std::uint32_t KZ_TAWNY_PAIRS = 4;
inline constexpr std::uint32_t KZ_TAWNY_MIXES = 2;
inline constexpr std::uint32_t KZ_TAWNY_MIX_CHANNELS = 8;
inline constexpr std::uint32_t KZ_TAWNY_METERS = 8;
// The controller-map control that the unit's control value drives.
inline constexpr std::uint32_t KZ_TAWNY_ANALOG_CONTROL = 84;

// Received messages: the updater's (kind 3), the version reply, meter replies and the unit's
// control events and value.
class KzTawnyModelControlBase : public KzFramedModelControl {
  public:
    KzTawnyModelControlBase();

  protected:
    void OnDeviceMessage(const std::uint8_t* message, std::uint32_t length) override;

    virtual void PostToTrellup(const std::uint8_t* message, std::uint32_t length) = 0;
    virtual void OnMeterReply(bool high, std::uint32_t index, std::uint32_t level,
                              const std::uint32_t* clip) = 0;
    virtual void OnControlEvent(std::uint32_t control, std::uint32_t value) = 0;
    virtual void OnControlValue(std::uint8_t value) = 0;
};

class KzTawnyModelControl final : public KzTawnyModelControlBase {
  public:
    explicit KzTawnyModelControl(std::uint16_t productId);

    KzResult Bind(PDEVICE_OBJECT deviceObject, KzUsbDevice* device) override;
    KzResult SetSampleRate(std::uint32_t rate) override;
    KzResult StopDsp() override;
    KzResult StartDsp() override;
    KzResult QueryVersion() override;
    KzResult SetInput(std::uint32_t input, std::uint32_t source) override;
    KzResult GetInput(std::uint32_t input, std::uint8_t* source) override;
    KzResult SetClockSource(std::uint8_t source) override;
    KzResult GetClockSource(std::uint8_t* source) override;
    KzResult SetMonitorMute(std::uint32_t input, std::uint32_t output, std::uint8_t mute) override;
    KzResult GetMonitorMute(std::uint32_t input, std::uint32_t output, std::uint8_t* mute) override;
    KzResult SetMonitorGain(std::uint32_t input, std::uint32_t output, float gain) override;
    KzResult GetMonitorGain(std::uint32_t input, std::uint32_t output, float* gain) override;
    KzResult SetMonitorOutputGain(std::uint32_t output, float gain) override;
    KzResult GetMonitorOutputGain(std::uint32_t output, float* gain) override;
    KzResult RequestMeterLow(std::uint32_t n) override;
    KzResult RequestMeterHigh(std::uint32_t n) override;
    KzResult RequestAllMeters() override;
    KzResult GetMeterHigh(std::uint32_t n, std::uint32_t* level, std::uint8_t* clip) override;
    KzResult GetMeterLow(std::uint32_t n, std::uint32_t* level, std::uint8_t* clip) override;
    KzResult SetVuMeterSource(std::uint8_t source) override;
    KzResult GetVuMeterSource(std::uint8_t* source) override;
    KzResult SendVuLevels(float level1, float level2, std::uint8_t clip1,
                          std::uint8_t clip2) override;
    KzResult ResetDefaults() override;
    KzResult SetStereoInputPair(std::uint32_t pair, std::uint8_t value) override;
    KzResult GetStereoInputPair(std::uint32_t pair, std::uint8_t* value) override;
    KzResult SetSecondMonitorMute(std::uint32_t mix, std::uint32_t channel,
                                  std::uint8_t mute) override;
    KzResult GetSecondMonitorMute(std::uint32_t mix, std::uint32_t channel,
                                  std::uint8_t* mute) override;
    KzResult SetSecondMonitorGain(std::uint32_t mix, std::uint32_t channel, float gain) override;
    KzResult GetSecondMonitorGain(std::uint32_t mix, std::uint32_t channel, float* gain) override;
    KzResult SetRouting(std::uint8_t mode) override;
    KzResult GetRouting(std::uint8_t* mode) override;
    KzResult GetLevel(std::uint32_t channel, float* level, std::uint8_t* clip) override;
    KzResult SetSwitchA(std::uint8_t value) override;
    KzResult GetChannelPair(std::uint32_t direction, std::uint32_t which,
                            std::uint8_t* type) override {
        return EngineChannelPair(Device(), direction, which, type);
    }
    KzResult SetChannelPair(std::uint32_t direction, std::uint32_t which,
                            std::uint32_t type) override {
        return SelectEngineChannelPair(Device(), direction, which, type);
    }

    // Sends every remembered setting again (writing each back to the registry) and ends by
    // setting the unit to 44100 Hz; answers that last result.
    KzResult ResendSettings();
    // The tone engine's two displayed meter sources.
    void SelectEngineMeters(std::uint32_t a, std::uint32_t b);

    std::uint32_t SampleRate() const { return sampleRate_; }
    // The settings key of an eight-input product (null for another product).
    static const char16_t* SettingsKeyOf(std::uint16_t productId);

  protected:
    void PostToTrellup(const std::uint8_t* message, std::uint32_t length) override;
    void OnMeterReply(bool high, std::uint32_t index, std::uint32_t level,
                      const std::uint32_t* clip) override;
    void OnControlEvent(std::uint32_t control, std::uint32_t value) override;
    void OnControlValue(std::uint8_t value) override;

  private:
    void LoadSettings();
    void LoadFloat1(const char16_t* name, std::uint32_t a, float* field);
    void LoadFloat2(const char16_t* name, std::uint32_t a, std::uint32_t b, float* field);
    // The gain smoother of a second-monitor channel on the streaming engine, or null.
    KzGainSmoother* SecondMonitorSmoother(std::uint32_t mix, std::uint32_t channel) const;
    KzResult ReadMeter(bool high, std::uint32_t n, std::uint32_t* level, std::uint8_t* clip);

    const std::uint16_t productId_;
    std::uint32_t inputSource_[KZ_TAWNY_INPUTS];
    std::uint32_t clockSource_;
    std::uint32_t routing_;
    std::uint32_t stereoInputPair_[KZ_TAWNY_PAIRS];
    std::uint32_t monitorMute_[KZ_TAWNY_INPUTS][KZ_TAWNY_OUTPUTS];
    float monitorGain_[KZ_TAWNY_INPUTS][KZ_TAWNY_OUTPUTS];
    float monitorOutputGain_[KZ_TAWNY_OUTPUTS];
    std::uint32_t secondMonitorMute_[KZ_TAWNY_MIXES][KZ_TAWNY_MIX_CHANNELS];
    float secondMonitorGain_[KZ_TAWNY_MIXES][KZ_TAWNY_MIX_CHANNELS];
    std::uint32_t meterLow_[KZ_TAWNY_METERS];
    std::uint32_t meterHigh_[KZ_TAWNY_METERS];
    std::uint8_t clipLow_[KZ_TAWNY_METERS];
    std::uint8_t clipHigh_[KZ_TAWNY_METERS];
    std::uint32_t vuMeterSource_;
    std::uint32_t sampleRate_;
};

// The Catrix Z5 units' model control: the firmware version, the on-board
// monitor level (persisted as "OnBoardMonitorLevel" and sent again with the
// sub-code that matches the firmware once the version reply arrives), raw
// messages (the MIDI bytes the USB device sends to these units), and the
// messages the unit sends: hub posts by kind and class, and raw pipe bytes.
#pragma once

#include <cstdint>

#include "kernel/driver/model/kz_framed_model_control.h"

class KzZ5ModelControlBase : public KzFramedModelControl {
  public:
    KzZ5ModelControlBase();

  protected:
    // Dispatches a complete message: kind 3 and class 2 to the updater, class 3 to the
    // modelling application, class 5 to the auxiliary client, class 1 kind 0x81 to the raw
    // pipe, a version reply to OnVersionReply.
    void OnDeviceMessage(const std::uint8_t* message, std::uint32_t length) override;

    virtual void PostToTrellup(const std::uint8_t* message, std::uint32_t length) = 0;
    virtual void PostToOrbly(const std::uint8_t* message, std::uint32_t length) = 0;
    virtual void PostToAux(const std::uint8_t* message, std::uint32_t length) = 0;
    virtual void DeliverPipeBytes(const std::uint8_t* bytes, std::uint32_t length) = 0;
    virtual void OnVersionReply(std::uint32_t version) = 0;
};

class KzZ5ModelControl final : public KzZ5ModelControlBase {
  public:
    explicit KzZ5ModelControl(std::uint16_t productId);

    KzResult Bind(PDEVICE_OBJECT deviceObject, KzUsbDevice* device) override;
    KzResult QueryVersion() override;
    KzResult SetOnBoardMonitorLevel(float level) override;
    KzResult GetOnBoardMonitorLevel(float* level) override;
    KzResult SendRawMessage(std::uint32_t* words, std::uint32_t count) override;

    // The settings key of a Z5 product (null for another product).
    static const char16_t* SettingsKeyOf(std::uint16_t productId);
    // The sub-code of the on-board monitor message for a product and firmware.
    static std::uint32_t OnBoardSubCode(std::uint16_t productId, std::uint32_t firmware);

  protected:
    void PostToTrellup(const std::uint8_t* message, std::uint32_t length) override;
    void PostToOrbly(const std::uint8_t* message, std::uint32_t length) override;
    void PostToAux(const std::uint8_t* message, std::uint32_t length) override;
    void DeliverPipeBytes(const std::uint8_t* bytes, std::uint32_t length) override;
    void OnVersionReply(std::uint32_t version) override;

  private:
    void SaveSetting();
    void LoadSetting();

    const std::uint16_t productId_;
    float onBoardMonitorLevel_ = 1.0f;
};

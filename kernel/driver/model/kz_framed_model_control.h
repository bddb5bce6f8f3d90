// KzFramedModelControl: what the two model-control families that talk to the
// device with framed device messages share (the Catrix Z5 units and the
// eight-input interfaces): building and framing messages and handing them to
// the device writer, reassembling what the device sends (the MIDI-in reader's
// bytes) and handing complete messages to OnDeviceMessage, the firmware
// version with its event, posting to the client hub, and the settings kept as
// REG_DWORD values under the model's own registry key
// ("...\Services\<key>\Parameters"; floats as their bit pattern).
//
// The key is opened for every write (once for all of a bind's loads and saves:
// SettingsKeyHold) and never created: without it (the installation makes it)
// nothing is kept, and loading leaves the defaults.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/model/kz_device_message_codec.h"
#include "kernel/driver/model/kz_model_control.h"
#include "kernel/driver/readers/kz_device_writer.h"
#include "platform/kernel/event.h"
#include "platform/kernel/system_thread.h"
#include "platform/kit/kernel_mutex.h"
#include "platform/kit/registry_key.h"

// How long GetFirmwareVersion waits for the version reply.
inline constexpr ULONG KZ_VERSION_REPLY_WAIT_MS = 500;
// Room for a value name ("%s%d-%d"), in characters with the terminator.
inline constexpr std::uint32_t KZ_SETTING_NAME_CHARS = 32;

class KzFramedModelControl : public KzModelControl, protected KzDeviceMessageSink {
  public:
    explicit KzFramedModelControl(std::uint32_t modelClass);
    // Sets the version event first: no caller stays blocked on a control that goes.
    ~KzFramedModelControl() override;

    void ReceiveFrames(const std::uint8_t* bytes, ULONG length) override {
        receiver_.Receive(bytes, length);
    }
    // A whole message as given: first frame min(length, 252) bytes, then length / 252
    // continuations.
    KzResult SendFrames(const std::uint8_t* message, std::uint32_t length) override;
    // Waits up to 500 ms for the version reply when none has arrived; answers what is known.
    KzResult GetFirmwareVersion(std::uint32_t* version) override;

    const KzDeviceMessageReceiver& Receiver() const { return receiver_; }
    std::uint32_t FirmwareVersion() const { return firmwareVersion_.load(); }

  protected:
    // Bind: the device object, the USB device (its bulk OUT pipe takes the frames) and the
    // registry key of the model's settings (null: none).
    void KeepDevice(PDEVICE_OBJECT deviceObject, KzUsbDevice* device, const char16_t* key);
    KzUsbDevice* Device() const { return device_; }

    // Builds {header, word 1, payload padded to words} and sends it framed.
    KzResult SendDeviceMessage(const void* payload, std::uint32_t length, std::uint8_t cls,
                               std::uint8_t mode);
    // A command word followed by `count` argument words (u32 or f32 bits).
    KzResult SendCommand(std::uint32_t command, const std::uint32_t* args, std::uint32_t count,
                         std::uint8_t mode = KZ_DEVMSG_MODE_SETTING,
                         std::uint8_t cls = KZ_DEVMSG_CLASS_COMMAND);
    KzResult SendCommandValue(std::uint32_t command, std::uint32_t value) {
        return SendCommand(command, &value, 1);
    }
    // Hands a frame sequence to the device writer.
    virtual KzResult WriteFrames(const std::uint8_t* frames, std::uint32_t length);

    // The version reply arrived.
    void OnVersion(std::uint32_t version);
    // Posts a received message to the hub connection of a client (nothing without one).
    void PostToClient(KzClientId clientId, const std::uint8_t* message, std::uint32_t length);

    // --- settings ----------------------------------------------------------------------------
    void SaveValue(const char16_t* name, std::uint32_t value);
    void SaveValue1(const char16_t* name, std::uint32_t a, std::uint32_t value);
    void SaveValue2(const char16_t* name, std::uint32_t a, std::uint32_t b, std::uint32_t value);
    // False (and *value unchanged) when the value is missing or unreadable.
    bool LoadValue(const char16_t* name, std::uint32_t* value);
    bool LoadValue1(const char16_t* name, std::uint32_t a, std::uint32_t* value);
    bool LoadValue2(const char16_t* name, std::uint32_t a, std::uint32_t b, std::uint32_t* value);
    // Keeps the settings key open for the loads and saves of the thread that makes it, until it
    // goes: a bind loads and saves a few hundred values, and opening the key for each of them
    // (its path walked, a handle made and closed) was most of the bind's registry time. Other
    // threads' loads and saves meanwhile open the key each time, as without it. Without the
    // key (or when it does not open for writing) nothing is held and every call opens it.
    class SettingsKeyHold {
      public:
        explicit SettingsKeyHold(KzFramedModelControl& control);
        ~SettingsKeyHold();
        SettingsKeyHold(const SettingsKeyHold&) = delete;
        SettingsKeyHold& operator=(const SettingsKeyHold&) = delete;

      private:
        KzFramedModelControl& control_;
        bool took_ = false;  // this one opened the key (a hold within a hold leaves it)
    };

  private:
    bool SettingsPath(char16_t* path, std::uint32_t chars) const;
    // The held key when the calling thread holds it; null otherwise.
    const RegistryKey* HeldKey() const;

    PDEVICE_OBJECT deviceObject_ = nullptr;
    KzUsbDevice* device_ = nullptr;
    const char16_t* settingsKey_ = nullptr;
    RegistryKey heldKey_;                       // open only while a SettingsKeyHold lasts
    std::atomic<PKTHREAD> keyHolder_{nullptr};  // the thread that holds it
    KernelMutex writerMutex_;
    KzDeviceWriter writer_;
    KEVENT versionEvent_;
    std::atomic<std::uint32_t> firmwareVersion_{0};
    KzDeviceMessageReceiver receiver_{this};
};

// Float settings and arguments travel as their bit pattern.
std::uint32_t KzFloatBits(float value);
float KzBitsFloat(std::uint32_t bits);

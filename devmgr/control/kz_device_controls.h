// The five device-control classes and the factory that picks one by product
// id, type code and driver version. Each class says which service ids it
// offers and how its services find the audio driver's filter (the filter
// description name, looked up with FindFilterPathByDescription).
//
// The controls of the audio driver serve the command services themselves
// (KzCommandControl): KzBrenControl over the device proxy, KzBrenControl2 and
// KzQeControl over the tunnel (its memory service is an object of its own).
// The services of the kernel-message channels and the ASIO settings are
// objects of their own (KzChannelServices). KzQuarrowControl's two services
// reach the Quarrow interface's own driver. An offered id without an object
// (its allocation failed) is answered with KZ_E_NO_SERVICE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devmgr/command/kz_bw_control.h"
#include "devmgr/command/kz_bw_ks_control.h"
#include "devmgr/control/kz_device_control_base.h"
#include "devmgr/quarrow/kz_zd_direct_midi_service.h"
#include "devmgr/quarrow/kz_zd_torvel_service.h"
#include "devmgr/services/kz_command_control.h"
#include "devmgr/services/kz_qe_torvel_service.h"

class KzDeviceDescription;

// The control of the older drivers, reached through the device proxy.
class KzBrenControl : public KzCommandControl {
  public:
    explicit KzBrenControl(std::uint16_t productId);
    bool HasService(std::uint32_t id) override;
    const char* FilterDescriptionName() const { return filterName_; }
    std::uint16_t ProductId() const { return productId_; }

  protected:
    bool OpenClient() override;
    void CloseClient() override;

  private:
    KzBwControl client_;
    char filterName_[256] = {};
    std::uint16_t productId_;
};

// The control of the current driver, reached through the property-set tunnel.
class KzBrenControl2 : public KzCommandControl {
  public:
    KzBrenControl2(std::uint16_t productId, std::uint32_t clientId);
    bool HasService(std::uint32_t id) override;
    const char* FilterDescriptionName() const { return filterName_; }
    std::uint16_t ProductId() const { return productId_; }
    std::uint32_t ClientId() const { return clientId_; }

  protected:
    bool OpenClient() override;
    void CloseClient() override;

  private:
    KzBwKSControl client_;
    char filterName_[256] = {};
    std::uint16_t productId_;
    std::uint32_t clientId_;
};

// The CatrixQe units' control: of the command services it serves the audio
// settings (id 2) itself; device memory (id 0) is an object of its own.
class KzQeControl : public KzCommandControl {
  public:
    KzQeControl(const char* descriptionName, std::uint32_t clientId);
    ~KzQeControl() override;
    bool HasService(std::uint32_t id) override;
    // "%08X" of the serial number, read through the service-0 object directly,
    // without acquiring it (9 characters of room). KZ_E_FAIL without that object.
    std::uint32_t GetESNString(char* text) override;
    const char* FilterDescriptionName() const { return filterName_; }
    std::uint32_t ClientId() const { return clientId_; }

  protected:
    bool UsesCommandClient(std::uint32_t id) const override;
    bool OpenClient() override;
    void CloseClient() override;

  private:
    KzBwKSControl client_;
    char filterName_[256] = {};
    std::uint32_t clientId_;
    std::unique_ptr<KzQeTorvelSvcImpl> torvel_;
};

// The Quarrow interface's control (its own driver, outside the package):
// device memory (id 0) and MIDI (id 1).
class KzQuarrowControl : public KzDeviceControlBase {
  public:
    KzQuarrowControl();
    // The MIDI service closes its input (its reader ends) as it goes.
    ~KzQuarrowControl() override;
    bool HasService(std::uint32_t id) override;
    // The serial-number text from device memory (8 characters at 0xFF18, 7 at
    // 0xFF20, shorter at a 0 byte), read through the service-0 object
    // directly: at most 15 characters and the terminator, so `text` needs 16
    // characters of room. Also after a failed read the text holds what was
    // read before it; the result is the last read's, KZ_E_FAIL without that object.
    std::uint32_t GetESNString(char* text) override;

  private:
    std::unique_ptr<KzZdTorvelSvcImpl> torvel_;
    std::unique_ptr<KzZdDirectMidiServiceWin> midi_;
};

// The control of a unit's modelling-guitar port description.
class KzQeLiveQoControl : public KzDeviceControlBase {
  public:
    explicit KzQeLiveQoControl(const char* descriptionName);
    bool HasService(std::uint32_t id) override;
    std::uint32_t GetESNString(char* text) override;
    const char* FilterDescriptionName() const { return filterName_; }

  protected:
    void OnServiceReleased(std::uint32_t id) override;

  private:
    char filterName_[256] = {};
    std::unique_ptr<KzChannelServices> channels_;
};

// Replaces the description's control with a new one of the class its device
// needs (none when it cannot be made). False only for a null description.
bool CreateDeviceController(KzDeviceDescription* description, std::uint32_t clientId);

// The driver version from which the Velloq Roan, Velloq Sorrel and Brenlow
// take the current driver's control: 2.0.8.9 with the letter 'a'.
inline constexpr std::uint32_t KZ_BREN_CONTROL2_MIN_VERSION = 0x02080961u;

// The five device-control classes and the factory that picks one by product
// id, type code and driver version. Each class says which service ids it
// offers and how its services find the audio driver's filter (the filter
// description name, looked up with FindFilterPathByDescription).
//
// The controls of the audio driver serve the command services themselves
// (KzCommandControl): KzBrenControl over the device proxy, KzBrenControl2 and
// KzQeControl over the tunnel. The services of the kernel-message channels
// and the ASIO settings are objects of their own (KzChannelServices); the
// Quarrow interface's services join the tables later, until then an offered
// id without an object is answered with KZ_E_NO_SERVICE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devmgr/command/kz_bw_control.h"
#include "devmgr/command/kz_bw_ks_control.h"
#include "devmgr/control/kz_device_control_base.h"
#include "devmgr/services/kz_command_control.h"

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
// settings (id 2) itself.
class KzQeControl : public KzCommandControl {
  public:
    KzQeControl(const char* descriptionName, std::uint32_t clientId);
    bool HasService(std::uint32_t id) override;
    // Read through the service-0 object directly, without acquiring it.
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
};

// The Quarrow interface's control (its own driver, outside the package).
class KzQuarrowControl : public KzDeviceControlBase {
  public:
    KzQuarrowControl() = default;
    bool HasService(std::uint32_t id) override;
    // 15 characters at most from device memory, read through service 0.
    std::uint32_t GetESNString(char* text) override;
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

// KzDeviceDescription: the record through which a client names and reaches a
// device (one per device; two for a unit with a port for a modelling
// guitar). The device manager fills the fields and owns the description;
// clients read them and reach the device's services through the operations.
//
// A service acquired through the description pins its control: the control
// stays alive, also after the device's removal, until the last service
// acquired through the description is released. The pointer swaps happen
// under the description's lock; the control's own acquire and release run
// outside it.
#pragma once

#include <atomic>
#include <cstdint>

#include "devmgr/control/kz_device_control_base.h"
#include "devmgr/device/kz_dev_smart_ptr.h"
#include "devmgr/device/kz_device_type.h"
#include "devmgr/device/kz_version.h"
#include "devmgr/support/kzdm_critical_section.h"

inline constexpr std::uint32_t KZ_DESCRIPTION_TEXT = 256;
inline constexpr std::uint32_t KZ_DESCRIPTION_TEXT_MAX = 254;  // characters taken

class KzDeviceDescription {
  public:
    KzDeviceDescription() = default;
    // Lets go of the in-use control, then the current one.
    virtual ~KzDeviceDescription();
    KzDeviceDescription(const KzDeviceDescription&) = delete;
    KzDeviceDescription& operator=(const KzDeviceDescription&) = delete;

    virtual bool HasController();
    // The description takes ownership of the control (null detaches it); the
    // previous control is deleted unless a held service still pins it.
    virtual void SetController(KzDeviceControlBase* control);
    virtual bool HasService(std::uint32_t id);
    // Null with KZ_E_DEVICE_NOT_OPEN without a current control.
    virtual KzBaseService* AcquireService(std::uint32_t id, std::uint32_t* result);
    // KZ_E_DEVICE_NOT_OPEN without a pinned control, else the control's
    // answer (0); an id that is not held changes no count.
    virtual std::uint32_t ReleaseService(std::uint32_t id);

    // Copies at most 254 characters of the text, always terminated.
    void SetName(const char* text);
    void SetUniqueName(const char* text);

    // For checks: the current control and the services held through this description.
    KzDeviceControlBase* CurrentControl();
    std::int32_t InUseCount() const { return inUseCount_.load(); }

    char name[KZ_DESCRIPTION_TEXT] = {};
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    char uniqueName[KZ_DESCRIPTION_TEXT] = {};
    KzDeviceType typeCode = KZ_DEVTYPE_UNKNOWN;
    KzVersion driverVersion;

  private:
    KzDMCriticalSection lock_;
    KzDevSmartPtr<KzDeviceControlBase> current_;
    KzDevSmartPtr<KzDeviceControlBase> inUse_;
    std::atomic<std::int32_t> inUseCount_{0};
};

// KzDeviceControlBase: the object a description holds while its device is
// present. It hands out service interfaces by id from its table of
// KZ_SERVICE_COUNT entries and counts each id's users under its lock. A
// class says which ids it offers (HasService); an id it does not offer, or
// whose entry is empty, is refused with KZ_E_NO_SERVICE.
#pragma once

#include <cstdint>

#include "devmgr/control/kz_service_ids.h"
#include "devmgr/support/kzdm_critical_section.h"

class KzDeviceControlBase {
  public:
    KzDeviceControlBase() = default;
    virtual ~KzDeviceControlBase() = default;
    KzDeviceControlBase(const KzDeviceControlBase&) = delete;
    KzDeviceControlBase& operator=(const KzDeviceControlBase&) = delete;

    virtual bool HasService(std::uint32_t id) {
        (void)id;
        return false;
    }
    // The service with its use count raised, or null with KZ_E_NO_SERVICE.
    virtual KzBaseService* AcquireService(std::uint32_t id, std::uint32_t* result);
    // Lowers the id's use count: 0, or KZ_E_INVALIDARG (nothing changed) for
    // an id that is not held.
    virtual std::uint32_t ReleaseService(std::uint32_t id);
    // The unit's serial-number text (at least 9 characters of room).
    virtual std::uint32_t GetESNString(char* text);

    // The users of an id now (0 for ids out of range).
    std::int32_t UseCount(std::uint32_t id);

  protected:
    // Fills a table entry (at construction).
    void SetService(std::uint32_t id, KzBaseService* service);

  private:
    KzDMCriticalSection lock_;
    KzBaseService* services_[KZ_SERVICE_COUNT] = {};
    std::int32_t useCounts_[KZ_SERVICE_COUNT] = {};
};

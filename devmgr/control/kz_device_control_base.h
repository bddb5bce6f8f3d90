// KzDeviceControlBase: the object a description holds while its device is
// present. It hands out service interfaces by id from its table of
// KZ_SERVICE_COUNT entries and counts each id's users under its lock. A
// class says which ids it offers (HasService); an id it does not offer, or
// whose entry is empty, is refused with KZ_E_NO_SERVICE.
//
// A class that must do more when a service is taken or given back (open its
// transport, connect a channel) does it in OnServiceAcquired and
// OnServiceReleased: the base runs them around its counts, so that a failed
// step undoes the count and a release of an id nobody holds changes nothing.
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
    // The service with its use count raised, or null with KZ_E_NO_SERVICE
    // (or the failure of the class's own step, with the count as before).
    virtual KzBaseService* AcquireService(std::uint32_t id, std::uint32_t* result) final;
    // Lowers the id's use count and runs the class's release step. Answers 0
    // for every id; an id that is not held changes nothing.
    virtual std::uint32_t ReleaseService(std::uint32_t id) final;
    // The unit's serial-number text (at least 9 characters of room).
    virtual std::uint32_t GetESNString(char* text);

    // As ReleaseService; *released says whether a use was given back (the
    // description keeps its own count by it).
    std::uint32_t ReleaseService(std::uint32_t id, bool* released);

    // The users of an id now (0 for ids out of range).
    std::int32_t UseCount(std::uint32_t id);

  protected:
    // Fills a table entry (at construction).
    void SetService(std::uint32_t id, KzBaseService* service);
    // After the count went up: 0, or a failure that undoes it.
    virtual std::uint32_t OnServiceAcquired(std::uint32_t id) {
        (void)id;
        return 0;
    }
    // After a held use went.
    virtual void OnServiceReleased(std::uint32_t id) { (void)id; }

  private:
    // Lowers the count when it is above 0: whether it was.
    bool DropUse(std::uint32_t id);

    KzDMCriticalSection lock_;
    KzBaseService* services_[KZ_SERVICE_COUNT] = {};
    std::int32_t useCounts_[KZ_SERVICE_COUNT] = {};
};

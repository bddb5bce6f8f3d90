/*
 * Hands out service-table entries by id and counts each id's users under lock_, running the
 * class's own steps around those counts. AcquireService raises the count under the lock, then runs
 * OnServiceAcquired outside it and undoes the count through DropUse if that step fails.
 * ReleaseService runs OnServiceReleased only when DropUse really lowered a count.
 */
#include "devmgr/control/kz_device_control_base.h"

#include "shared/kz_user_results.h"

KzBaseService* KzDeviceControlBase::AcquireService(std::uint32_t id, std::uint32_t* result) {
    std::uint32_t answer = KZ_E_NO_SERVICE;
    KzBaseService* service = nullptr;
    // HasService is asked first; the range check still guards the table index when a class offers
    // an id at or past KZ_SERVICE_COUNT.
    if (HasService(id) && id < KZ_SERVICE_COUNT) {
        KzDMLock hold(lock_);
        if (services_[id] != nullptr) {
            service = services_[id];
            ++useCounts_[id];
            answer = 0;
        }
    }
    if (service != nullptr) {
        // The lock is already released here, so the class's step runs without holding lock_.
        const std::uint32_t step = OnServiceAcquired(id);
        if (KzFailed(step)) {
            DropUse(id);
            service = nullptr;
            answer = step;
        }
    }
    if (result != nullptr) {
        *result = answer;
    }
    return service;
}

std::uint32_t KzDeviceControlBase::ReleaseService(std::uint32_t id) {
    return ReleaseService(id, nullptr);
}

std::uint32_t KzDeviceControlBase::ReleaseService(std::uint32_t id, bool* released) {
    // With a count of 1, the first release lowers it to 0 and runs OnServiceReleased; a second
    // finds 0, gets false and runs nothing.
    const bool dropped = DropUse(id);
    if (dropped) {
        OnServiceReleased(id);
    }
    if (released != nullptr) {
        *released = dropped;
    }
    return 0;
}

bool KzDeviceControlBase::DropUse(std::uint32_t id) {
    if (id >= KZ_SERVICE_COUNT) {
        return false;
    }
    KzDMLock hold(lock_);
    if (useCounts_[id] <= 0) {
        return false;  // not held: no count goes below zero
    }
    --useCounts_[id];
    return true;
}

std::uint32_t KzDeviceControlBase::GetESNString(char* text) {
    (void)text;
    return KZ_E_NOTIMPL;
}

std::int32_t KzDeviceControlBase::UseCount(std::uint32_t id) {
    if (id >= KZ_SERVICE_COUNT) {
        return 0;
    }
    KzDMLock hold(lock_);
    return useCounts_[id];
}

void KzDeviceControlBase::SetService(std::uint32_t id, KzBaseService* service) {
    if (id < KZ_SERVICE_COUNT) {
        KzDMLock hold(lock_);
        services_[id] = service;
    }
}

#include "devmgr/control/kz_device_control_base.h"

#include "shared/kz_user_results.h"

KzBaseService* KzDeviceControlBase::AcquireService(std::uint32_t id, std::uint32_t* result) {
    std::uint32_t answer = KZ_E_NO_SERVICE;
    KzBaseService* service = nullptr;
    if (HasService(id) && id < KZ_SERVICE_COUNT) {
        KzDMLock hold(lock_);
        if (services_[id] != nullptr) {
            service = services_[id];
            ++useCounts_[id];
            answer = 0;
        }
    }
    if (result != nullptr) {
        *result = answer;
    }
    return service;
}

std::uint32_t KzDeviceControlBase::ReleaseService(std::uint32_t id) {
    if (id >= KZ_SERVICE_COUNT) {
        return KZ_E_INVALIDARG;
    }
    KzDMLock hold(lock_);
    if (useCounts_[id] <= 0) {
        return KZ_E_INVALIDARG;  // never acquired: nothing to give back
    }
    --useCounts_[id];
    return 0;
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

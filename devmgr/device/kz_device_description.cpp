/*
 * Holds a device's names and the control it currently uses, and hands out that control's services
 * while counting how many are held. Acquiring a service copies the current control into a second
 * pointer that pins it, and the count of held services decides when the pin is dropped. Control
 * calls run on a local copy taken under the lock, so a concurrent SetController cannot delete the
 * control mid-call.
 */
#include "devmgr/device/kz_device_description.h"

#include <cstring>

#include "shared/kz_user_results.h"

namespace {

void CopyText(char (&to)[KZ_DESCRIPTION_TEXT], const char* from) {
    std::memset(to, 0, sizeof to);
    if (from != nullptr) {
        // The memset above leaves bytes 254 and 255 zero, so a 300-character name keeps its first
        // 254 characters and stays terminated.
        std::strncpy(to, from, KZ_DESCRIPTION_TEXT_MAX);
    }
}

}  // namespace

KzDeviceDescription::~KzDeviceDescription() {
    inUse_ = KzDevSmartPtr<KzDeviceControlBase>();
    current_ = KzDevSmartPtr<KzDeviceControlBase>();
}

bool KzDeviceDescription::HasController() {
    KzDMLock hold(lock_);
    return static_cast<bool>(current_);
}

void KzDeviceDescription::SetController(KzDeviceControlBase* control) {
    KzDevSmartPtr<KzDeviceControlBase> replaced;
    {
        KzDMLock hold(lock_);
        replaced = current_;
        current_ = KzDevSmartPtr<KzDeviceControlBase>(control);
    }
    // `replaced` goes here, outside the lock: the old control is deleted now
    // unless a held service pins it.
}

bool KzDeviceDescription::HasService(std::uint32_t id) {
    // The copy keeps the control alive while HasService runs on it, even if SetController replaces
    // it meanwhile.
    KzDevSmartPtr<KzDeviceControlBase> control;
    {
        KzDMLock hold(lock_);
        control = current_;
    }
    return control && control->HasService(id);
}

KzBaseService* KzDeviceDescription::AcquireService(std::uint32_t id, std::uint32_t* result) {
    std::uint32_t answer = KZ_E_FAIL;
    KzBaseService* service = nullptr;
    KzDevSmartPtr<KzDeviceControlBase> pinned;
    {
        KzDMLock hold(lock_);
        if (!current_) {
            answer = KZ_E_DEVICE_NOT_OPEN;
        } else {
            // Only the first acquire pins the current control; later ones reuse the pin even after
            // SetController has replaced current_, so every held service comes from one control.
            if (!inUse_) {
                inUse_ = current_;
                inUseCount_.store(1);
            } else {
                inUseCount_.fetch_add(1);
            }
            pinned = inUse_;
        }
    }
    if (pinned) {
        service = pinned->AcquireService(id, &answer);
        // A failed acquire gives back the count taken above. Example: with one service already
        // held the count went 1 to 2 and returns to 1, so the pin stays; at 0 the pin is dropped.
        if (service == nullptr || KzFailed(answer)) {
            service = nullptr;
            KzDMLock hold(lock_);
            if (inUseCount_.fetch_sub(1) - 1 < 1) {
                inUse_ = KzDevSmartPtr<KzDeviceControlBase>();
                inUseCount_.store(0);
            }
        }
    }
    // With a null result pointer the caller learns the outcome only from the returned service.
    if (result != nullptr) {
        *result = answer;
    }
    return service;
}

std::uint32_t KzDeviceDescription::ReleaseService(std::uint32_t id) {
    KzDevSmartPtr<KzDeviceControlBase> pinned;
    {
        KzDMLock hold(lock_);
        // Release goes to the pinned control, since the held services came from it and not
        // necessarily from current_.
        pinned = inUse_;
    }
    if (!pinned) {
        return KZ_E_DEVICE_NOT_OPEN;
    }
    // Only a use that was held counts down: releasing an id nobody holds must not unpin
    // the control while another of its services is still in use.
    bool released = false;
    const std::uint32_t result = pinned->ReleaseService(id, &released);
    if (!KzFailed(result) && released) {
        KzDMLock hold(lock_);
        if (inUseCount_.fetch_sub(1) - 1 < 1) {
            inUse_ = KzDevSmartPtr<KzDeviceControlBase>();
            inUseCount_.store(0);
        }
    }
    return result;  // `pinned` may delete the control now, outside the lock
}

void KzDeviceDescription::SetName(const char* text) {
    CopyText(name, text);
}

void KzDeviceDescription::SetUniqueName(const char* text) {
    CopyText(uniqueName, text);
}

// The pointer is returned without a reference, so a later SetController can delete the control it
// points to.
KzDeviceControlBase* KzDeviceDescription::CurrentControl() {
    KzDMLock hold(lock_);
    return current_.Get();
}

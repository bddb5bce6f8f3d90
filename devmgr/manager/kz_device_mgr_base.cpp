/*
 * Keeps the process's device manager state: the client id, the description list and the change
 * callbacks, each list under its own lock. Start records the client id and calls the platform's
 * OnStart. Stop takes the whole description list under its lock and deletes the descriptions
 * outside it, then clears the callbacks. A change is fired by calling, under the callback lock,
 * each callback of a snapshot that is still registered. GetDeviceManager makes the one platform
 * manager on first use, and DestroyDeviceManager stops and deletes it.
 */
#include "devmgr/manager/kz_device_mgr_base.h"

#include <algorithm>
#include <new>
#include <utility>

#include "devmgr/manager/kz_device_manager_win.h"
#include "devmgr/support/kzdm_thread_manager.h"
#include "devmgr/support/kzdm_trace.h"
#include "platform/win32/device_database.h"

KzDeviceMgrBase::KzDevMgrRef KzDeviceMgrBase::instance;

// The base always answers 0, so the derived Start's failure check never fires on this result.
std::uint32_t KzDeviceMgrBase::Start(std::uint32_t clientId) {
    clientId_ = clientId;
    OnStart();
    return 0;
}

std::uint32_t KzDeviceMgrBase::Stop() {
    std::vector<KzDeviceDescription*> gone;
    {
        KzDMLock hold(listLock_);
        // The swap leaves the list empty before any description is deleted, so GetDevice and
        // FindDescriptions find nothing from then on.
        gone.swap(descriptions_);
    }
    for (KzDeviceDescription* description : gone) {
        delete description;
    }
    // Clearing under the callback lock waits for a change being fired on another thread.
    KzDMLock hold(callbackLock_);
    callbacks_.clear();
    return 0;
}

std::uint32_t KzDeviceMgrBase::AddDeviceChangeCallback(KzDeviceChangeCallback function,
                                                       void* context) {
    // A null function is turned away with 0. The same function with another context is a separate
    // entry.
    if (function == nullptr) {
        return 0;
    }
    KzDMLock hold(callbackLock_);
    const Callback pair{function, context};
    if (std::find(callbacks_.begin(), callbacks_.end(), pair) == callbacks_.end()) {
        callbacks_.push_back(pair);
    }
    return 0;
}

std::uint32_t KzDeviceMgrBase::RemoveDeviceChangeCallback(KzDeviceChangeCallback function,
                                                          void* context) {
    KzDMLock hold(callbackLock_);
    std::erase(callbacks_, Callback{function, context});
    return 0;
}

KzVersion& KzDeviceMgrBase::GetDeviceDriverVersion(KzVersion& version, std::uint16_t vendorId,
                                                   std::uint16_t productId) {
    // With no match the answer stays 0. The first match in list order wins, even the description
    // of a removed device.
    version.Assign(0);
    KzDMLock hold(listLock_);
    for (KzDeviceDescription* d : descriptions_) {
        if (d->vendorId == vendorId && d->productId == productId) {
            version.CopyFrom(d->driverVersion);
            break;
        }
    }
    return version;
}

void KzDeviceMgrBase::FireDeviceChange(KzDeviceDescription* description, std::uint8_t connected) {
    KzDMLock hold(callbackLock_);
    KzDMTrace(KZDM_TRACE_INFO, "Fired %s dev change notification for: %s\n",
              connected ? "CONNECTED" : "DISCONNECT", description->name);
    // The callbacks run over a copy, so a callback that adds or erases entries does not disturb
    // the iteration; each entry is checked against the live list.
    const std::vector<Callback> now = callbacks_;
    for (const Callback& callback : now) {
        // A callback removed by one that ran before it in this change is not called.
        if (std::find(callbacks_.begin(), callbacks_.end(), callback) != callbacks_.end()) {
            callback.function(description, connected, callback.context);
        }
    }
}

std::uint32_t KzDeviceMgrBase::GetNumDevices() {
    KzDMLock hold(listLock_);
    return static_cast<std::uint32_t>(descriptions_.size());
}

KzDeviceDescription* KzDeviceMgrBase::GetDevice(std::uint32_t index) {
    KzDMLock hold(listLock_);
    return index < descriptions_.size() ? descriptions_[index] : nullptr;
}

void KzDeviceMgrBase::FindDescriptions(const char* uniqueName,
                                       std::vector<KzDeviceDescription*>& found) {
    found.clear();
    // A null name finds nothing, and the array has already been emptied.
    if (uniqueName == nullptr) {
        return;
    }
    KzDMLock hold(listLock_);
    for (KzDeviceDescription* d : descriptions_) {
        if (KzWinEqualNoCase(d->uniqueName, uniqueName)) {
            found.push_back(d);
        }
    }
}

KzVersion& KzDeviceMgrBase::GetVersion(KzVersion& version) {
    version.Assign(KZ_DEVMGR_VERSION);
    return version;
}

bool KzDeviceMgrBase::AppendUnlessDuplicate(KzDeviceDescription* description) {
    {
        KzDMLock hold(listLock_);
        for (KzDeviceDescription* d : descriptions_) {
            if (!KzWinEqualNoCase(d->uniqueName, description->uniqueName)) {
                continue;
            }
            const KzVersion& incoming = description->driverVersion;
            // Example: kept none and incoming 1.2 gives 1.2; kept 1.2 and incoming none stays 1.2;
            // kept 1.2 and incoming 1.3 gives 1.3. Only the first description with the same name
            // is considered.
            if (d->driverVersion.IsNone() ||
                (!incoming.IsNone() && incoming.IsGreaterThan(d->driverVersion))) {
                d->driverVersion.CopyFrom(incoming);
            }
            KzDMTrace(KZDM_TRACE_PLAIN, "Duplicate device found - ignoring\n");
            description = nullptr;
            break;
        }
        if (description != nullptr) {
            descriptions_.push_back(description);
            return true;
        }
    }
    return false;
}

// No duplicate check is made, because the guitar port's description shares its device's unique
// name.
void KzDeviceMgrBase::AppendDescription(KzDeviceDescription* description) {
    KzDMLock hold(listLock_);
    descriptions_.push_back(description);
}

KzDeviceMgrBase* GetDeviceManager() {
    KzDeviceManagerWin*& manager = KzDeviceMgrBase::instance.manager;
    if (manager == nullptr) {
        // Without memory the answer is null, and a later call tries again.
        manager = new (std::nothrow) KzDeviceManagerWin;
    }
    return manager;
}

void DestroyDeviceManager() {
    // The static is cleared before Stop, so a GetDeviceManager call from then on makes a new
    // manager. The destructor's own Stop then finds nothing left to stop.
    KzDeviceManagerWin* manager = std::exchange(KzDeviceMgrBase::instance.manager, nullptr);
    if (manager == nullptr) {
        return;
    }
    manager->Stop();
    delete manager;
    DestroyThreadManager();
}

// KzDeviceMgrBase: the device manager's platform-free part: the client id,
// the description list (in order of creation; a description stays in it
// while the manager runs, a removed device's without a control) and the
// change callbacks. Each list has its own lock. Callbacks run one at a time
// under the callback lock, over the list as it was when the change was
// fired, each only while it is still registered, so a callback may register
// or remove callbacks (itself included) safely; RemoveDeviceChangeCallback
// returns only when no callback runs on another thread, so a client may free
// its context after it.
#pragma once

#include <cstdint>
#include <vector>

#include "devmgr/device/kz_device_description.h"
#include "devmgr/device/kz_version.h"
#include "devmgr/support/kzdm_critical_section.h"

// connected: 1 arrival, 0 removal.
using KzDeviceChangeCallback = void (*)(KzDeviceDescription* description, std::uint8_t connected,
                                        void* context);

class KzDeviceManagerWin;

class KzDeviceMgrBase {
  public:
    KzDeviceMgrBase() = default;
    // Releases the lists; does not stop the manager (descriptions are not deleted).
    virtual ~KzDeviceMgrBase() = default;
    KzDeviceMgrBase(const KzDeviceMgrBase&) = delete;
    KzDeviceMgrBase& operator=(const KzDeviceMgrBase&) = delete;

    virtual std::uint32_t Start(std::uint32_t clientId);
    // Deletes every description and empties the callback list.
    virtual std::uint32_t Stop();
    // One pair at most for each (function, context); a null function adds nothing.
    virtual std::uint32_t AddDeviceChangeCallback(KzDeviceChangeCallback function, void* context);
    virtual std::uint32_t RemoveDeviceChangeCallback(KzDeviceChangeCallback function,
                                                     void* context);
    // The version of the first description with these ids (present or not), 0 for none.
    virtual KzVersion& GetDeviceDriverVersion(KzVersion& version, std::uint16_t vendorId,
                                              std::uint16_t productId);
    virtual void FireDeviceChange(KzDeviceDescription* description, std::uint8_t connected);
    virtual void OnStart() = 0;

    std::uint32_t GetNumDevices();
    // Null for an index out of range.
    KzDeviceDescription* GetDevice(std::uint32_t index);
    // Every description whose unique name equals the name without regard to
    // case, in list order (the array is emptied first).
    void FindDescriptions(const char* uniqueName, std::vector<KzDeviceDescription*>& found);
    // The library's own version, 4.50.
    static KzVersion& GetVersion(KzVersion& version);

    std::uint32_t ClientId() const { return clientId_; }

    // The process's one manager (see GetDeviceManager): a plain static of the
    // library, which each process that loads the library has for itself.
    struct KzDevMgrRef {
        virtual ~KzDevMgrRef() = default;  // does not delete the manager
        KzDeviceManagerWin* manager = nullptr;
    };
    static KzDevMgrRef instance;

  protected:
    // Appends the description unless one with its unique name is there: then
    // that first one takes the newer of the two driver versions (a missing
    // one replaced by any other) and the answer is false (the caller deletes
    // the new description).
    bool AppendUnlessDuplicate(KzDeviceDescription* description);
    void AppendDescription(KzDeviceDescription* description);

  private:
    std::uint32_t clientId_ = 0;
    KzDMCriticalSection listLock_;
    std::vector<KzDeviceDescription*> descriptions_;
    struct Callback {
        KzDeviceChangeCallback function;
        void* context;
        bool operator==(const Callback&) const = default;
    };
    KzDMCriticalSection callbackLock_;
    std::vector<Callback> callbacks_;
};

// The process's manager, made on first use (null without memory); not started.
KzDeviceMgrBase* GetDeviceManager();
// Stops and deletes the manager, then the library's thread manager.
void DestroyDeviceManager();

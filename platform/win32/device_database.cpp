// The Plug and Play record of devices and interfaces that SetupAPI reads.
#include "platform/win32/device_database.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "platform/io/unicode_string.h"
#include "platform/registry/registry.h"
#include "platform/win32/device_notify.h"
#include "platform/win32/guid_text.h"

namespace {

// Null until KzDeviceDatabaseSetActive; read and written atomically, without the database's own
// lock.
std::atomic<KzDeviceDatabase*> g_active{nullptr};

std::string LinkPart(std::string_view instanceId, const GUID& interfaceClass) {
    std::string path = "\\\\?\\";
    for (char c : instanceId) {
        path.push_back(c == '\\' ? '#'
                                 : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return path + "#" + KzGuidText(interfaceClass);
}

// HKLM\SYSTEM\CurrentControlSet\Control\DeviceClasses\{class}\##?#...#{class}
void WriteDeviceClassKey(const std::string& link, const GUID& interfaceClass,
                         std::string_view instanceId) {
    KzRegistry* registry = KzRegistryActive();
    if (registry == nullptr) {
        return;
    }
    std::string keyName = link;
    std::replace(keyName.begin(), keyName.end(), '\\', '#');
    const std::u16string key =
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" +
        KzToU16(KzGuidText(interfaceClass)) + u"\\" + KzToU16(keyName);
    // The key is named from the link alone, so interfaces of one class differing only by reference
    // string share a single key; the value holds the instance id as the caller spelled it.
    registry->SetString(key, u"DeviceInstance", KzToU16(instanceId));
}

}  // namespace

bool KzWinEqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

KzDeviceProperty KzDeviceProperty::Text(std::string_view text) {
    KzDeviceProperty p;
    p.type = 1;  // REG_SZ
    p.data.assign(text.begin(), text.end());
    p.data.push_back(0);
    return p;
}

KzDeviceProperty KzDeviceProperty::MultiText(const std::vector<std::string>& texts) {
    KzDeviceProperty p;
    p.type = 7;  // REG_MULTI_SZ
    for (const std::string& text : texts) {
        p.data.insert(p.data.end(), text.begin(), text.end());
        p.data.push_back(0);
    }
    // {"a","bc"} gives the six bytes a,0,b,c,0,0; an empty list gives only the final zero.
    p.data.push_back(0);
    return p;
}

void KzDeviceDatabaseSetActive(KzDeviceDatabase* database) {
    g_active.store(database);
}

KzDeviceDatabase* KzDeviceDatabaseActive() {
    return g_active.load();
}

// Each registered interface holds one reference to its target, taken in RegisterInterface; these
// are the references released here.
KzDeviceDatabase::~KzDeviceDatabase() {
    for (Device& device : devices_) {
        for (Interface& i : device.interfaces) {
            ObDereferenceObject(i.target);
        }
    }
}

KzDeviceDatabase::Device* KzDeviceDatabase::FindDevice(std::string_view instanceId) {
    for (Device& device : devices_) {
        if (KzWinEqualNoCase(device.instanceId, instanceId)) {
            return &device;
        }
    }
    return nullptr;
}

bool KzDeviceDatabase::AddDevice(std::string instanceId, const GUID& setupClass,
                                 std::map<DWORD, KzDeviceProperty> properties) {
    std::lock_guard<std::mutex> hold(lock_);
    // The duplicate check and the insert share one lock hold, so two racing adds of one id cannot
    // both succeed.
    if (FindDevice(instanceId) != nullptr) {
        return false;
    }
    devices_.push_back(Device{std::move(instanceId), setupClass, std::move(properties), {}});
    return true;
}

void KzDeviceDatabase::RemoveDevice(std::string_view instanceId) {
    std::vector<Interface> gone;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) {
            return KzWinEqualNoCase(d.instanceId, instanceId);
        });
        if (it == devices_.end()) {
            return;
        }
        // The interfaces are moved out and the device erased under the lock; announcements and
        // releases run after it, so a window notified of the removal can call back into the
        // database without deadlocking.
        gone = std::move(it->interfaces);
        devices_.erase(it);
    }
    for (Interface& i : gone) {
        // Only enabled interfaces get a removal notice; a disabled one has no arrival outstanding.
        if (i.enabled) {
            KzWinAnnounceDeviceInterface(false, i.classGuid, i.path);
        }
        ObDereferenceObject(i.target);
    }
}

std::string KzDeviceDatabase::RegisterInterface(std::string_view instanceId,
                                                const GUID& interfaceClass,
                                                std::string_view referenceString,
                                                PDEVICE_OBJECT target) {
    std::string link;
    std::string path;
    {
        std::lock_guard<std::mutex> hold(lock_);
        Device* device = FindDevice(instanceId);
        if (device == nullptr || target == nullptr) {
            return {};
        }
        link = LinkPart(device->instanceId, interfaceClass);
        // A reference string follows a backslash: link L with "wave" gives L\wave; an empty one
        // leaves the path equal to the link.
        path = referenceString.empty() ? link : link + "\\" + std::string(referenceString);
        for (const Interface& i : device->interfaces) {
            if (KzWinEqualNoCase(i.path, path)) {
                // A repeat registration answers the stored path, in its stored case, and takes no
                // second reference on the target.
                return i.path;
            }
        }
        ObReferenceObject(target);
        device->interfaces.push_back(Interface{interfaceClass, path, false, target});
    }
    WriteDeviceClassKey(link, interfaceClass, instanceId);
    return path;
}

bool KzDeviceDatabase::SetInterfaceState(std::string_view path, bool enabled) {
    GUID interfaceClass{};
    std::string announced;
    {
        std::lock_guard<std::mutex> hold(lock_);
        Interface* found = nullptr;
        for (Device& device : devices_) {
            for (Interface& i : device.interfaces) {
                if (KzWinEqualNoCase(i.path, path)) {
                    found = &i;
                }
            }
        }
        if (found == nullptr) {
            return false;
        }
        // Setting the state an interface already has answers true and announces nothing, so
        // repeated enables send a single arrival.
        if (found->enabled == enabled) {
            return true;
        }
        found->enabled = enabled;
        interfaceClass = found->classGuid;
        announced = found->path;
    }
    KzWinAnnounceDeviceInterface(enabled, interfaceClass, announced);
    return true;
}

std::vector<KzDeviceDatabase::Device> KzDeviceDatabase::Snapshot() const {
    std::lock_guard<std::mutex> hold(lock_);
    return devices_;
}

PDEVICE_OBJECT KzDeviceDatabase::ReferenceInterfaceTarget(std::string_view path) const {
    // Everything up to and including the first '}'; for a path with no '}' find answers npos, npos
    // + 1 wraps to 0 and the link is empty, so only exact matches can succeed.
    const std::string_view link = path.substr(0, path.find('}') + 1);
    std::lock_guard<std::mutex> hold(lock_);
    const Interface* byLink = nullptr;
    for (const Device& device : devices_) {
        for (const Interface& i : device.interfaces) {
            if (!i.enabled) {
                continue;
            }
            // An exact path match wins over a link match, and among link matches the first enabled
            // interface is kept: asking for L\topo with only L\wave enabled answers the device
            // behind L\wave.
            if (KzWinEqualNoCase(i.path, path)) {
                byLink = &i;
                break;
            }
            const std::string_view own = std::string_view(i.path).substr(0, i.path.find('}') + 1);
            if (byLink == nullptr && !link.empty() && KzWinEqualNoCase(own, link)) {
                byLink = &i;
            }
        }
    }
    if (byLink == nullptr) {
        return nullptr;
    }
    // The reference is taken while the lock is held, so a concurrent RemoveDevice cannot drop the
    // registration's reference before the caller holds its own.
    ObReferenceObject(byLink->target);
    return byLink->target;
}

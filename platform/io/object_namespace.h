// The object namespace: names of device objects (\Device\...) and symbolic
// links (\DosDevices\... which is the same directory as \??\...). The
// simulated machine owns one and makes it active; the Io calls use the
// active one. Names compare case-insensitively.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/device_object.h"

class KzObjectNamespace {
  public:
    // Device names.
    NTSTATUS InsertDevice(std::u16string_view name, PDEVICE_OBJECT device);
    void RemoveDevice(PDEVICE_OBJECT device);
    // Symbolic links.
    NTSTATUS InsertLink(std::u16string_view link, std::u16string_view target);
    NTSTATUS RemoveLink(std::u16string_view link);
    // Resolves links (at most 8 deep) to a device; null when nothing is there.
    // The device is referenced for the caller.
    PDEVICE_OBJECT ReferenceDevice(std::u16string_view name);
    // Every name in the namespace, for the runner's listing.
    std::vector<std::u16string> Names() const;

  private:
    static std::u16string Key(std::u16string_view name);
    struct Entry {
        std::u16string name;              // as it was created (the key is upper-cased)
        PDEVICE_OBJECT device = nullptr;  // a device name
        std::u16string target;            // or a link to this name
    };
    mutable std::mutex lock_;
    std::map<std::u16string, Entry> entries_;
};

void KzNamespaceSetActive(KzObjectNamespace* ns);
KzObjectNamespace* KzNamespaceActive();

// The object namespace: names of device objects (\Device\...) and symbolic
// links (\DosDevices\... which is the same directory as \??\...), and the
// named objects of user programs (events, semaphores, mutexes). The
// simulated machine owns one and makes it active; the Io and Win32 calls use
// the active one. Device and link names compare case-insensitively; object
// names with their case, as Win32 creates them.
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
    // Named objects, by their full path (\BaseNamedObjects\... for the global
    // namespace, \Sessions\<n>\BaseNamedObjects\... per session). The
    // namespace does not keep an object alive: the object removes its name
    // when its last reference goes. InsertOrReferenceObject names `object`,
    // or, when a live object already has the name, answers that one
    // referenced in *existing with STATUS_OBJECT_NAME_EXISTS.
    NTSTATUS InsertOrReferenceObject(const std::u16string& path, KzKernelObject* object,
                                     KzKernelObject** existing);
    // The live object of that name, referenced; null when there is none.
    KzKernelObject* ReferenceObject(const std::u16string& path);
    // Removes the name when it still names `object`.
    void RemoveObject(const std::u16string& path, KzKernelObject* object);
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
    std::map<std::u16string, KzKernelObject*> objects_;  // not referenced
};

void KzNamespaceSetActive(KzObjectNamespace* ns);
KzObjectNamespace* KzNamespaceActive();

// The object namespace of named devices and symbolic links.
#include "platform/io/object_namespace.h"

#include <atomic>

#include "platform/io/unicode_string.h"

namespace {

std::atomic<KzObjectNamespace*> g_active{nullptr};

}  // namespace

// Not owned here: the caller keeps the namespace alive while it is active. Being atomic, it can be
// set and read from any thread without the namespace's lock.
void KzNamespaceSetActive(KzObjectNamespace* ns) {
    g_active.store(ns);
}
KzObjectNamespace* KzNamespaceActive() {
    return g_active.load();
}

std::u16string KzObjectNamespace::Key(std::u16string_view name) {
    // \DosDevices\ is the kernel's alias of the \??\ directory.
    // Rewritten in place: every open and link of a driver's start and removal looks names up
    // here, and each temporary was an allocation.
    std::u16string upper = KzUpcase(name);
    constexpr std::u16string_view dos = u"\\DOSDEVICES\\";
    if (upper.starts_with(dos)) {
        upper.replace(0, dos.size(), u"\\??\\");
    }
    return upper;
}

NTSTATUS KzObjectNamespace::InsertDevice(std::u16string_view name, PDEVICE_OBJECT device) {
    // Only absolute names are accepted. The check runs before the lock is taken.
    if (name.empty() || name.front() != u'\\') {
        return STATUS_OBJECT_NAME_INVALID;
    }
    std::lock_guard<std::mutex> hold(lock_);
    const std::u16string key = Key(name);
    // Devices and links share entries_, so a device name and a link with the same key collide.
    if (entries_.count(key) != 0) {
        return STATUS_OBJECT_NAME_COLLISION;
    }
    // The name is kept as given, for Names(); the upper-cased key serves only for lookup.
    entries_[key] = Entry{std::u16string(name), device, {}};
    return STATUS_SUCCESS;
}

void KzObjectNamespace::RemoveDevice(PDEVICE_OBJECT device) {
    std::lock_guard<std::mutex> hold(lock_);
    // Every entry that names the device is erased, not just the first. Links that pointed at those
    // names stay, and ReferenceDevice answers null for them from then on.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.device == device) {
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

NTSTATUS KzObjectNamespace::InsertLink(std::u16string_view link, std::u16string_view target) {
    if (link.empty() || link.front() != u'\\' || target.empty()) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    std::lock_guard<std::mutex> hold(lock_);
    const std::u16string key = Key(link);
    if (entries_.count(key) != 0) {
        return STATUS_OBJECT_NAME_COLLISION;
    }
    entries_[key] = Entry{std::u16string(link), nullptr, std::u16string(target)};
    return STATUS_SUCCESS;
}

NTSTATUS KzObjectNamespace::RemoveLink(std::u16string_view link) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = entries_.find(Key(link));
    // A device entry found under this key counts as not found, so RemoveLink never drops a device
    // name.
    if (it == entries_.end() || it->second.device != nullptr) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    entries_.erase(it);
    return STATUS_SUCCESS;
}

PDEVICE_OBJECT KzObjectNamespace::ReferenceDevice(std::u16string_view name) {
    std::lock_guard<std::mutex> hold(lock_);
    std::u16string key = Key(name);
    // Each round follows one link. A cycle such as A -> B -> A ends in null after 8 lookups
    // instead of spinning.
    for (int depth = 0; depth < 8; ++depth) {
        auto it = entries_.find(key);
        if (it == entries_.end()) {
            return nullptr;
        }
        if (it->second.device != nullptr) {
            // The reference is taken while the lock is held, so RemoveDevice cannot erase the
            // entry between the find and the reference.
            ObReferenceObject(it->second.device);
            return it->second.device;
        }
        key = Key(it->second.target);
    }
    return nullptr;  // a loop of links
}

NTSTATUS KzObjectNamespace::InsertOrReferenceObject(const std::u16string& path,
                                                    KzKernelObject* object,
                                                    KzKernelObject** existing) {
    std::lock_guard<std::mutex> hold(lock_);
    *existing = nullptr;
    auto it = objects_.find(path);
    // KzObReferenceIfAlive fails for an object whose last reference is gone. Control then falls
    // through and the name is overwritten.
    if (it != objects_.end() && KzObReferenceIfAlive(it->second)) {
        *existing = it->second;
        return STATUS_OBJECT_NAME_EXISTS;
    }
    // A name whose object is being destroyed is free for a new one; the old
    // object's removal then leaves the new name alone.
    objects_[path] = object;
    return STATUS_SUCCESS;
}

KzKernelObject* KzObjectNamespace::ReferenceObject(const std::u16string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = objects_.find(path);
    return it != objects_.end() && KzObReferenceIfAlive(it->second) ? it->second : nullptr;
}

void KzObjectNamespace::RemoveObject(const std::u16string& path, KzKernelObject* object) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = objects_.find(path);
    // Comparing the pointer keeps a dying object from erasing a name that InsertOrReferenceObject
    // has already handed to a new object.
    if (it != objects_.end() && it->second == object) {
        objects_.erase(it);
    }
}

std::vector<std::u16string> KzObjectNamespace::Names() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::u16string> names;
    for (const auto& [key, entry] : entries_) {
        // Device names are listed bare; links are listed as "name -> target".
        names.push_back(entry.device ? entry.name : entry.name + u" -> " + entry.target);
    }
    for (const auto& [path, object] : objects_) {
        names.push_back(path);
    }
    return names;
}

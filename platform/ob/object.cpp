// Reference counts and the kernel handle table.
#include "platform/ob/object.h"

#include <map>
#include <mutex>

#include "platform/io/process.h"
#include "platform/kernel/spare_nodes.h"
#include "platform/kernel/verifier.h"

namespace {

// One open kernel handle: the object it holds a reference to, taken in KzObCreateHandle and
// dropped in ZwClose, and the access it was opened with, which CheckAndReference compares against
// a caller's desired access.
struct HandleEntry {
    KzKernelObject* object;
    ACCESS_MASK access;
};

using HandleMap = std::map<ULONG_PTR, HandleEntry>;

// Every kernel handle lives in this one map keyed by handle value, and every function that reads
// or changes the entries, next, lastFound or lastEntry does so while holding lock.
struct HandleTable {
    std::mutex lock;
    HandleMap entries;
    KzSpareNodes<HandleMap> spareEntries{256};  // closed handles' entries
    ULONG_PTR next = 4;                         // kernel handles are multiples of 4, never 0
    // The handle a reference found last, and its entry: a driver reads and writes a key's values
    // through one handle many times in a row, and each search of the map compared a handful of
    // handles. Emptied (0, never a handle) when that handle is closed.
    ULONG_PTR lastFound = 0;
    // Meaningful only while lastFound is not 0. A std::map iterator stays valid while other keys
    // are inserted or erased, so only closing lastFound's own handle has to empty the cache, which
    // ZwClose does before erasing.
    HandleMap::iterator lastEntry;
};

HandleTable& Table() {
    static HandleTable table;
    return table;
}

// Objects whose body is not the object itself, by body.
struct BodyTable {
    std::mutex lock;
    std::map<PVOID, KzKernelObject*> objects;
};

// Never deleted, so a KzKernelObject destroyed from another static object's destructor still finds
// a live table to erase its body from.
BodyTable& Bodies() {
    static BodyTable* bodies = new BodyTable;  // outlives every static object
    return *bodies;
}

// A registered body maps back to its owner. Any other pointer is taken to be the object itself,
// which holds because every reachable object has KzKernelObject as its first and only base.
KzKernelObject* ObjectOfBody(PVOID body) {
    BodyTable& bodies = Bodies();
    std::lock_guard<std::mutex> hold(bodies.lock);
    auto it = bodies.objects.find(body);
    return it != bodies.objects.end() ? it->second : static_cast<KzKernelObject*>(body);
}

// The type is checked first, then the access, and a reference is added only when both pass, so a
// failed check leaves the count unchanged. For example, granted 0x1 and desired 0x3 give 0x1 & 0x3
// = 0x1, which is not 0x3, so the answer is STATUS_ACCESS_DENIED.
NTSTATUS CheckAndReference(KzKernelObject* found, ACCESS_MASK granted, ACCESS_MASK desired,
                           POBJECT_TYPE objectType, bool checkAccess, PVOID* object) {
    if (objectType != nullptr && found->ObjectType() != objectType) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    if (checkAccess && (granted & desired) != desired) {
        return STATUS_ACCESS_DENIED;
    }
    KzObReference(found);
    *object = found->Body();
    return STATUS_SUCCESS;
}

NTSTATUS ReferenceKernelHandle(HANDLE handle, ACCESS_MASK desired, POBJECT_TYPE objectType,
                               bool checkAccess, PVOID* object) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    // Value 0 never uses the cache, since 0 is how an empty cache is marked and is never issued as
    // a handle.
    const auto it =
        value == table.lastFound && value != 0 ? table.lastEntry : table.entries.find(value);
    // A null object answers STATUS_INVALID_HANDLE even for an open handle, and leaves the cache as
    // it was.
    if (it == table.entries.end() || object == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    // The cache is updated before the type and access checks, so a handle that fails them still
    // becomes the cached one.
    table.lastFound = value;
    table.lastEntry = it;
    return CheckAndReference(it->second.object, it->second.access, desired, objectType, checkAccess,
                             object);
}

}  // namespace

// Drops the body's entry so that ObjectOfBody cannot hand out this destroyed object for the
// address later.
KzKernelObject::~KzKernelObject() {
    if (body_ != nullptr) {
        BodyTable& bodies = Bodies();
        std::lock_guard<std::mutex> hold(bodies.lock);
        bodies.objects.erase(body_);
    }
}

void KzKernelObject::SetBody(PVOID body) {
    BodyTable& bodies = Bodies();
    std::lock_guard<std::mutex> hold(bodies.lock);
    body_ = body;
    bodies.objects[body] = this;
}

// fetch_add answers the count before the increment. At 0 or below the object has already reached
// zero and DestroyObject has run or is running, so this is a bug check rather than a revival.
void KzObReference(KzKernelObject* object) {
    if (object->refs_.fetch_add(1) <= 0) {
        KzBugCheck(INVALID_KERNEL_HANDLE, "reference taken on a deleted %s object",
                   object->ObjectType() ? object->ObjectType()->Name : "untyped");
    }
}

bool KzObReferenceIfAlive(KzKernelObject* object) {
    LONG refs = object->refs_.load();
    while (refs > 0) {
        // On failure, compare_exchange_weak reloads refs, including on a spurious failure, so the
        // loop retries with the current count and gives up once it reads 0.
        if (object->refs_.compare_exchange_weak(refs, refs + 1)) {
            return true;
        }
    }
    return false;
}

bool KzObDereference(KzKernelObject* object) {
    // This is the count after the drop: 1 becomes 0 and destroys the object, while 0 becomes -1
    // and is a bug check.
    const LONG left = object->refs_.fetch_sub(1) - 1;
    if (left < 0) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "ObDereferenceObject on a %s object without a reference",
                   object->ObjectType() ? object->ObjectType()->Name : "untyped");
    }
    if (left == 0) {
        object->DestroyObject();
        return true;
    }
    return false;
}

HANDLE KzObCreateHandle(KzKernelObject* object, ACCESS_MASK grantedAccess) {
    HandleTable& table = Table();
    KzObReference(object);
    std::lock_guard<std::mutex> hold(table.lock);
    // next only grows, so handle values are never reused: the first handle is 4, then 8, then 12.
    const ULONG_PTR value = table.next;
    table.next += 4;
    table.spareEntries.Put(table.entries, value, HandleEntry{object, grantedAccess});
    return reinterpret_cast<HANDLE>(value);
}

// The pointer is good only while the caller keeps the handle open or holds a reference of its own.
KzKernelObject* KzObLookupHandle(HANDLE handle, ACCESS_MASK* grantedAccess) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    auto it = table.entries.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == table.entries.end()) {
        return nullptr;
    }
    if (grantedAccess) {
        *grantedAccess = it->second.access;
    }
    return it->second.object;
}

std::size_t KzObOpenHandleCount() {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    return table.entries.size();
}

NTSTATUS ZwClose(HANDLE handle) {
    HandleTable& table = Table();
    KzKernelObject* object = nullptr;
    {
        std::lock_guard<std::mutex> hold(table.lock);
        auto it = table.entries.find(reinterpret_cast<ULONG_PTR>(handle));
        if (it == table.entries.end()) {
            return STATUS_INVALID_HANDLE;
        }
        // The object is read before the entry is erased, since `it` is no longer valid afterwards.
        object = it->second.object;
        if (table.lastFound == it->first) {
            table.lastFound = 0;
        }
        table.spareEntries.Erase(table.entries, it);
    }
    KzObDereference(object);  // outside the table lock: destruction may close handles
    return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess,
                                   POBJECT_TYPE objectType, KPROCESSOR_MODE accessMode,
                                   PVOID* object, PVOID handleInformation) {
    (void)handleInformation;
    KzProcess* process = KzGetCurrentProcess();
    // ReferenceHandle gives the object with a reference of its own, and CheckAndReference adds the
    // caller's reference on success. Dropping the lookup's reference afterwards leaves one net
    // reference on success and none on failure.
    if (accessMode == UserMode && process != nullptr) {
        if (object == nullptr) {
            return STATUS_INVALID_HANDLE;
        }
        ACCESS_MASK granted = 0;
        KzKernelObject* found = process->ReferenceHandle(handle, &granted);
        if (found == nullptr) {
            return STATUS_INVALID_HANDLE;
        }
        const NTSTATUS status =
            CheckAndReference(found, granted, desiredAccess, objectType, true, object);
        KzObDereference(found);  // the lookup's own reference
        return status;
    }
    // Kernel-mode callers are trusted with any access, as on Windows.
    return ReferenceKernelHandle(handle, desiredAccess, objectType, accessMode != KernelMode,
                                 object);
}

NTSTATUS KzObReferenceKernelHandle(HANDLE handle, ACCESS_MASK desiredAccess,
                                   POBJECT_TYPE objectType, PVOID* object) {
    return ReferenceKernelHandle(handle, desiredAccess, objectType, true, object);
}

// This accepts either the object or its registered body.
void ObReferenceObject(PVOID object) {
    KzObReference(ObjectOfBody(object));
}

void ObDereferenceObject(PVOID object) {
    KzObDereference(ObjectOfBody(object));
}

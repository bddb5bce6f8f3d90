// The object manager of the kernel stand-in: reference-counted objects, the
// kernel handle table, ZwClose and the Ob reference calls.
//
// Every object that a handle or ObDereferenceObject can reach (threads, file
// objects, device objects, registry keys) derives from KzKernelObject as its first
// and only base, so that the PVOID a caller holds is the KzKernelObject itself.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

// One object type: a name for messages and type checks by identity.
typedef struct _OBJECT_TYPE {
    const char* Name;
} OBJECT_TYPE, *POBJECT_TYPE;

class KzKernelObject {
  public:
    explicit KzKernelObject(POBJECT_TYPE type) : type_(type) {}
    KzKernelObject(const KzKernelObject&) = delete;
    KzKernelObject& operator=(const KzKernelObject&) = delete;
    virtual ~KzKernelObject();

    POBJECT_TYPE ObjectType() const { return type_; }
    LONG ObjectReferenceCount() const { return refs_.load(); }

    // Called when the last reference is gone; the default deletes the object.
    // Objects placed in pool override it to free their storage.
    virtual void DestroyObject() { delete this; }

    // The pointer ObReferenceObjectByHandle hands out: the object itself
    // unless the object named its body (an event object's KEVENT), as the
    // kernel's object body follows its header.
    PVOID Body() { return body_ != nullptr ? body_ : this; }

  protected:
    // Names the body once, in the derived constructor. ObDereferenceObject
    // and ObReferenceObject accept the body in place of the object.
    void SetBody(PVOID body);

  private:
    friend void KzObReference(KzKernelObject*);
    friend bool KzObReferenceIfAlive(KzKernelObject*);
    friend bool KzObDereference(KzKernelObject*);
    POBJECT_TYPE type_;
    PVOID body_ = nullptr;
    std::atomic<LONG> refs_{1};  // the creator's reference
};

void KzObReference(KzKernelObject* object);
// Adds a reference unless the last one is already gone (the object is being
// destroyed): for a lookup in a table that does not keep its objects alive.
bool KzObReferenceIfAlive(KzKernelObject* object);
// Drops one reference; destroys the object and answers true at zero.
// Dropping a reference that is not there is a bug check.
bool KzObDereference(KzKernelObject* object);

// Opens a kernel handle to the object (adds a reference). Answers nullptr
// when the handle table is full.
HANDLE KzObCreateHandle(KzKernelObject* object, ACCESS_MASK grantedAccess);
// The object behind a handle without adding a reference, or nullptr.
KzKernelObject* KzObLookupHandle(HANDLE handle, ACCESS_MASK* grantedAccess = nullptr);
// Number of handles currently open (tests check that a driver closed its own).
std::size_t KzObOpenHandleCount();

// ZwClose: closes the handle and drops its reference; STATUS_INVALID_HANDLE
// for a handle that is not open.
NTSTATUS ZwClose(HANDLE handle);

// ObReferenceObjectByHandle: objectType nullptr accepts any type; a type
// mismatch answers STATUS_OBJECT_TYPE_MISMATCH, a bad handle
// STATUS_INVALID_HANDLE, access not granted STATUS_ACCESS_DENIED. With
// UserMode from a thread of a user process the handle is one of that
// process's table (platform/io/process.h) and the access is checked; else it
// is a kernel handle and KernelMode callers get any access. *object is the
// object's body.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess,
                                   POBJECT_TYPE objectType, KPROCESSOR_MODE accessMode,
                                   PVOID* object, PVOID handleInformation);
// A kernel handle with its access checked whatever the mode (the Zw calls
// check what a handle was opened for).
NTSTATUS KzObReferenceKernelHandle(HANDLE handle, ACCESS_MASK desiredAccess,
                                   POBJECT_TYPE objectType, PVOID* object);
void ObReferenceObject(PVOID object);
void ObDereferenceObject(PVOID object);
#define ObfReferenceObject ObReferenceObject
#define ObfDereferenceObject ObDereferenceObject

/*
 * Keeps the server's two process-wide counts and the reference counting of its objects. Every
 * CBaseObject, factories included, adds one to the live count while it exists, and LockServer
 * moves the lock count; KzAsioCanUnloadNow reads both. A CUnknown answers through its
 * non-delegating face, and GetOwner is the outer object when aggregated or that face otherwise.
 * CClassFactory::CreateInstance makes an object through its template and hands it out through
 * NonDelegatingQueryInterface.
 */
#include "asio/com/kz_com_objects.h"

#include <cstring>
#include <new>

namespace {
std::atomic<long> gLiveObjects{0};
// Plain in the design (one host thread uses a factory); atomic costs nothing.
std::atomic<long> gServerLocks{0};
}  // namespace

bool KzEqualGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

CBaseObject::CBaseObject() {
    ++gLiveObjects;
}
CBaseObject::~CBaseObject() {
    --gLiveObjects;
}
long CBaseObject::LiveObjects() {
    return gLiveObjects.load();
}

// Without an outer object the owner is the object's own face, so calls through GetOwner reach its
// own count.
CUnknown::CUnknown(const char* name, IUnknown* outer)
    : name_(name), face_(this), owner_(outer != nullptr ? outer : &face_) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (KzEqualGuid(iid, IID_IUnknown)) {
        *object = NonDelegatingFace();
        NonDelegatingAddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
    const long count = ++references_;
    return static_cast<ULONG>(count > 1 ? count : 1);
}

ULONG CUnknown::NonDelegatingRelease() {
    const long count = --references_;
    if (count == 0) {
        // Calls made while the object is destroyed cannot free it twice.
        references_ = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count > 1 ? count : 1);
}

long CClassFactory::ServerLocks() {
    return gServerLocks.load();
}

HRESULT CClassFactory::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (KzEqualGuid(iid, IID_IUnknown) || KzEqualGuid(iid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() {
    return static_cast<ULONG>(++references_);
}

ULONG CClassFactory::Release() {
    if (--references_ == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(references_);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // An aggregated object may only be asked for IUnknown, which gives the outer object the
    // non-delegating face.
    if (outer != nullptr && !KzEqualGuid(iid, IID_IUnknown)) {
        return E_NOINTERFACE;
    }
    HRESULT result = S_OK;
    CUnknown* made = template_->create(outer, &result);
    if (made == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The create routine made an object but reported a failure, so it is deleted before any caller
    // holds it.
    if (FAILED(result)) {
        delete made;
        return result;
    }
    // The new object starts at 0 references: this AddRef holds it (1), a successful query adds the
    // caller's reference (2), and the Release drops back to 1. If the query fails, the count
    // returns to 0 and the Release deletes the object.
    made->NonDelegatingAddRef();
    const HRESULT answer = made->NonDelegatingQueryInterface(iid, object);
    made->NonDelegatingRelease();
    return answer;
}

HRESULT CClassFactory::LockServer(BOOL lock) {
    if (lock) {
        ++gServerLocks;
    } else {
        --gServerLocks;
    }
    return S_OK;
}

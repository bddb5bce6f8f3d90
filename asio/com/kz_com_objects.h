// The COM plumbing of the in-process server: a process-wide count of live
// objects (CBaseObject), an object with a reference count and an outer
// unknown (CUnknown), and the class factory that makes the server's objects.
#pragma once

#include <atomic>

#include "platform/com/com.h"

class CBaseObject {
  public:
    CBaseObject();
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    static long LiveObjects();
};

class CUnknown : public CBaseObject {
  public:
    // `outer` is the aggregating object, or null for an object on its own.
    CUnknown(const char* name, IUnknown* outer);

    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object);
    virtual ULONG NonDelegatingAddRef();
    virtual ULONG NonDelegatingRelease();

    // The unknown that the object's interfaces forward to.
    IUnknown* GetOwner() const { return owner_; }
    const char* Name() const { return name_; }

  protected:
    // The non-delegating face as an IUnknown: what IID_IUnknown hands out.
    IUnknown* NonDelegatingFace() { return &face_; }

  private:
    struct Face final : IUnknown {
        explicit Face(CUnknown* o) : owner(o) {}
        HRESULT QueryInterface(REFIID iid, void** object) override {
            return owner->NonDelegatingQueryInterface(iid, object);
        }
        ULONG AddRef() override { return owner->NonDelegatingAddRef(); }
        ULONG Release() override { return owner->NonDelegatingRelease(); }
        CUnknown* owner;
    };

    const char* name_;
    Face face_;
    IUnknown* owner_;
    std::atomic<long> references_{0};
};

// One class of the server: its name, its class id and how an object is made.
// The create function answers null when memory runs out, or sets a failure
// code in *result.
using KzCreateInstanceRoutine = CUnknown* (*)(IUnknown* outer, HRESULT* result);
struct CFactoryTemplate {
    const char* name;
    const CLSID* clsid;
    KzCreateInstanceRoutine create;
};

class CClassFactory final : public IClassFactory, public CBaseObject {
  public:
    explicit CClassFactory(const CFactoryTemplate* entry) : template_(entry) {}

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

    static long ServerLocks();

  private:
    const CFactoryTemplate* template_;
    long references_ = 0;
};

bool KzEqualGuid(const GUID& a, const GUID& b);

// A small in-process server for COM's tests: one class, whose objects answer
// IUnknown and IKzComProbe, a class factory, and the two exports COM calls.
// It may be unloaded when no object lives and no lock is held.
#include <atomic>
#include <new>

#include "platform/com/tests/support/com_probe_ids.h"

namespace {

std::atomic<ULONG> g_objects{0};
std::atomic<LONG> g_locks{0};

// IUnknown for an object of one interface: its references, and the
// interface and IUnknown answered to QueryInterface.
template <typename Interface, const IID& kIid>
class Counted : public Interface {
  public:
    virtual ~Counted() = default;
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == kIid) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

  private:
    std::atomic<ULONG> references_{0};
};

class Probe final : public Counted<IKzComProbe, IID_IKzComProbe> {
  public:
    Probe() { ++g_objects; }
    ~Probe() override { --g_objects; }
    ULONG LiveObjects() override { return g_objects.load(); }
};

class Factory final : public Counted<IClassFactory, IID_IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        auto* probe = new (std::nothrow) Probe;
        if (probe == nullptr) {
            return E_OUTOFMEMORY;
        }
        probe->AddRef();
        const HRESULT result = probe->QueryInterface(iid, object);
        probe->Release();  // the query's reference, if any, keeps it
        return result;
    }
    HRESULT LockServer(BOOL lock) override {
        g_locks += lock ? 1 : -1;
        return S_OK;
    }
};

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    if (!(clsid == CLSID_KzComProbe)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    auto* factory = new (std::nothrow) Factory;
    if (factory == nullptr) {
        return E_OUTOFMEMORY;
    }
    factory->AddRef();
    *object = static_cast<IClassFactory*>(factory);
    return S_OK;
}

extern "C" HRESULT DllCanUnloadNow() {
    return g_objects.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}

// Simulated processes, the calling thread's process, and the version answers.
#include "platform/io/process.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/io/irp.h"
#include "platform/io/mdl.h"
#include "platform/kernel/fiber_local.h"
#include "platform/ob/object.h"

namespace {

// Each fiber keeps its own current process; null stands for the system process.
KzFiberLocal<KzProcess*> g_currentProcess;
KzProcess*& CurrentProcess() {
    return *g_currentProcess;
}
// fetch_add answers the value before the add, so processes get ids 8, 12, 16, and so on.
std::atomic<ULONG> g_nextProcessId{8};  // 4 is the system process on Windows
std::atomic<bool> g_windows6OrLater{true};

// A list of routines that processes call at their exit.
template <typename Routine>
struct RoutineList {
    std::mutex lock;
    std::vector<Routine> routines;
    // The copy is taken under the lock so the routines run without it. A routine can then register
    // or remove routines without blocking on this mutex.
    std::vector<Routine> Copy() {
        std::lock_guard<std::mutex> hold(lock);
        return routines;
    }
};

// Each list outlives every static object.
RoutineList<PCREATE_PROCESS_NOTIFY_ROUTINE>& Notify() {
    static auto* notify = new RoutineList<PCREATE_PROCESS_NOTIFY_ROUTINE>;
    return *notify;
}

RoutineList<KzProcessRundownRoutine>& Rundown() {
    static auto* rundown = new RoutineList<KzProcessRundownRoutine>;
    return *rundown;
}

}  // namespace

KzProcess::KzProcess(std::u16string name, unsigned wordSize)
    : name_(std::move(name)),
      imagePath_(u"C:\\Programs\\" + name_),
      wordSize_(wordSize),
      id_(g_nextProcessId.fetch_add(4)) {}

KzProcess::~KzProcess() {
    // The order of the steps matters. The rundown routines and the notifications run with this
    // process made current while its handles are still open and its views still mapped. Handles
    // are closed next, and KzMmRundownProcess comes last and records any views still left as
    // leaks.
    const std::vector<KzProcessRundownRoutine> rundown = Rundown().Copy();
    if (!rundown.empty()) {
        KzProcessScope scope(this);
        for (KzProcessRundownRoutine routine : rundown) {
            routine(this);
        }
    }
    const std::vector<PCREATE_PROCESS_NOTIFY_ROUTINE> routines = Notify().Copy();
    if (!routines.empty()) {
        KzProcessScope scope(this);
        for (PCREATE_PROCESS_NOTIFY_ROUTINE routine : routines) {
            routine(nullptr, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(id_)), FALSE);
        }
    }
    // The table is swapped out under the lock and dereferenced after it is released, because
    // dropping the last reference may destroy an object whose teardown calls back into this table.
    std::map<ULONG_PTR, HandleEntry> left;
    {
        std::lock_guard<std::mutex> hold(lock_);
        left.swap(handles_);
    }
    for (auto& [value, entry] : left) {
        KzObDereference(entry.object);
    }
    KzMmRundownProcess(this);
}

HANDLE KzProcess::OpenHandle(KzKernelObject* object, ACCESS_MASK grantedAccess) {
    if (object == nullptr) {
        return nullptr;
    }
    // The reference belongs to the new entry until CloseHandle or the destructor drops it.
    // nextHandle_ only grows (4, 8, 12, ...), so a closed value is never handed out again.
    KzObReference(object);
    std::lock_guard<std::mutex> hold(lock_);
    const ULONG_PTR value = nextHandle_;
    nextHandle_ += 4;
    handles_[value] = HandleEntry{object, grantedAccess};
    return reinterpret_cast<HANDLE>(value);
}

KzKernelObject* KzProcess::ReferenceHandle(HANDLE handle, ACCESS_MASK* grantedAccess) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = handles_.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == handles_.end()) {
        return nullptr;
    }
    if (grantedAccess != nullptr) {
        *grantedAccess = it->second.access;
    }
    // The reference is added while the lock is held, so a concurrent CloseHandle cannot drop the
    // last reference between the find and the reference.
    KzObReference(it->second.object);
    return it->second.object;
}

bool KzProcess::CloseHandle(HANDLE handle) {
    KzKernelObject* object = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = handles_.find(reinterpret_cast<ULONG_PTR>(handle));
        if (it == handles_.end()) {
            return false;
        }
        object = it->second.object;
        handles_.erase(it);
    }
    KzObDereference(object);  // outside the lock: destruction may close further handles
    return true;
}

std::size_t KzProcess::OpenHandleCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return handles_.size();
}

std::vector<std::string> KzProcess::DescribeOpenHandles() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> lines;
    for (const auto& [value, entry] : handles_) {
        char line[96];
        // An object without a type is shown as "untyped".
        const POBJECT_TYPE type = entry.object->ObjectType();
        std::snprintf(line, sizeof line, "handle 0x%llx (%s)",
                      static_cast<unsigned long long>(value), type ? type->Name : "untyped");
        lines.emplace_back(line);
    }
    return lines;
}

void KzProcessAddRundownRoutine(KzProcessRundownRoutine routine) {
    std::lock_guard<std::mutex> hold(Rundown().lock);
    Rundown().routines.push_back(routine);
}

KzProcess* KzGetCurrentProcess() {
    return CurrentProcess();
}

BOOLEAN KzCallerIsAdministrator() {
    // A system thread, with no current process, counts as an administrator.
    return CurrentProcess() == nullptr || CurrentProcess()->IsAdministrator() ? TRUE : FALSE;
}

PEPROCESS PsGetCurrentProcess() {
    return CurrentProcess();
}

HANDLE PsGetProcessId(PEPROCESS process) {
    // A null process answers 4, the id of the system process, which is why the counter starts at
    // 8.
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(process != nullptr ? process->Id() : 4));
}

VOID KeStackAttachProcess(PEPROCESS process, PRKAPC_STATE state) {
    // The only record of the previous process is the caller's state, so nested attaches must
    // detach in reverse order.
    state->previous = CurrentProcess();
    CurrentProcess() = process;
}

VOID KeUnstackDetachProcess(PRKAPC_STATE state) {
    CurrentProcess() = state->previous;
}

NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE routine, BOOLEAN remove) {
    std::lock_guard<std::mutex> hold(Notify().lock);
    auto& routines = Notify().routines;
    auto it = std::find(routines.begin(), routines.end(), routine);
    // When removing, the routine must be registered. When adding, a null routine or one already
    // present is refused.
    if (remove) {
        if (it == routines.end()) {
            return STATUS_INVALID_PARAMETER;
        }
        routines.erase(it);
        return STATUS_SUCCESS;
    }
    if (routine == nullptr || it != routines.end()) {
        return STATUS_INVALID_PARAMETER;
    }
    routines.push_back(routine);
    return STATUS_SUCCESS;
}

KzProcessScope::KzProcessScope(KzProcess* process) : previous_(CurrentProcess()) {
    CurrentProcess() = process;
}

KzProcessScope::~KzProcessScope() {
    CurrentProcess() = previous_;
}

BOOLEAN IoIs32bitProcess(PIRP irp) {
    // The IRP's requestor takes precedence over the calling thread's process.
    const KzProcess* process = irp != nullptr ? irp->RequestorProcess : CurrentProcess();
    return process != nullptr && process->WordSize() == 32;
}

void KzSetWindowsVersion6OrLater(bool sixOrLater) {
    g_windows6OrLater.store(sixOrLater);
}
bool KzWindowsVersion6OrLater() {
    return g_windows6OrLater.load();
}

BOOLEAN IoIsWdmVersionAvailable(UCHAR majorVersion, UCHAR minorVersion) {
    // Windows 6 (Vista) reports WDM 6.0; the last earlier systems WDM 1.30 (0x30).
    const bool sixOrLater = KzWindowsVersion6OrLater();  // read once: both numbers of one version
    const UCHAR major = sixOrLater ? 6 : 1;
    const UCHAR minor = sixOrLater ? 0 : 0x30;
    // When sixOrLater holds, (6,0) and (1,0x30) answer true and (6,1) answers false. On an earlier
    // version, (1,0x30) answers true and (6,0) answers false because 6 > 1.
    return majorVersion < major || (majorVersion == major && minorVersion <= minor);
}

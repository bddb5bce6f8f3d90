// Simulated processes as far as the kernel sees them: a word size (32 or 64)
// for IoIs32bitProcess, an id, and the process's own handle table. Each thread
// has a current process (null: the system process), set by the simulated
// machine while user-mode code runs and calls into the driver.
//
// User-mode handles are entries of the process's table, separate from the
// kernel's: multiples of 4 counting from 4, so a 32-bit program sees them
// below 4 GiB. Each holds a reference on its object until it is closed.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

struct _IRP;
class KzKernelObject;

class KzProcess {
  public:
    KzProcess(std::u16string name, unsigned wordSize);
    // The exit: tells the registered notification routines, closes the
    // handles still open (dropping their references) and tears down the user
    // mappings left (platform/io/mdl.h).
    ~KzProcess();
    KzProcess(const KzProcess&) = delete;
    KzProcess& operator=(const KzProcess&) = delete;

    const std::u16string& Name() const { return name_; }
    // The program's image file as the process sees it: "C:\Programs\" and
    // the name unless set (a program started by path gets its path). Set it
    // before the process runs.
    const std::u16string& ImagePath() const { return imagePath_; }
    void SetImagePath(std::u16string path) { imagePath_ = std::move(path); }
    unsigned WordSize() const { return wordSize_; }
    ULONG Id() const { return id_; }
    // Whether the process runs with an administrator's token (off by default).
    bool IsAdministrator() const { return administrator_; }
    void SetAdministrator(bool on) { administrator_ = on; }
    // The session the process runs in (1 unless set before its programs
    // run): where its named objects without the "Global\" prefix live.
    ULONG SessionId() const { return sessionId_; }
    void SetSessionId(ULONG session) { sessionId_ = session; }

    // The handle table. OpenHandle adds a reference to the object; null when
    // the object is null. ReferenceHandle answers the object with a reference
    // added for the caller (null for a handle that is not open).
    HANDLE OpenHandle(KzKernelObject* object, ACCESS_MASK grantedAccess);
    KzKernelObject* ReferenceHandle(HANDLE handle, ACCESS_MASK* grantedAccess = nullptr);
    // Closes the handle and drops its reference; false for a handle not open.
    bool CloseHandle(HANDLE handle);
    std::size_t OpenHandleCount() const;
    // One line per open handle: its value and its object's type name.
    std::vector<std::string> DescribeOpenHandles() const;

  private:
    struct HandleEntry {
        KzKernelObject* object;
        ACCESS_MASK access;
    };
    std::u16string name_;
    std::u16string imagePath_;
    unsigned wordSize_;
    ULONG id_;
    bool administrator_ = false;
    ULONG sessionId_ = 1;
    mutable std::mutex lock_;
    std::map<ULONG_PTR, HandleEntry> handles_;
    ULONG_PTR nextHandle_ = 4;
};

// The calling thread's process, or null for system threads.
KzProcess* KzGetCurrentProcess();

// User-mode rundown: routines of the user-mode half (the module loader's
// DLL_PROCESS_DETACH, COM's state) that run first when a process exits, in
// its context, before the process notifications and before its handles are
// closed. Each routine is added once, at start-up.
using KzProcessRundownRoutine = void (*)(KzProcess* process);
void KzProcessAddRundownRoutine(KzProcessRundownRoutine routine);

// True when the calling thread's process carries the administrator bit, or
// when the caller is a system thread (no process).
BOOLEAN KzCallerIsAdministrator();

// The kernel's names for a process.
typedef KzProcess* PEPROCESS;
PEPROCESS PsGetCurrentProcess();
HANDLE PsGetProcessId(PEPROCESS process);

// Attaching the calling thread to another process's address space (to
// unmap a view there, for example) until the matching detach.
typedef struct _KAPC_STATE {
    KzProcess* previous;
} KAPC_STATE, *PRKAPC_STATE;
VOID KeStackAttachProcess(PEPROCESS process, PRKAPC_STATE state);
VOID KeUnstackDetachProcess(PRKAPC_STATE state);

// Process notifications: a routine registered here runs when a process
// exits (create FALSE), in that process's context, before its handles are
// closed and its address space (its user mappings) torn down. Registering
// the same routine twice, or removing one not registered, answers
// STATUS_INVALID_PARAMETER.
typedef VOID (*PCREATE_PROCESS_NOTIFY_ROUTINE)(HANDLE parentId, HANDLE processId, BOOLEAN create);
NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE routine, BOOLEAN remove);

// Makes a process current for the calling thread while the scope lives.
class KzProcessScope {
  public:
    explicit KzProcessScope(KzProcess* process);
    ~KzProcessScope();
    KzProcessScope(const KzProcessScope&) = delete;
    KzProcessScope& operator=(const KzProcessScope&) = delete;

  private:
    KzProcess* previous_;
};

// True when the request (or, without an IRP, the calling thread) comes from a
// 32-bit process. Requests from system threads answer false.
BOOLEAN IoIs32bitProcess(struct _IRP* irp);

// The Windows version the machine pretends to be. Windows 6 or later reports
// WDM 6.0; earlier versions WDM 1.30.
void KzSetWindowsVersion6OrLater(bool sixOrLater);
bool KzWindowsVersion6OrLater();
// True when the running system's WDM version is at least major.minor.
BOOLEAN IoIsWdmVersionAvailable(UCHAR majorVersion, UCHAR minorVersion);

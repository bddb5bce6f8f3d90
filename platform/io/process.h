// Simulated processes as far as the kernel sees them: a word size (32 or 64)
// for IoIs32bitProcess and an id. Each thread has a current process (null:
// the system process), set by the simulated machine while user-mode code
// calls into the driver. Handle tables come with the user-mode issue.
#pragma once

#include <string>

#include "platform/kernel/nt_types.h"

struct _IRP;

class KzProcess {
  public:
    KzProcess(std::u16string name, unsigned wordSize);
    const std::u16string& Name() const { return name_; }
    unsigned WordSize() const { return wordSize_; }
    ULONG Id() const { return id_; }

  private:
    std::u16string name_;
    unsigned wordSize_;
    ULONG id_;
};

// The calling thread's process, or null for system threads.
KzProcess* KzGetCurrentProcess();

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

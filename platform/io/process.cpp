// Simulated processes, the calling thread's process, and the version answers.
#include "platform/io/process.h"

#include <atomic>

#include "platform/io/irp.h"

namespace {

thread_local KzProcess* t_currentProcess = nullptr;
std::atomic<ULONG> g_nextProcessId{8};  // 4 is the system process on Windows
std::atomic<bool> g_windows6OrLater{true};

}  // namespace

KzProcess::KzProcess(std::u16string name, unsigned wordSize)
    : name_(std::move(name)), wordSize_(wordSize), id_(g_nextProcessId.fetch_add(4)) {}

KzProcess* KzGetCurrentProcess() {
    return t_currentProcess;
}

KzProcessScope::KzProcessScope(KzProcess* process) : previous_(t_currentProcess) {
    t_currentProcess = process;
}

KzProcessScope::~KzProcessScope() {
    t_currentProcess = previous_;
}

BOOLEAN IoIs32bitProcess(PIRP irp) {
    const KzProcess* process = irp != nullptr ? irp->RequestorProcess : t_currentProcess;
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
    return majorVersion < major || (majorVersion == major && minorVersion <= minor);
}

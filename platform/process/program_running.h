// Internal to the process facility: a started program's process object (what
// its handles name) and its main thread.
#pragma once

#include <atomic>

#include "platform/kernel/event.h"
#include "platform/kernel/machine_thread.h"
#include "platform/process/program_table.h"
#include "platform/win32/user_process.h"
#include "platform/win32/user_waitable.h"

// Signalled when the program has ended; its exit code until then STILL_ACTIVE.
class KzProgramProcessObject : public KzWinWaitable {
  public:
    KzProgramProcessObject();
    PVOID DispatcherObject() override { return &ended_; }
    DWORD ExitCode() const { return exitCode_.load(); }
    void End(DWORD exitCode);

  private:
    KEVENT ended_;
    std::atomic<DWORD> exitCode_;
};

struct KzProgramTable::Running {
    KzObRef<KzProgramProcessObject> process;
    KzMachineThread mainThread;
};

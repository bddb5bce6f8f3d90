// Starting a registered program in a new simulated process: its process and
// main-thread objects, the main thread that runs the entry, and the exit.
#include "platform/process/create_process.h"

#include <cstdio>
#include <string>

#include "platform/io/unicode_string.h"
#include "platform/process/program_running.h"
#include "platform/process/program_search.h"
#include "platform/process/program_start.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/threads.h"
#include "platform/win32/user_threads.h"

namespace {

// KzWinReferenceHandle compares a handle's object type against these by address, so only objects
// made here pass as a process in GetExitCodeProcess.
OBJECT_TYPE g_processType{"Process"};
OBJECT_TYPE g_mainThreadType{"Thread"};
constexpr ACCESS_MASK kProcessAllAccess = 0x001FFFFF;
constexpr ACCESS_MASK kThreadAllAccess = 0x001FFFFF;

// The main thread's handle: signalled with the process, whose end it is.
class MainThreadObject : public KzWinWaitable {
  public:
    // The thread object takes its own reference on the process, keeping it alive. Waiting on
    // hThread waits on the process's dispatcher object.
    explicit MainThreadObject(KzProgramProcessObject* process) : KzWinWaitable(&g_mainThreadType) {
        KzObReference(process);
        process_.reset(process);
    }
    PVOID DispatcherObject() override { return process_->DispatcherObject(); }

  private:
    KzObRef<KzProgramProcessObject> process_;
};

// The name is whatever follows the last backslash: u"C:\\Tools\\app.exe" gives u"app.exe", and a
// path with no backslash is kept whole. Forward slashes are not treated as separators.
std::u16string ProcessFileNamePart(std::u16string_view path) {
    const auto slash = path.find_last_of(u'\\');
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// The main thread's body: the entry in the new process, then the exit.
void RunProgram(KzProcess* process, KzProgramProcessObject* object, DWORD threadId,
                const KzProgramEntry& entry, const std::u16string& commandLine) {
    DWORD exitCode = 0;
    {
        // The process is current for this thread only while the entry runs. The scope closes
        // before the process may be deleted.
        KzProcessScope scope(process);
        KzWinBindThreadId(threadId);
        exitCode = entry(commandLine);
        KzWinThreadEnding(threadId);
    }
    // Exit: modules detached, handles closed, process notifications, unless
    // threads the program started still run in it (they would lose their
    // process): it then stays, unreclaimed.
    if (KzWinLiveThreads(process->Id()) == 0) {
        delete process;
    } else {
        std::fprintf(stderr,
                     "process %u (%s) ended its program with threads still running; it is left "
                     "as it is\n",
                     static_cast<unsigned>(process->Id()), KzToUtf8(process->Name()).c_str());
    }
    // This comes after the teardown, so a waiter on the process handle wakes only once the modules
    // and handles are gone.
    object->End(exitCode);
}

}  // namespace

KzProgramProcessObject::KzProgramProcessObject()
    : KzWinWaitable(&g_processType), exitCode_(STILL_ACTIVE) {
    // This is a notification event: once End sets it, it stays signalled, so every later wait
    // returns at once.
    KeInitializeEvent(&ended_, NotificationEvent, FALSE);
}

void KzProgramProcessObject::End(DWORD exitCode) {
    // The code is stored before the event is set, so a woken waiter reads the final code and not
    // STILL_ACTIVE.
    exitCode_.store(exitCode);
    KeSetEvent(&ended_, IO_NO_INCREMENT, FALSE);
}

DWORD KzStartProgram(const KzProgram& program, std::u16string commandLine,
                     PROCESS_INFORMATION* information) {
    KzProgramTable* table = KzProgramTableActive();
    KzProcess* caller = KzWinCurrentProcess();
    if (table == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    auto* process = new KzProcess(ProcessFileNamePart(program.imagePath), program.wordSize);
    process->SetImagePath(program.imagePath);
    process->SetAdministrator(caller->IsAdministrator());
    const DWORD threadId = KzWinNewThreadId();

    auto running = std::make_unique<KzProgramTable::Running>();
    running->process.reset(new KzProgramProcessObject);
    KzProgramProcessObject* object = running->process.get();
    // The object starts with the creator's reference, held by running->process. This reference is
    // dropped by the thread lambda after RunProgram, and the caller's handle adds another.
    KzObReference(object);  // the main thread's own reference
    const HANDLE processHandle = caller->OpenHandle(object, kProcessAllAccess);
    auto* thread = new MainThreadObject(object);
    const HANDLE threadHandle = caller->OpenHandle(thread, kThreadAllAccess);
    // The thread object started with one reference and the handle added one. After this drop the
    // handle is its only holder, so closing hThread destroys it.
    KzObDereference(thread);  // the handle holds it

    // This is built before commandLine is moved into the lambda, which leaves commandLine in an
    // unspecified state.
    KzProgramStart start{program.imagePath, commandLine, program.wordSize, process->Id(),
                         caller->Id()};
    running->mainThread = KzMachineThread(
        "main thread of " + KzToUtf8(program.imagePath),
        [process, object, threadId, entry = program.entry, commandLine = std::move(commandLine)] {
            RunProgram(process, object, threadId, entry, commandLine);
            KzObDereference(object);
        });
    information->hProcess = processHandle;
    information->hThread = threadHandle;
    information->dwProcessId = process->Id();
    information->dwThreadId = threadId;
    // The table takes the start record and the running entry, which holds the main thread and the
    // process object's reference.
    table->Started(std::move(start), std::move(running));
    return ERROR_SUCCESS;
}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD creationFlags, LPVOID, LPCWSTR,
                    LPSTARTUPINFOW, LPPROCESS_INFORMATION processInformation) {
    const std::u16string_view name = KzWinWideView(applicationName);
    const std::u16string_view line = KzWinWideView(commandLine);
    // Checks run in this order: a null information pointer or no name at all, then
    // CREATE_SUSPENDED, then a missing table or an unknown program.
    if (processInformation == nullptr || (name.empty() && line.empty())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((creationFlags & CREATE_SUSPENDED) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    KzProgramTable* table = KzProgramTableActive();
    const auto program = table == nullptr ? std::nullopt
                                          : KzFindProgramToRun(*table, name, line,
                                                               KzWinCurrentProcess()->ImagePath());
    if (!program) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const DWORD error =
        KzStartProgram(*program, std::u16string(line.empty() ? name : line), processInformation);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCSTR currentDirectory, LPSTARTUPINFOA,
                    LPPROCESS_INFORMATION processInformation) {
    const std::u16string name = KzWinWide(applicationName);
    std::u16string line = KzWinWide(commandLine);
    const std::u16string folder = KzWinWide(currentDirectory);
    // A null argument stays null rather than becoming an empty string. The start-up record is
    // passed as nullptr because CreateProcessW does not use it.
    return CreateProcessW(applicationName != nullptr ? name.c_str() : nullptr,
                          commandLine != nullptr ? line.data() : nullptr, processAttributes,
                          threadAttributes, inheritHandles, creationFlags, environment,
                          currentDirectory != nullptr ? folder.c_str() : nullptr, nullptr,
                          processInformation);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The current process's pseudo-handle is always STILL_ACTIVE, since the caller is still
    // running.
    if (process == GetCurrentProcess()) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    // Only a handle to a program's process object passes the type check. Any other handle answers
    // FALSE.
    auto object = KzWinReferenceHandle<KzProgramProcessObject>(process, &g_processType);
    if (!object) {
        return FALSE;
    }
    *exitCode = object->ExitCode();
    return TRUE;
}

// The programs of the simulated machine: each is an entry function registered
// under the path of its image file, with its word size; CreateProcess and
// ShellExecute start one by that path in a new simulated process. The machine
// owns one table and makes it active; tests register their programs there and
// read what was started, with what command line.
//
// A started program runs its entry on the main thread of its process (a
// thread of the machine); the entry's answer is the process's exit code. When
// it returns, the process exits: its modules are detached, its handles closed.
// A process whose other threads still run at that moment stays until the
// table goes, and is reported on standard error.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/nt_types.h"

class KzProcess;

// The entry of a program: its command line in, its exit code out.
using KzProgramEntry = std::function<DWORD(const std::u16string& commandLine)>;

struct KzProgram {
    std::u16string imagePath;  // "C:\Program Files\...\x.exe"
    unsigned wordSize = 64;
    KzProgramEntry entry;
};

// One start of a program, as CreateProcess or ShellExecute made it.
struct KzProgramStart {
    std::u16string imagePath;
    std::u16string commandLine;
    unsigned wordSize = 0;
    ULONG processId = 0;
    ULONG parentProcessId = 0;
};

class KzProgramTable {
  public:
    KzProgramTable();
    // Waits (as a wait of the machine) for every started program to end.
    ~KzProgramTable();
    KzProgramTable(const KzProgramTable&) = delete;
    KzProgramTable& operator=(const KzProgramTable&) = delete;

    // Registers a program (word size 32 or 64) under its image path, which
    // compares without case; a later registration of the path replaces it.
    void Register(std::u16string imagePath, unsigned wordSize, KzProgramEntry entry);
    std::optional<KzProgram> Find(std::u16string_view imagePath) const;
    // Every start so far, in order.
    std::vector<KzProgramStart> Starts() const;
    // Waits (as a wait of the machine) until every started program has ended.
    void WaitForAll();

    // The stand-in's part (create_process.cpp): records a start and keeps its
    // main thread until it ends.
    struct Running;
    void Started(KzProgramStart start, std::unique_ptr<Running> running);

  private:
    mutable std::mutex lock_;
    std::vector<KzProgram> programs_;
    std::vector<KzProgramStart> starts_;
    std::vector<std::unique_ptr<Running>> running_;
};

void KzProgramTableSetActive(KzProgramTable* table);
KzProgramTable* KzProgramTableActive();

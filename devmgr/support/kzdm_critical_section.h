// KzDMCriticalSection: the library's lock, a Win32 critical section on the
// heap. The owner may enter it again.
#pragma once

#include "platform/win32/sync.h"

class KzDMCriticalSection {
  public:
    KzDMCriticalSection();
    ~KzDMCriticalSection();
    KzDMCriticalSection(const KzDMCriticalSection&) = delete;
    KzDMCriticalSection& operator=(const KzDMCriticalSection&) = delete;

    void Enter();
    void Leave();
    bool TryEnter();

  private:
    CRITICAL_SECTION* section_;
};

// Holds a KzDMCriticalSection for a scope.
class KzDMLock {
  public:
    explicit KzDMLock(KzDMCriticalSection& section) : section_(section) { section_.Enter(); }
    ~KzDMLock() { section_.Leave(); }
    KzDMLock(const KzDMLock&) = delete;
    KzDMLock& operator=(const KzDMLock&) = delete;

  private:
    KzDMCriticalSection& section_;
};

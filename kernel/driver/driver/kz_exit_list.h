// The driver's exit list and its load-time constructors.
//
// A driver-wide object that must be cleaned up at unload pushes an exit
// routine; the unload runs every node once, head first, and frees it. Nodes are
// pushed at the head, so what registered last is cleaned up first (the order in
// which destructors of statics run).
//
// Load-time constructors stand for the static constructors of the driver image:
// a namespace-scope KzLoadTimeConstructor registers a routine once per process,
// and the driver entry runs every registered routine at each load (before the
// driver object exists), so that a global is set up again for every load and
// may push its exit routine. Routines run in registration order, which across
// source files is unspecified: they must not depend on one another.
#pragma once

#include "platform/kernel/nt_types.h"

typedef void (*KzExitRoutine)();

struct KzExitNode {
    KzExitRoutine routine;
    KzExitNode* next;
};

// Pushes a node (non-paged pool) at the head of the list. False without memory:
// the routine is then not registered.
bool KzExitListPush(KzExitRoutine routine);

// Runs and frees every node in list order (head first); the list is empty after.
void KzExitListRunAndFree();

bool KzExitListEmpty();

class KzLoadTimeConstructor {
  public:
    explicit KzLoadTimeConstructor(void (*routine)());
    KzLoadTimeConstructor(const KzLoadTimeConstructor&) = delete;
    KzLoadTimeConstructor& operator=(const KzLoadTimeConstructor&) = delete;

  private:
    friend bool KzRunLoadTimeConstructors();
    void (*routine_)();
    KzLoadTimeConstructor* next_ = nullptr;
};

// Runs every registered load-time constructor (called by the driver entry).
// False when an exit routine could not be registered meanwhile (no memory): the
// load must then fail, or that cleanup would be lost at unload.
bool KzRunLoadTimeConstructors();

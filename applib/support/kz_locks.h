// The library's lock and event: a Win32 critical section on the heap (the
// owner may enter it again) and a Win32 event whose handle lives in a heap
// cell (Create(initially set, -, auto-reset): manual reset unless asked; Set,
// Reset and Wait answer false without a handle). They are the device-manager
// library's own, which the library carries: one implementation serves both.
#pragma once

#include "devmgr/support/kzdm_critical_section.h"
#include "devmgr/support/kzdm_event.h"

using KzCriticalSection = KzDMCriticalSection;
// Holds a KzCriticalSection for a scope.
using KzLock = KzDMLock;
using KzEvent = KzDMEvent;

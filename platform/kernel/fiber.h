// Fibers: user-space contexts (a stack of their own, switched without the
// host's scheduler) on which the simulated machine runs its threads under
// virtual time. Only one thread of the machine runs at a time then
// (scheduler.h), so all of them can share one host thread and a hand-off of
// the turn becomes a switch in user space instead of a futex wake and sleep.
//
// A host thread that runs fibers has a root context (its own stack, where it
// started); every other fiber has an mmap'd stack with a guard page below it,
// so an overflow stops the process in the guard page instead of writing over
// a neighbour. A fiber that ends is freed by the next fiber that runs (never
// by itself: it is still on that stack).
//
// Each switch tells the sanitizers (AddressSanitizer's fake stacks and stack
// bounds, ThreadSanitizer's fiber contexts) and carries the C++ runtime's
// per-thread exception state (the exceptions being handled), so a fiber
// switched out inside a catch block finds its own exception when it resumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct KzFiber;

// Starts nothing yet: a fiber that runs `body` once it is first switched to.
// Its ending switches to whatever `KzFiberSetEndHandler`'s handler answers.
// Throws std::bad_alloc / std::system_error when its stack cannot be had.
KzFiber* KzFiberCreate(std::function<void()> body);
// Switches from the calling context to `to` (a fiber of the calling host
// thread); returns when something switches back.
void KzFiberSwitchTo(KzFiber* to);
// The running context's fiber: the root's record on a host thread that has
// run fibers, nullptr on any other host thread.
KzFiber* KzFiberCurrent();
// The root context of the calling host thread (made on first use).
KzFiber* KzFiberRoot();
// A number that names the fiber for its whole life (never reused).
std::uint64_t KzFiberId(const KzFiber* fiber);
// How many fibers (roots not counted) have been created and not yet ended.
std::size_t KzFibersAlive();

// Called on a fiber whose body has returned, after its fiber-local values
// are gone: answers the fiber to switch to (never the ending one).
using KzFiberEndHandler = KzFiber* (*)(KzFiber* ending);
void KzFiberSetEndHandler(KzFiberEndHandler handler);

// --- fiber-local values (fiber_local.h) --------------------------------------

// A new slot; `destroy` frees a value of it. The number of slots is small and
// fixed: running out stops the process. With `finalize` (which destroys a
// value and leaves its storage, from ::operator new) the storage of a value
// that ends with its fiber is kept for a later value of the slot
// (KzFiberLocalTakeStorage).
int KzFiberLocalNewSlot(void (*destroy)(void*), void (*finalize)(void*) = nullptr);
// Storage an ended fiber's value of `slot` left, or null: the caller makes its
// value in it (and owns it).
void* KzFiberLocalTakeStorage(int slot);
// The slot of that name (made on first use), for trivially destructible
// values: freed as raw memory.
int KzFiberLocalNamedSlot(const char* name);
// The calling context's value of `slot`: per fiber on a fiber, per host
// thread on the root context and on any other host thread. A host thread
// whose thread-local values are already gone (code running at the process's
// exit) gets fresh values that are kept to the process's end.
void*& KzFiberLocalValue(int slot);

// Joins host threads that dropped the last reference to their own thread record. Such a thread
// cannot join itself; detached, it could still be running its thread-local destructors when the
// process exits, and LeakSanitizer would then report what those destructors were about to free
// as a leak. Handed over here instead, it is joined by the next thread that ends the same way,
// and at the latest when the process exits (before the leak check).
#pragma once

#include <thread>

// Takes over `thread` (the calling thread itself, at its very end: it has left the machine's
// time and does nothing but return). Joins the threads handed over before it.
void KzReapHostThreadLater(std::thread thread);

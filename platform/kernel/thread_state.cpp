// Per-thread kernel state: created on a thread's first kernel call.
#include "platform/kernel/thread_state.h"

#include "platform/ob/object.h"

KzThreadState::KzThreadState() {
    waiter.thread = this;
}

KzThreadState::~KzThreadState() {
    // A thread object made on demand for a thread the stand-in did not create
    // lives as long as the thread.
    if (ownsThreadObject && thread != nullptr) {
        ObDereferenceObject(thread);
    }
}

KzThreadState* KzCurrentThreadState() {
    thread_local KzThreadState state;
    return &state;
}

/*
 * Keeps an exit list allocated from pool, pushed at its head, and a chain of load-time
 * constructors kept in registration order. Running the constructors resets a failed-push count and
 * reports whether any push failed.
 */
#include "kernel/driver/driver/kz_exit_list.h"

#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kExitNodeTag = KzPoolTag("KzEx");

KzExitNode* g_exitList = nullptr;
// Counts failed pushes since KzRunLoadTimeConstructors last reset it.
unsigned g_failedPushes = 0;

// Registered at process start by static initialisation; kept in registration order.
KzLoadTimeConstructor* g_firstConstructor = nullptr;
// Points at the next link to fill, so each registration appends in constant time.
KzLoadTimeConstructor** g_lastConstructorLink = &g_firstConstructor;

}  // namespace

bool KzExitListPush(KzExitRoutine routine) {
    auto* node = static_cast<KzExitNode*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(KzExitNode), kExitNodeTag));
    if (node == nullptr) {
        ++g_failedPushes;
        return false;
    }
    node->routine = routine;
    node->next = g_exitList;
    g_exitList = node;
    return true;
}

void KzExitListRunAndFree() {
    while (g_exitList != nullptr) {
        KzExitNode* node = g_exitList;
        // The head is unlinked before its routine runs, so a node the routine pushes runs in a
        // later iteration.
        g_exitList = node->next;
        node->routine();
        ExFreePoolWithTag(node, kExitNodeTag);
    }
}

bool KzExitListEmpty() {
    return g_exitList == nullptr;
}

KzLoadTimeConstructor::KzLoadTimeConstructor(void (*routine)()) : routine_(routine) {
    *g_lastConstructorLink = this;
    g_lastConstructorLink = &next_;
}

bool KzRunLoadTimeConstructors() {
    g_failedPushes = 0;
    for (KzLoadTimeConstructor* c = g_firstConstructor; c != nullptr; c = c->next_) {
        c->routine_();
    }
    return g_failedPushes == 0;
}

/*
 * A flag the handler sets and the jobs poll. exchange reports whether the flag was already set, so
 * a second signal exits at once with 130, skipping exit handlers.
 */
#include "tools/kzrun/interrupt.h"

#include <csignal>
#include <cstdlib>

#include <atomic>

namespace {

std::atomic<bool> g_requested{false};

void OnSignal(int) {
    if (g_requested.exchange(true)) {
        std::_Exit(130);
    }
}

}  // namespace

void KzInstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool KzInterruptRequested() {
    return g_requested.load();
}

void KzRequestInterrupt() {
    g_requested.store(true);
}

void KzClearInterrupt() {
    g_requested.store(false);
}

#include "kernel/driver/driver/kz_streaming_globals.h"

KzStreamingGlobals g_KzStreaming;

void KzStreamingGlobalsReset() {
    g_KzStreaming = KzStreamingGlobals{};
    KeInitializeEvent(&g_KzStreaming.captureStoppedEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&g_KzStreaming.renderStoppedEvent, NotificationEvent, TRUE);
    g_KzStreaming.eventsInitialised = true;
}

void KzStreamingGlobalsClose() {
    // Kernel events own no resources; closing marks them unusable so that a
    // late waiter shows up instead of waiting on a dead device's event.
    g_KzStreaming.eventsInitialised = false;
}

// The driver-wide streaming state that the pins, the USB device and the command
// interface share. It belongs to the one device the driver serves: the driver
// resets it when a device is initialised and closes its events when the device
// is uninitialised.
#pragma once

#include <cstdint>

#include "platform/kernel/event.h"

struct KzStreamingGlobals {
    std::uint32_t currentSampleRate = 44100;
    std::uint32_t currentWordSize = 16;
    bool audioCaptureRunning = false;  // the audio capture pin is open
    bool audioRenderRunning = false;   // the audio render pin is open
    // Driver-wide copies of the USB device's streaming user counts.
    std::uint32_t totalUsers = 0;
    std::uint32_t formatUsers = 0;
    bool formatLockInForce = false;  // EngineFormatLock applied at engine configuration
    bool commandStreamMark = false;  // set while a command holds the stream
    // Signalled while the pin of their type is stopped (notification events).
    KEVENT captureStoppedEvent;
    KEVENT renderStoppedEvent;
    bool eventsInitialised = false;
};

extern KzStreamingGlobals g_KzStreaming;

// Back to the values of a freshly initialised device; both pin-stopped events
// are (re)initialised signalled.
void KzStreamingGlobalsReset();

// The device is gone: the pin-stopped events are no longer waited on.
void KzStreamingGlobalsClose();

// Events that other threads hand the applet's UI thread: a heap record
// carried by the private message WM_KZ_EVENT and delivered there to an
// IKzEventHandler.
//
// The words are pointer-sized: word c of a device change carries the device
// description's address, which on a 64-bit host does not fit 32 bits.
#pragma once

#include <cstdint>

#include "platform/user/user.h"

using KzEventWord = std::uintptr_t;

inline constexpr UINT WM_KZ_EVENT = WM_APP + 200;

inline constexpr KzEventWord KZ_EVENT_DEVICE_CHANGE =
    1000;  // a: 1 arrived, 0 removed; c: description
inline constexpr KzEventWord KZ_EVENT_STEREO_LINK = 1001;  // a: stereo pair, b: 1 linked

struct KzEventRecord {
    KzEventWord code;
    KzEventWord a;
    KzEventWord b;
    KzEventWord c;
    KzEventWord d;
};

class IKzEventHandler {
  public:
    virtual ~IKzEventHandler() = default;
    // On the UI thread.
    virtual void HandleEvent(KzEventWord code, KzEventWord a, KzEventWord b, KzEventWord c,
                             KzEventWord d) = 0;
};

class IKzEventQueue {
  public:
    virtual ~IKzEventQueue() = default;
    // Answers the previous handler (null at first).
    virtual IKzEventHandler* SetEventHandler(IKzEventHandler* handler) = 0;
    // Any thread: queues one event for the UI thread.
    virtual BOOL PostEvent(KzEventWord code, KzEventWord a, KzEventWord b, KzEventWord c,
                           KzEventWord d) = 0;
};

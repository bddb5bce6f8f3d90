// The shared part of a kernel-message listener.
#include "devmgr/kmsg/kz_kmsg_listener_link.h"

#include "platform/win32/sync.h"

// Only listenerReady auto-resets. callsIdle starts signalled because `calls` starts at zero, so a
// waiter finds no program callback running.
KzKMsgListenerLink::KzKMsgListenerLink()
    : dataEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      wakeEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      readyEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      listenerReady(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      callsIdle(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {}

KzKMsgListenerLink::~KzKMsgListenerLink() {
    // A failed CreateEventA leaves a null handle, so each handle is checked before it is closed.
    for (HANDLE event : {dataEvent, wakeEvent, readyEvent, listenerReady, callsIdle}) {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
}

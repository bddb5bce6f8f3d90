// Kernel events. A notification event stays signalled until cleared and
// releases every waiter; a synchronization event releases one waiter and
// resets itself.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/nt_types.h"

typedef enum _EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 } EVENT_TYPE;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

VOID KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
// Signals the event and answers its previous state (0 not signalled, 1 signalled).
// The priority increment and the wait flag are accepted and have no effect.
// Callable at IRQL <= DISPATCH_LEVEL.
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
VOID KeClearEvent(PRKEVENT event);
// Clears the event and answers its previous state.
LONG KeResetEvent(PRKEVENT event);
LONG KeReadStateEvent(PRKEVENT event);

// The object type of event objects: a user program's event handle is
// referenced with ObReferenceObjectByHandle(h, SYNCHRONIZE, *ExEventObjectType,
// UserMode, &event, nullptr), which answers the event's KEVENT.
struct _OBJECT_TYPE;
extern struct _OBJECT_TYPE** ExEventObjectType;

// Priority increments that callers pass to KeSetEvent.
inline constexpr KPRIORITY IO_NO_INCREMENT = 0;
inline constexpr KPRIORITY EVENT_INCREMENT = 1;
inline constexpr KPRIORITY IO_SOUND_INCREMENT = 8;

/*
 * Turns a handle from user mode into a referenced kernel event, asking only for SYNCHRONIZE,
 * requiring the event type and applying the caller's access check through UserMode.
 */
#include "kernel/driver/driver/kz_user_event.h"

#include "platform/ob/object.h"

PKEVENT KzReferenceUserEvent(std::uint64_t handle, NTSTATUS* status) {
    if (handle == 0) {
        *status = STATUS_UNSUCCESSFUL;
        return nullptr;
    }
    PVOID object = nullptr;
    *status =
        ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(handle)),
                                  SYNCHRONIZE, *ExEventObjectType, UserMode, &object, nullptr);
    return NT_SUCCESS(*status) ? static_cast<PKEVENT>(object) : nullptr;
}

void KzReleaseUserEvent(PKEVENT* event) {
    // Clearing the pointer makes a second release do nothing.
    if (*event != nullptr) {
        ObDereferenceObject(*event);
        *event = nullptr;
    }
}

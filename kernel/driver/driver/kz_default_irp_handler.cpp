/*
 * Completes every request it receives with STATUS_NOT_IMPLEMENTED and returns that status.
 */
#include "kernel/driver/driver/kz_default_irp_handler.h"

NTSTATUS KzDefaultIrpHandler(PDEVICE_OBJECT /*deviceObject*/, PIRP irp) {
    irp->IoStatus.Status = STATUS_NOT_IMPLEMENTED;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_NOT_IMPLEMENTED;
}

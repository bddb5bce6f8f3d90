// The stand-in's IoCancelIrp (see io_cancel_irp.h).
#include "platform/usb/io_cancel_irp.h"

#include "platform/usb/usb_host_controller.h"

BOOLEAN IoCancelIrp(PIRP irp) {
    return irp != nullptr ? KzUsbHostController::CancelIrp(irp) : FALSE;
}

// IoCancelIrp as far as the stand-in needs it: the only IRPs that wait
// inside the machine are the transfers the USB bus holds, so cancelling one
// asks the bus (KzUsbHostController::CancelIrp). An IRP the bus holds
// completes with STATUS_CANCELLED / USBD_STATUS_CANCELED and the answer is
// TRUE; FALSE when nobody holds it (it completed already or was never sent).
// The IRP's Cancel flag is left as it is. Callable at IRQL <= DISPATCH_LEVEL.
#pragma once

#include "platform/io/irp.h"

BOOLEAN IoCancelIrp(PIRP irp);

// The handler of every major function that the driver's device objects do not
// serve: the request completes with STATUS_NOT_IMPLEMENTED, no priority boost.
#pragma once

#include "platform/io/device_object.h"
#include "platform/io/irp.h"

NTSTATUS KzDefaultIrpHandler(PDEVICE_OBJECT deviceObject, PIRP irp);

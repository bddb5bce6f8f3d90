// Asks the running driver, as an application does through the tunnel
// property set, which tone-engine variant processes the stream (engine
// message 11, the variant status word), and tells how the device's input
// reaches it.
#pragma once

#include <cstdint>

#include "platform/io/device_object.h"
#include "tools/kzrun/run_report.h"

// Call while a pin streams, from the application's process. `selectedInput`:
// the driver's SelectedInput value.
KzEngineReport KzQueryEngine(PDEVICE_OBJECT fdo, std::uint16_t productId,
                             std::uint32_t selectedInput);

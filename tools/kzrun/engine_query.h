// Asks the running driver, as an application does through the tunnel
// property set, which tone-engine variant processes the stream (engine
// message 11, the variant status word), and tells how the device's input
// reaches it: which device inputs the recording's channels carry, by model
// (the runner's tests check it against recordings on every model).
#pragma once

#include <cstdint>

#include "platform/io/device_object.h"
#include "tools/kzrun/run_report.h"

struct KzSimUsbModel;

// The Catrix Z5 family (high speed, 48 kHz only) streams past the tone engine: each device
// input through its own converter.
bool KzStreamBypassesEngine(const KzSimUsbModel& model);

// Call while a pin streams, from the application's process. `selectedInput`:
// the driver's SelectedInput value.
KzEngineReport KzQueryEngine(PDEVICE_OBJECT fdo, std::uint16_t productId,
                             std::uint32_t selectedInput);
// "only device input 1 (L) reaches the tone engine, on both channels; input 2 (R) does not".
std::string KzDescribeInputsReached(const KzEngineReport& engine);

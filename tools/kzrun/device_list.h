// The runner's device listing: the machine's devices as a control program
// sees them through the device manager (one line per description: its name,
// product id, type code, driver version, the services its control offers and
// those a program could acquire now: each is taken and given back once).
#pragma once

#include <string>
#include <vector>

#include "sim/machine.h"

// Runs a control program of the given word size on the machine that starts
// the device manager, reads its descriptions and stops it again.
std::vector<std::string> KzListDevicesAsControlProgram(KzMachine& machine, unsigned wordSize);

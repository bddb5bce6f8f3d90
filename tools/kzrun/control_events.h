// The runner's --controls list: controller events the simulated device reports as a player
// would make them, so that a job shows what the driver's control map sends.
//
// Events are separated by commas or spaces, each NAME:ARGUMENTS:
//   key-down:KEY:VELOCITY   a key pressed (keys 0-36, raw velocity 0-255)
//   key-up:KEY[:VELOCITY]   a key released (velocity 0 when left out)
//   knob:N:VALUE            knob 1-4 turned to VALUE (0-1023)
//   pedal:VALUE             the pedal at VALUE (0-1023)
//   mod-wheel:VALUE         the modulation wheel at VALUE (0-1023)
//   pitch-wheel:VALUE       the pitch wheel at VALUE (0-1023)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/usb/sim_control_events.h"

// The events in order; nullopt with a reason in *error for a list that is not one.
std::optional<std::vector<KzSimControlEvent>> KzParseControlEvents(const std::string& text,
                                                                   std::string* error);

// The rate converter's prototype low-pass: a 1296-point Blackman-windowed sinc at a cutoff given
// as a fraction of the 36-fold input rate, every phase summing to about 1.
//
// A converter's cutoff is the lower rate over 36 times the input rate: 1/36 for every conversion
// up (and between equal rates), 1/72 for every halving (the engine host's half-rate converters
// at every device start). Those two prototypes are designed once per process and shared; any
// other cutoff is designed by its caller.
#pragma once

#include <cstdint>

// Designs the prototype for `cutoff` into h (KzSampleRateConverter::kTableSize entries).
void KzDesignRatePrototype(float cutoff, float* h);

// The process's own design for `cutoff` (bit for bit what KzDesignRatePrototype writes), or null
// when that cutoff has none. The first call designs them; later calls only read.
const float* KzSharedRatePrototype(float cutoff);

// The conversions the jobs need between sounds (KzWavAudio) and the pins'
// stereo PCM: the test tone, linear resampling, stereo from any channel count,
// and packing to / unpacking from 16- or 24-bit little-endian stereo frames.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/kzrun/wav_io.h"

// A stereo sine of `seconds` at `hz`, half full scale (-6 dBFS), 16-bit.
KzWavAudio KzTestTone(std::uint32_t rate, double seconds, double hz);

// The sound at `rate` (linear interpolation; the same sound when the rate
// is already right).
KzWavAudio KzResample(const KzWavAudio& sound, std::uint32_t rate);

// Two channels: a mono sound on both, a wider one's first two.
KzWavAudio KzToStereo(const KzWavAudio& sound);

// Stereo samples as the pin's PCM (bits 16 or 24), rounded and clipped.
std::vector<std::uint8_t> KzPackPcm(const KzWavAudio& stereo, std::uint32_t bits);
// The pin's PCM as a stereo sound at `rate`.
KzWavAudio KzUnpackPcm(const std::vector<std::uint8_t>& bytes, std::uint32_t bits,
                       std::uint32_t rate);

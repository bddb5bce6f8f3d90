// One free function per mixer-style driver message of the selected device:
// input sources, stereo input pairs, clock and meter sources, the hardware
// monitor matrix, the second (tone-processed) monitor mix, the on-board
// monitor level and the meters. Levels are dB here and linear factors on the
// wire. A query writes its outputs only on success. UI thread only: each
// wrapper packs its parameters in a block of its own, so none is reentrant.
#pragma once

#include <cstdint>

#include "shared/kz_result.h"

class KzDriverMessageService;

// The slot the main dialog controller fills when a device is selected and
// clears when it is released; empty, every wrapper fails with
// KZ_E_SERVICE_FAILED and sends nothing.
void KzSetDriverMessageService(KzDriverMessageService* service);
KzDriverMessageService* KzSelectedDriverMessageService();

KzResult DrvSetInput(std::uint8_t input, std::uint8_t type);
KzResult DrvGetInput(std::uint8_t input, std::uint8_t* type);
KzResult DrvSetClockSource(std::uint8_t source);
KzResult DrvGetClockSource(std::uint8_t* source);
KzResult DrvSetMonitorMute(std::uint8_t input, std::uint8_t output, std::uint32_t mute);
KzResult DrvGetMonitorMute(std::uint8_t input, std::uint8_t output, bool* mute);
KzResult DrvSetMonitorGain(std::uint8_t input, std::uint8_t output, float dB);
KzResult DrvGetMonitorGain(std::uint8_t input, std::uint8_t output, float* dB);
KzResult DrvSetMonitorOutputGain(std::uint8_t output, float dB);
KzResult DrvGetMonitorOutputGain(std::uint8_t output, float* dB);
KzResult DrvSetStereoInputPair(std::uint8_t pair, std::uint8_t linked);
// Clears *linked before anything else, also when no device is selected.
KzResult DrvGetStereoInputPair(std::uint8_t pair, std::uint8_t* linked);
KzResult DrvSetOnboardMonitorLevel(float dB);
KzResult DrvGetOnboardMonitorLevel(float* dB);
// Meters 0-7 of the inputs, 0-7 of the outputs, and the four levels of the
// second monitor mix.
KzResult DrvGetInputMeter(std::uint32_t meter, float* dB, bool* clip);
KzResult DrvGetOutputMeter(std::uint32_t meter, float* dB, bool* clip);
KzResult DrvGetLevel(std::uint32_t index, float* dB, bool* clip);
KzResult DrvSetVuSource(std::uint8_t source);
KzResult DrvGetVuSource(std::uint8_t* source);
KzResult DrvSetSecondMonitorMute(std::uint8_t mix, std::uint8_t channel, std::uint32_t mute);
KzResult DrvGetSecondMonitorMute(std::uint8_t mix, std::uint8_t channel, bool* mute);
KzResult DrvSetSecondMonitorGain(std::uint8_t mix, std::uint8_t channel, float dB);
KzResult DrvGetSecondMonitorGain(std::uint8_t mix, std::uint8_t channel, float* dB);
KzResult DrvGetRouting(std::uint8_t* mode);

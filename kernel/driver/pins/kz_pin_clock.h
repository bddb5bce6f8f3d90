// The stream clock of the pins that offer one (the audio and MIDI capture
// and render pins): the time is the performance counter.
#pragma once

#include "platform/streamclass/stream_class.h"

// Fills the time context for the pin's stream object.
void KzAnswerPinClock(PHW_TIME_CONTEXT timeContext, PHW_STREAM_OBJECT streamObject);

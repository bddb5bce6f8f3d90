// The pins' stream clock.
#include "kernel/driver/pins/kz_pin_clock.h"

#include "platform/kernel/clock.h"

// Returns at once when timeContext is null; otherwise SystemTime and, for the stream-time and
// onboard-clock requests, Time both take one performance-counter reading, so the two match
// exactly.
void KzAnswerPinClock(PHW_TIME_CONTEXT timeContext, PHW_STREAM_OBJECT streamObject) {
    if (timeContext == nullptr) {
        return;
    }
    timeContext->HwStreamObject = streamObject;
    timeContext->HwDeviceExtension =
        streamObject != nullptr ? streamObject->HwDeviceExtension : nullptr;
    // A null argument asks only for the count, not its frequency.
    const auto now = static_cast<ULONGLONG>(KeQueryPerformanceCounter(nullptr).QuadPart);
    timeContext->SystemTime = now;
    if (timeContext->Function == TIME_GET_STREAM_TIME ||
        timeContext->Function == TIME_READ_ONBOARD_CLOCK) {
        timeContext->Time = now;
    }
}

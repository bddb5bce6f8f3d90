// The multimedia timer calls of the Win32 stand-in, on the machine's clock.
// timeGetTime answers its milliseconds. The timer resolution that
// timeBeginPeriod and timeEndPeriod ask for changes nothing here (every wait
// of the stand-in is already exact on the clock), but the requests are counted
// per process and period, as Windows counts them: an end without a matching
// begin is refused, and a begin still open shows in the process report.
#pragma once

#include "platform/win32/win_types.h"

typedef UINT MMRESULT;

inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT TIMERR_NOCANDO = 97;

// The periods a begin accepts, in milliseconds.
inline constexpr UINT KZ_TIMER_PERIOD_MIN = 1;
inline constexpr UINT KZ_TIMER_PERIOD_MAX = 1000000;

// Milliseconds of the machine's clock, wrapping at 2^32.
DWORD timeGetTime();
// TIMERR_NOCANDO for a period outside KZ_TIMER_PERIOD_MIN..KZ_TIMER_PERIOD_MAX.
MMRESULT timeBeginPeriod(UINT period);
// TIMERR_NOCANDO when the calling process has no open begin of this period.
MMRESULT timeEndPeriod(UINT period);

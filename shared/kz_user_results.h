// The result codes of the user-mode libraries that shared/kz_result.h does not
// hold: the device manager, its controls and services answer them, the applet
// and the application-side library pass them on. Failures have the top bit set
// (KzFailed).
#pragma once

#include "shared/kz_result.h"

inline constexpr KzResult KZ_E_REQUEST_FAILED = 0x80000004u;
inline constexpr KzResult KZ_E_BUFFER_TOO_SMALL = 0x80000007u;
inline constexpr KzResult KZ_E_WAIT_TIMEOUT = 0x8000000Au;
inline constexpr KzResult KZ_E_DEVICE_COMMAND = 0x80007002u;
inline constexpr KzResult KZ_E_DEVICE_NOT_OPEN = 0x80007004u;
inline constexpr KzResult KZ_E_OPEN_ON_ACQUIRE = 0x80007005u;
inline constexpr KzResult KZ_E_DEVICE_REQUEST = 0x80007007u;
inline constexpr KzResult KZ_E_CHANNEL_NOT_OPEN = 0x80007008u;
inline constexpr KzResult KZ_E_MEMORY_READ = 0x80007103u;
inline constexpr KzResult KZ_E_MEMORY_WRITE = 0x80007104u;
inline constexpr KzResult KZ_E_NO_SERVICE = 0x80007301u;
inline constexpr KzResult KZ_E_SP_REFUSED = 0x80007504u;
inline constexpr KzResult KZ_E_PORT_OPEN = 0x80009002u;
inline constexpr KzResult KZ_E_PORT_CLOSE = 0x80009003u;
inline constexpr KzResult KZ_E_MIDI_NO_DATA = 0x80009006u;
inline constexpr KzResult KZ_E_PORT_CREATE = 0x80009007u;
inline constexpr KzResult KZ_E_PORT_NOT_OPEN = 0x8000900Au;
inline constexpr KzResult KZ_E_MIDI_SEND = 0x8000900Bu;
inline constexpr KzResult KZ_E_THREAD_NOT_FOUND = 0x8000D005u;
inline constexpr KzResult KZ_E_THREAD_CREATE = 0x8000D006u;

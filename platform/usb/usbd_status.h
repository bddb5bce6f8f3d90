// USBD status codes: the status the USB bus stores in a URB (and in every
// isochronous packet). The top two bits give the state: 00 success,
// 01 pending, 11 error (10 is also an error from the bus software).
#pragma once

#include "platform/kernel/nt_types.h"

typedef LONG USBD_STATUS;

#define KZ_USBD_STATUS(value) static_cast<USBD_STATUS>(static_cast<ULONG>(value))

constexpr bool USBD_SUCCESS(USBD_STATUS status) {
    return static_cast<ULONG>(status) >> 30 == 0;
}
constexpr bool USBD_PENDING(USBD_STATUS status) {
    return static_cast<ULONG>(status) >> 30 == 1;
}
constexpr bool USBD_ERROR(USBD_STATUS status) {
    return static_cast<ULONG>(status) >> 30 >= 2;
}

inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = KZ_USBD_STATUS(0x00000000);
inline constexpr USBD_STATUS USBD_STATUS_PENDING = KZ_USBD_STATUS(0x40000000);
// Errors that the device or the wire cause.
inline constexpr USBD_STATUS USBD_STATUS_CRC = KZ_USBD_STATUS(0xC0000001);
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = KZ_USBD_STATUS(0xC0000004);
inline constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = KZ_USBD_STATUS(0xC0000005);
inline constexpr USBD_STATUS USBD_STATUS_DATA_OVERRUN = KZ_USBD_STATUS(0xC0000008);
inline constexpr USBD_STATUS USBD_STATUS_DATA_UNDERRUN = KZ_USBD_STATUS(0xC0000009);
inline constexpr USBD_STATUS USBD_STATUS_NOT_ACCESSED = KZ_USBD_STATUS(0xC000000F);
inline constexpr USBD_STATUS USBD_STATUS_ENDPOINT_HALTED = KZ_USBD_STATUS(0xC0000030);
inline constexpr USBD_STATUS USBD_STATUS_BAD_START_FRAME = KZ_USBD_STATUS(0xC0000A00);
inline constexpr USBD_STATUS USBD_STATUS_ISOCH_REQUEST_FAILED = KZ_USBD_STATUS(0xC0000B00);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = KZ_USBD_STATUS(0xC0010000);
// Errors of the bus software.
inline constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = KZ_USBD_STATUS(0x80000200);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = KZ_USBD_STATUS(0x80000300);
inline constexpr USBD_STATUS USBD_STATUS_REQUEST_FAILED = KZ_USBD_STATUS(0x80000500);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = KZ_USBD_STATUS(0x80000600);
inline constexpr USBD_STATUS USBD_STATUS_NO_BANDWIDTH = KZ_USBD_STATUS(0x80000700);
inline constexpr USBD_STATUS USBD_STATUS_ERROR_SHORT_TRANSFER = KZ_USBD_STATUS(0x80000900);
inline constexpr USBD_STATUS USBD_STATUS_BUFFER_TOO_SMALL = KZ_USBD_STATUS(0xC0003000);
inline constexpr USBD_STATUS USBD_STATUS_TIMEOUT = KZ_USBD_STATUS(0xC0006000);
inline constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = KZ_USBD_STATUS(0xC0007000);

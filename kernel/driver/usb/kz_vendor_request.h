// The device's vendor control requests: every control message to the device
// that is not a framed device message is a vendor request with bRequest
// KZ_VENDOR_REQUEST to the device recipient; the low byte of wValue selects
// the operation.
#pragma once

#include "platform/kernel/nt_types.h"

inline constexpr UCHAR KZ_VENDOR_REQUEST = 0x67;

// bmRequestType of the two directions (vendor, device recipient).
inline constexpr UCHAR KZ_VENDOR_TYPE_OUT = 0x40;  // host to device
inline constexpr UCHAR KZ_VENDOR_TYPE_IN = 0xC0;   // device to host

// Operations (low byte of wValue).
inline constexpr UCHAR KZ_VREQ_CONTROL = 0x01;          // wValue high: control id; wIndex: value
inline constexpr UCHAR KZ_VREQ_CONTROL_INDEXED = 0x02;  // wValue high: control id; wIndex: value
inline constexpr UCHAR KZ_VREQ_FIRMWARE_STATUS = 0x11;  // in, 3 bytes: u16 then u8
inline constexpr UCHAR KZ_VREQ_BUSY_STATUS = 0x12;      // in, 1 byte
inline constexpr UCHAR KZ_VREQ_MEMORY_DATA = 0x13;      // in, the bytes of a memory read
inline constexpr UCHAR KZ_VREQ_MEMORY_READ = 0x21;      // wValue high: length; wIndex: address
inline constexpr UCHAR KZ_VREQ_MEMORY_WRITE = 0x22;     // data: the bytes; wIndex: address

// Answers of KZ_VREQ_BUSY_STATUS; any other value means done.
inline constexpr UCHAR KZ_BUSY_STATUS_BUSY = 0xFF;
inline constexpr UCHAR KZ_BUSY_STATUS_FAILED = 0xAA;

// Control ids of KZ_VREQ_CONTROL that the device object sends itself.
inline constexpr UCHAR KZ_CONTROL_LEDS = 0x02;         // value 2 at start; LED and clip bits
inline constexpr UCHAR KZ_CONTROL_STARTUP_ATT = 0x03;  // the start-up attenuation
inline constexpr UCHAR KZ_CONTROL_METER_BYTES = 0x06;
inline constexpr UCHAR KZ_CONTROL_EVENT_REQUEST = 0x07;
inline constexpr UCHAR KZ_CONTROL_KEYBOARD_INIT = 0x0E;
inline constexpr UCHAR KZ_CONTROL_SWITCH_A_OFF = 0x0C;
inline constexpr UCHAR KZ_CONTROL_SWITCH_A_ON = 0x0D;

// The 8-byte setup packet of one vendor request (the recipient and request
// are fixed; wLength uses its low byte only, so at most 255 bytes move).
struct KzVendorSetup {
    UCHAR requestType;  // KZ_VENDOR_TYPE_OUT or KZ_VENDOR_TYPE_IN
    UCHAR request;      // KZ_VENDOR_REQUEST
    USHORT value;       // operation | argument << 8
    USHORT index;       // value or 16-bit device address
    USHORT length;      // data bytes

    bool IsIn() const { return (requestType & 0x80) != 0; }
};

inline constexpr ULONG KZ_VENDOR_MAX_LENGTH = 255;

constexpr KzVendorSetup KzVendorOut(UCHAR operation, UCHAR argument, USHORT index,
                                    USHORT length = 0) {
    return KzVendorSetup{KZ_VENDOR_TYPE_OUT, KZ_VENDOR_REQUEST,
                         static_cast<USHORT>(operation | argument << 8), index, length};
}
constexpr KzVendorSetup KzVendorIn(UCHAR operation, UCHAR argument, USHORT index, USHORT length) {
    return KzVendorSetup{KZ_VENDOR_TYPE_IN, KZ_VENDOR_REQUEST,
                         static_cast<USHORT>(operation | argument << 8), index, length};
}

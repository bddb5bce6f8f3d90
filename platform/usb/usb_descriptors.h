// USB descriptors as they travel on the wire (little-endian, packed) and the
// constants of the standard requests that the driver and the bus use.
#pragma once

#include "platform/kernel/nt_types.h"

// Descriptor types.
inline constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 0x01;
// These values go in the bDescriptorType byte that every descriptor carries as its second byte.
inline constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 0x02;
inline constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 0x03;
inline constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 0x04;
inline constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 0x05;

// Standard requests (bRequest) and feature selectors.
inline constexpr UCHAR USB_REQUEST_GET_STATUS = 0x00;
inline constexpr UCHAR USB_REQUEST_CLEAR_FEATURE = 0x01;
inline constexpr UCHAR USB_REQUEST_SET_FEATURE = 0x03;
inline constexpr UCHAR USB_REQUEST_GET_DESCRIPTOR = 0x06;
inline constexpr UCHAR USB_REQUEST_SET_CONFIGURATION = 0x09;
inline constexpr UCHAR USB_REQUEST_SET_INTERFACE = 0x0B;
// Feature selectors go in wValue of a SET_FEATURE or CLEAR_FEATURE request. ENDPOINT_STALL is
// meant for a request whose recipient is an endpoint, REMOTE_WAKEUP for one whose recipient is the
// device.
inline constexpr USHORT USB_FEATURE_ENDPOINT_STALL = 0x0000;
inline constexpr USHORT USB_FEATURE_REMOTE_WAKEUP = 0x0001;

// bmRequestType bits.
inline constexpr UCHAR USB_REQUEST_DEVICE_TO_HOST = 0x80;
inline constexpr UCHAR USB_REQUEST_TYPE_STANDARD = 0x00;
inline constexpr UCHAR USB_REQUEST_TYPE_CLASS = 0x20;
inline constexpr UCHAR USB_REQUEST_TYPE_VENDOR = 0x40;
inline constexpr UCHAR USB_REQUEST_RECIPIENT_DEVICE = 0x00;
inline constexpr UCHAR USB_REQUEST_RECIPIENT_INTERFACE = 0x01;
inline constexpr UCHAR USB_REQUEST_RECIPIENT_ENDPOINT = 0x02;

// Endpoint attributes (bmAttributes bits 0-1) and the direction bit of an address.
inline constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 0x03;
inline constexpr UCHAR USB_ENDPOINT_TYPE_CONTROL = 0x00;
inline constexpr UCHAR USB_ENDPOINT_TYPE_ISOCHRONOUS = 0x01;
inline constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 0x02;
inline constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 0x03;
inline constexpr UCHAR USB_ENDPOINT_DIRECTION_MASK = 0x80;
// Bit 7 of the address gives the direction: for example, 0x81 is IN endpoint 1 and 0x02 is OUT
// endpoint 2.
constexpr bool USB_ENDPOINT_DIRECTION_IN(UCHAR address) {
    return (address & USB_ENDPOINT_DIRECTION_MASK) != 0;
}

// Configuration attributes.
inline constexpr UCHAR USB_CONFIG_BUS_POWERED = 0x80;
inline constexpr UCHAR USB_CONFIG_REMOTE_WAKEUP = 0x20;

#pragma pack(push, 1)
// Every descriptor starts with these two bytes, so a walk over a descriptor set can step by
// bLength and check the type before casting to a fuller struct.
typedef struct _USB_COMMON_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
} USB_COMMON_DESCRIPTOR, *PUSB_COMMON_DESCRIPTOR;

typedef struct _USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;  // 18
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
} USB_DEVICE_DESCRIPTOR, *PUSB_DEVICE_DESCRIPTOR;

// The structs are packed to byte alignment, so each one overlays the wire bytes directly; the
// USHORT fields read correctly only on a little-endian host.
typedef struct _USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;  // 9
    UCHAR bDescriptorType;
    // Code that walks the set takes at most this many bytes, and never more than the device
    // actually holds.
    USHORT wTotalLength;  // this descriptor and every interface and endpoint descriptor after it
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;  // 2 mA units
} USB_CONFIGURATION_DESCRIPTOR, *PUSB_CONFIGURATION_DESCRIPTOR;

typedef struct _USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;  // 9
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
} USB_INTERFACE_DESCRIPTOR, *PUSB_INTERFACE_DESCRIPTOR;

typedef struct _USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;  // 7
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    // For example, 0x1400 gives a size of 1024 with 2 extra transactions, so the host sizes each
    // isochronous unit at 1024 * 3 = 3072 bytes.
    USHORT wMaxPacketSize;  // bits 0-10 size, bits 11-12 extra transactions per microframe
    UCHAR bInterval;
} USB_ENDPOINT_DESCRIPTOR, *PUSB_ENDPOINT_DESCRIPTOR;
#pragma pack(pop)

// These fail the build if the packing is lost and padding enters a layout.
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

// The 8-byte setup packet of a control transfer.
#pragma pack(push, 1)
typedef struct _USB_SETUP_PACKET {
    // Built from the direction, type and recipient bits defined above.
    UCHAR bmRequestType;
    UCHAR bRequest;
    USHORT wValue;
    USHORT wIndex;
    // The number of data-stage bytes; KzUsbFunction::Control gets a data buffer of this length.
    USHORT wLength;
} USB_SETUP_PACKET, *PUSB_SETUP_PACKET;
#pragma pack(pop)
// Must stay 8 bytes to match the setup stage of a control transfer.
static_assert(sizeof(USB_SETUP_PACKET) == 8);

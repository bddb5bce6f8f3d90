// The USB bus driver's helper library: walking a configuration descriptor and
// building the select-configuration and select-interface URBs from it.
#pragma once

#include "platform/kernel/nt_types.h"
#include "platform/usb/urb.h"

typedef struct _USBD_INTERFACE_LIST_ENTRY {
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;  // null ends the list
    PUSBD_INTERFACE_INFORMATION Interface;          // set by USBD_CreateConfigurationRequestEx
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;

// The first descriptor of `descriptorType` (or of any type when -1) that lies
// at or after startPosition inside [buffer, buffer + totalLength); null when
// there is none. A descriptor whose bLength is 0 or runs past the end stops
// the walk (a malformed descriptor set is never read beyond its length).
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength,
                                             PVOID startPosition, LONG descriptorType);

// The first interface descriptor at or after startPosition in the
// configuration whose number, alternate setting, class, subclass and protocol
// match; -1 matches anything. Null when none does (or the configuration
// descriptor's wTotalLength is shorter than its own header).
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor, PVOID startPosition,
    LONG interfaceNumber, LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass,
    LONG interfaceProtocol);

// Allocates (non-paged pool, tag 'KzUc'; free with ExFreePool) and fills a
// select-configuration URB for the interfaces of the list: one
// USBD_INTERFACE_INFORMATION per entry with room for its endpoints, each
// pipe's MaximumTransferSize set to KZ_USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE.
// Each entry's Interface points into the URB. Null without memory or for an
// empty list.
inline constexpr ULONG KZ_USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 4096;
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList);

// Allocates (tag 'KzUc') and fills a select-interface URB for one interface
// descriptor of the configuration (its number, its alternate setting and
// room for its endpoints). Null without memory.
PURB KzUsbCreateSelectInterfaceRequest(USBD_CONFIGURATION_HANDLE configurationHandle,
                                       PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor);

inline constexpr ULONG KZ_USB_URB_TAG = 0x63557A4B;  // 'KzUc'

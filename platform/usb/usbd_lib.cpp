// Configuration-descriptor walking and the select-configuration and
// select-interface URBs built from it.
#include "platform/usb/usbd_lib.h"

#include <cstring>

#include "platform/kernel/pool.h"

PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength,
                                             PVOID startPosition, LONG descriptorType) {
    if (descriptorBuffer == nullptr) {
        return nullptr;
    }
    auto* const begin = static_cast<UCHAR*>(descriptorBuffer);
    auto* const end = begin + totalLength;
    auto* at = startPosition != nullptr ? static_cast<UCHAR*>(startPosition) : begin;
    // A start before the buffer is refused. A start at or past the end returns null because the
    // loop condition fails straight away.
    if (at < begin) {
        return nullptr;
    }
    // The two-byte header must fit before bLength or bDescriptorType is read.
    while (at + sizeof(USB_COMMON_DESCRIPTOR) <= end) {
        auto* common = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(at);
        // A bLength below 2 would leave `at` where it is, or move it into the header, on each
        // step. Stopping here also keeps each returned descriptor wholly inside the buffer.
        if (common->bLength < sizeof(USB_COMMON_DESCRIPTOR) || at + common->bLength > end) {
            return nullptr;  // malformed: never read past the declared total
        }
        if (descriptorType == -1 || common->bDescriptorType == descriptorType) {
            return common;
        }
        // Each step moves by the declared length. For example, with a 9-byte configuration
        // descriptor followed by a 9-byte interface descriptor, a search for type 4 from begin
        // checks offset 0 and then returns offset 9.
        at += common->bLength;
    }
    return nullptr;
}

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor, PVOID startPosition,
    LONG interfaceNumber, LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass,
    LONG interfaceProtocol) {
    // wTotalLength bounds the whole walk, so a value shorter than the 9-byte header is refused
    // before anything is read.
    if (configurationDescriptor == nullptr ||
        configurationDescriptor->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        return nullptr;
    }
    auto* begin = reinterpret_cast<UCHAR*>(configurationDescriptor);
    const ULONG total = configurationDescriptor->wTotalLength;
    PVOID at = startPosition != nullptr ? startPosition : begin;
    for (;;) {
        auto* common = USBD_ParseDescriptors(begin, total, at, USB_INTERFACE_DESCRIPTOR_TYPE);
        if (common == nullptr) {
            return nullptr;
        }
        // An interface descriptor shorter than the full structure is skipped rather than read past
        // its own length.
        if (common->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            auto* d = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(common);
            const bool match =
                (interfaceNumber == -1 || d->bInterfaceNumber == interfaceNumber) &&
                (alternateSetting == -1 || d->bAlternateSetting == alternateSetting) &&
                (interfaceClass == -1 || d->bInterfaceClass == interfaceClass) &&
                (interfaceSubClass == -1 || d->bInterfaceSubClass == interfaceSubClass) &&
                (interfaceProtocol == -1 || d->bInterfaceProtocol == interfaceProtocol);
            if (match) {
                return d;
            }
        }
        // The next search starts just past this descriptor, so a non-matching one is not found
        // again. ParseDescriptors checked that its bLength fits, so `at` stays at or below the
        // end.
        at = reinterpret_cast<UCHAR*>(common) + common->bLength;
    }
}

namespace {

void FillInterfaceInformation(PUSBD_INTERFACE_INFORMATION info,
                              PUSB_INTERFACE_DESCRIPTOR descriptor) {
    // Length depends on the endpoint count. The pipe fields other than MaximumTransferSize stay
    // zero from the caller's memset, for the bus to fill in.
    info->Length = GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints);
    info->InterfaceNumber = descriptor->bInterfaceNumber;
    info->AlternateSetting = descriptor->bAlternateSetting;
    info->NumberOfPipes = descriptor->bNumEndpoints;
    for (ULONG i = 0; i < descriptor->bNumEndpoints; ++i) {
        info->Pipes[i].MaximumTransferSize = KZ_USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    }
}

}  // namespace

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList) {
    if (configurationDescriptor == nullptr || interfaceList == nullptr ||
        interfaceList[0].InterfaceDescriptor == nullptr) {
        return nullptr;
    }
    // _URB_SELECT_CONFIGURATION already contains one USBD_INTERFACE_INFORMATION, so it is removed
    // before each entry adds its own size. With two interfaces of 2 and 1 endpoints, the size is
    // the base size plus GET_USBD_INTERFACE_SIZE(2) plus GET_USBD_INTERFACE_SIZE(1).
    ULONG size = sizeof(struct _URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
    for (auto* entry = interfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
        size += GET_USBD_INTERFACE_SIZE(entry->InterfaceDescriptor->bNumEndpoints);
    }
    // Hdr.Length is a USHORT, so a larger request could not state its own size.
    if (size > 0xFFFF) {
        return nullptr;
    }
    // This URB carries KZ_USB_URB_TAG, not the kit tag, so a free that names a tag must use this
    // one.
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, KZ_USB_URB_TAG));
    if (urb == nullptr) {
        return nullptr;
    }
    std::memset(urb, 0, size);
    urb->UrbSelectConfiguration.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.Hdr.Length = static_cast<USHORT>(size);
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configurationDescriptor;
    auto* info = &urb->UrbSelectConfiguration.Interface;
    for (auto* entry = interfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
        FillInterfaceInformation(info, entry->InterfaceDescriptor);
        // The entry's pointer refers to memory inside the URB, so it is valid only as long as the
        // URB is.
        entry->Interface = info;
        // Each block is as long as its own endpoint count requires, so the next one begins Length
        // bytes further on.
        info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<UCHAR*>(info) +
                                                             info->Length);
    }
    return urb;
}

PURB KzUsbCreateSelectInterfaceRequest(USBD_CONFIGURATION_HANDLE configurationHandle,
                                       PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor) {
    if (interfaceDescriptor == nullptr) {
        return nullptr;
    }
    // The size comes from this interface's endpoint count alone, because a select-interface URB
    // holds one interface.
    const USHORT size = GET_SELECT_INTERFACE_REQUEST_SIZE(interfaceDescriptor->bNumEndpoints);
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, KZ_USB_URB_TAG));
    if (urb == nullptr) {
        return nullptr;
    }
    std::memset(urb, 0, size);
    urb->UrbSelectInterface.Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
    urb->UrbSelectInterface.Hdr.Length = size;
    // The handle is copied as given. A select-interface request is only meaningful for a
    // configuration the bus has already selected.
    urb->UrbSelectInterface.ConfigurationHandle = configurationHandle;
    FillInterfaceInformation(&urb->UrbSelectInterface.Interface, interfaceDescriptor);
    return urb;
}

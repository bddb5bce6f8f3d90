// The class kit's USB lower device and interface descriptions.
#include "platform/usb/usb_lower_device.h"

#include <cstring>

#include "platform/kernel/event.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"
#include "platform/usb/usb_host_controller.h"
#include "platform/usb/usb_pipe.h"
#include "platform/usb/usbd_lib.h"

// Returns a zeroed URB from nonpaged pool under the kit's tag, or null without memory. Every
// caller here frees it with ExFreePoolWithTag and the same tag, so a URB made elsewhere must not
// be given back through that path.
PURB KzUsbAllocateKitUrb(ULONG size) {
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, KZ_USB_KIT_TAG));
    if (urb != nullptr) {
        std::memset(urb, 0, size);
    }
    return urb;
}

namespace {

// Grows a pointer array by `step` entries; false without memory (the array is unchanged).
template <typename T>
bool Grow(T*** array, ULONG* capacity, ULONG count, ULONG step) {
    // The new array holds the old `count` pointers and nulls after them. For example, capacity 3,
    // count 3 and step 3 give six entries: three copied and three null. The old array is freed
    // only after the copy, and only when there was one.
    const ULONG newCapacity = *capacity + step;
    auto** grown = static_cast<T**>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(T*) * newCapacity, KZ_USB_KIT_TAG));
    if (grown == nullptr) {
        return false;
    }
    std::memset(grown, 0, sizeof(T*) * newCapacity);
    if (*array != nullptr) {
        std::memcpy(grown, *array, sizeof(T*) * count);
        ExFreePoolWithTag(*array, KZ_USB_KIT_TAG);
    }
    *array = grown;
    *capacity = newCapacity;
    return true;
}

// STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager's completion here, so the IRP stays the
// waiting caller's to read and free with IoFreeIrp.
NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

UsbLowerDevice::UsbLowerDevice()
    : physicalDevice_(nullptr),
      configurationHandle_(nullptr),
      configuration_(nullptr),
      interfaces_(nullptr),
      interfaceCount_(0),
      interfaceCapacity_(0),
      pipes_(nullptr),
      pipeCount_(0),
      pipeCapacity_(0) {}

// ReleaseConfiguration runs first, while the back-pointers still hold. They are nulled next so
// that an interface destroyed later does not call RemoveInterface on this freed object, since its
// destructor checks device_ first.
UsbLowerDevice::~UsbLowerDevice() {
    ReleaseConfiguration();
    for (ULONG i = 0; i < pipeCount_; ++i) {
        pipes_[i]->device_ = nullptr;  // a pipe that outlives the device forgets it
    }
    for (ULONG i = 0; i < interfaceCount_; ++i) {
        interfaces_[i]->device_ = nullptr;
    }
    if (interfaces_ != nullptr) {
        ExFreePoolWithTag(interfaces_, KZ_USB_KIT_TAG);
    }
    if (pipes_ != nullptr) {
        ExFreePoolWithTag(pipes_, KZ_USB_KIT_TAG);
    }
}

// A null device is still stored, and then every request method refuses with STATUS_NO_SUCH_DEVICE
// or AC_NO_DEVICE.
NTSTATUS UsbLowerDevice::Initialize(PDEVICE_OBJECT physicalDevice) {
    physicalDevice_ = physicalDevice;
    return physicalDevice != nullptr ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
}

// An IRP for the lower device needs that device's stack depth; with no device, one location is
// asked for.
CCHAR UsbLowerDevice::StackRequirement() const {
    return physicalDevice_ != nullptr ? physicalDevice_->StackSize : 1;
}

// Waits for the URB on an IRP of its own and returns the IRP's final status, so the caller must be
// able to wait. A timeoutMs of 0 passes no timeout, which means the wait has no bound.
NTSTATUS UsbLowerDevice::SubmitUrb(PURB urb, ULONG timeoutMs) {
    KzVerifierCheckCanWait("a synchronous URB submission");
    if (physicalDevice_ == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    if (urb == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PIRP irp = IoAllocateIrp(StackRequirement(), FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The overload below sets SignalDone for success, error and cancel alike, so `done` is
    // signalled whatever the outcome.
    NTSTATUS status = SubmitUrb(irp, urb, SignalDone, &done);
    if (status == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = KzRelativeMs(timeoutMs);
        const NTSTATUS wait = KeWaitForSingleObject(&done, Executive, KernelMode, FALSE,
                                                    timeoutMs != 0 ? &timeout : nullptr);
        // The IRP is cancelled and then waited for without a bound, so it is freed only after its
        // completion routine has run. The result is STATUS_TIMEOUT even if the IRP completed
        // successfully in between.
        if (wait == STATUS_TIMEOUT) {
            // The bus gives the IRP back at once when it is cancelled; if it
            // completed in between, the wait below returns at once too.
            KzUsbHostController::CancelIrp(irp);
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            IoFreeIrp(irp);
            return STATUS_TIMEOUT;
        }
    } else {
        // Completed inline: the completion routine ran already.
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    // The result comes from the IRP, not from IoCallDriver, because the completion routine has
    // already run on both paths above.
    status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

// The caller owns `irp` and must free it after completion. With a completion routine, the returned
// status is only what IoCallDriver gave; the real result arrives in the routine.
NTSTATUS UsbLowerDevice::SubmitUrb(PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE completionRoutine,
                                   PVOID context) {
    if (physicalDevice_ == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    if (irp == nullptr || urb == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    KzUsbSetUrbOnNextStackLocation(irp, urb);
    if (completionRoutine != nullptr) {
        IoSetCompletionRoutine(irp, completionRoutine, context, TRUE, TRUE, TRUE);
    }
    return IoCallDriver(physicalDevice_, irp);
}

// A successful read of fewer bytes than a device descriptor becomes STATUS_DEVICE_DATA_ERROR. The
// URB is freed on every path after allocation.
NTSTATUS UsbLowerDevice::GetDeviceDescriptor(PUSB_DEVICE_DESCRIPTOR descriptor) {
    if (descriptor == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (physicalDevice_ == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    PURB urb = KzUsbAllocateKitUrb(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    UsbBuildGetDescriptorRequest(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, descriptor, nullptr,
                                 sizeof(USB_DEVICE_DESCRIPTOR), nullptr);
    NTSTATUS status = SubmitUrb(urb);
    if (NT_SUCCESS(status) &&
        urb->UrbControlDescriptorRequest.TransferBufferLength < sizeof(USB_DEVICE_DESCRIPTOR)) {
        status = STATUS_DEVICE_DATA_ERROR;
    }
    ExFreePoolWithTag(urb, KZ_USB_KIT_TAG);
    return status;
}

// Reads the configuration descriptor in two steps: first the fixed header, to learn wTotalLength,
// then the whole of it into a buffer of that size. A second call while a handle is held returns
// AC_ALREADY_CONFIGURED.
AC_STATUS UsbLowerDevice::Configure() {
    if (physicalDevice_ == nullptr) {
        return AC_NO_DEVICE;
    }
    if (configurationHandle_ != nullptr) {
        return AC_ALREADY_CONFIGURED;
    }
    // The configuration descriptor: its header first for the total length.
    USB_CONFIGURATION_DESCRIPTOR header{};
    PURB urb = KzUsbAllocateKitUrb(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
    if (urb == nullptr) {
        return AC_COULD_NOT_PRECONFIGURE_INTERFACE;
    }
    UsbBuildGetDescriptorRequest(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, &header, nullptr,
                                 sizeof(header), nullptr);
    // A header claiming fewer bytes than itself is refused before any allocation is sized from it.
    if (!NT_SUCCESS(SubmitUrb(urb)) ||
        urb->UrbControlDescriptorRequest.TransferBufferLength < sizeof(header) ||
        header.wTotalLength < sizeof(header)) {
        ExFreePoolWithTag(urb, KZ_USB_KIT_TAG);
        return AC_FAILED_TO_GET_DESCRIPTOR;
    }
    const ULONG total = header.wTotalLength;
    auto* config = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(
        ExAllocatePoolWithTag(NonPagedPool, total, KZ_USB_KIT_TAG));
    if (config == nullptr) {
        ExFreePoolWithTag(urb, KZ_USB_KIT_TAG);
        return AC_COULD_NOT_PRECONFIGURE_INTERFACE;
    }
    // The second request is built on a zeroed URB, like the first, so nothing the bus wrote back
    // for the header read carries over.
    std::memset(urb, 0, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
    UsbBuildGetDescriptorRequest(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, config, nullptr, total,
                                 nullptr);
    // The full read must match the header exactly. For example, if the header said 34 bytes but
    // the device returns 32 bytes, or a copy whose wTotalLength says 40, the result is
    // AC_FAILED_TO_GET_DESCRIPTOR.
    const bool read = NT_SUCCESS(SubmitUrb(urb)) &&
                      urb->UrbControlDescriptorRequest.TransferBufferLength == total &&
                      config->wTotalLength == total;
    ExFreePoolWithTag(urb, KZ_USB_KIT_TAG);
    if (!read) {
        ExFreePoolWithTag(config, KZ_USB_KIT_TAG);
        return AC_FAILED_TO_GET_DESCRIPTOR;
    }

    // Every interface of the configuration, at the registered setting or 0.
    constexpr ULONG kMaxInterfaces = 32;
    // The extra entry stays zeroed and ends the list for USBD_CreateConfigurationRequestEx.
    USBD_INTERFACE_LIST_ENTRY list[kMaxInterfaces + 1] = {};
    ULONG count = 0;
    // Numbers missing from the descriptor are skipped. For example, with bNumInterfaces 2 and
    // interfaces 0 and 2, number 1 is passed over and the loop ends after number 2.
    for (ULONG number = 0; number < kMaxInterfaces && count < config->bNumInterfaces; ++number) {
        if (USBD_ParseConfigurationDescriptorEx(config, config, number, -1, -1, -1, -1) ==
            nullptr) {
            continue;
        }
        UCHAR setting = 0;
        // If several registered interfaces share a number, the last one's setting is the one
        // selected.
        for (ULONG i = 0; i < interfaceCount_; ++i) {
            if (interfaces_[i]->InterfaceNumber() == number) {
                setting = interfaces_[i]->InitialAlternateSetting();
            }
        }
        list[count].InterfaceDescriptor =
            USBD_ParseConfigurationDescriptorEx(config, config, number, setting, -1, -1, -1);
        // A registered setting that the configuration lacks fails the whole configuration, instead
        // of falling back to setting 0.
        if (list[count].InterfaceDescriptor == nullptr) {
            ExFreePoolWithTag(config, KZ_USB_KIT_TAG);
            return AC_COULD_NOT_LOCATE_INTERFACE;
        }
        ++count;
    }
    // Each registered interface must exist in the configuration, even one the selection would not
    // use.
    for (ULONG i = 0; i < interfaceCount_; ++i) {
        if (USBD_ParseConfigurationDescriptorEx(config, config, interfaces_[i]->InterfaceNumber(),
                                                -1, -1, -1, -1) == nullptr) {
            ExFreePoolWithTag(config, KZ_USB_KIT_TAG);
            return AC_COULD_NOT_LOCATE_INTERFACE;
        }
    }
    // This URB comes from the USBD library rather than KzUsbAllocateKitUrb, which is why it is
    // freed with ExFreePool.
    PURB select = USBD_CreateConfigurationRequestEx(config, list);
    if (select == nullptr) {
        ExFreePoolWithTag(config, KZ_USB_KIT_TAG);
        return AC_COULD_NOT_PRECONFIGURE_INTERFACE;
    }
    // On failure nothing is recorded, so the device stays unconfigured and Configure can be called
    // again.
    if (!NT_SUCCESS(SubmitUrb(select))) {
        ExFreePool(select);
        ExFreePoolWithTag(config, KZ_USB_KIT_TAG);
        return AC_CONFIGURATION_REQUEST_FAILED;
    }
    configuration_ = config;
    configurationHandle_ = select->UrbSelectConfiguration.ConfigurationHandle;
    // list[i].Interface points into the select URB that the bus filled in, so the records and pipe
    // bindings are copied out before that URB is freed.
    for (ULONG i = 0; i < count; ++i) {
        const USBD_INTERFACE_INFORMATION& info = *list[i].Interface;
        for (ULONG k = 0; k < interfaceCount_; ++k) {
            if (interfaces_[k]->InterfaceNumber() == info.InterfaceNumber) {
                interfaces_[k]->Record(info);
            }
        }
        BindPipes(info);
    }
    ExFreePool(select);
    return AC_SUCCESS;
}

// A select-configuration request with no descriptor asks the device to unconfigure. This object's
// descriptor, handle and records are left as they are; ReleaseConfiguration clears those.
NTSTATUS UsbLowerDevice::Unconfigure() {
    if (physicalDevice_ == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    const ULONG size = sizeof(struct _URB_SELECT_CONFIGURATION);
    PURB urb = KzUsbAllocateKitUrb(size);
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    urb->UrbSelectConfiguration.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.Hdr.Length = static_cast<USHORT>(size);
    urb->UrbSelectConfiguration.ConfigurationDescriptor = nullptr;
    const NTSTATUS status = SubmitUrb(urb);
    ExFreePoolWithTag(urb, KZ_USB_KIT_TAG);
    return status;
}

// Local state only: no request reaches the device. A second call finds nothing to free.
void UsbLowerDevice::ReleaseConfiguration() {
    if (configuration_ != nullptr) {
        ExFreePoolWithTag(configuration_, KZ_USB_KIT_TAG);
        configuration_ = nullptr;
    }
    configurationHandle_ = nullptr;
    ClearInterfaceRecords();
    ClearPipeHandles();
}

// Grows the array three entries at a time. The same interface can be added twice, unlike a pipe.
NTSTATUS UsbLowerDevice::AddInterface(UsbInterface* usbInterface) {
    if (usbInterface == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (interfaceCount_ == interfaceCapacity_ &&
        !Grow(&interfaces_, &interfaceCapacity_, interfaceCount_, 3)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    interfaces_[interfaceCount_++] = usbInterface;
    return STATUS_SUCCESS;
}

// Only the first match is removed. Later entries shift down to keep their order, which Configure's
// last-match-wins rule depends on. An unknown pointer is ignored.
void UsbLowerDevice::RemoveInterface(UsbInterface* usbInterface) {
    for (ULONG i = 0; i < interfaceCount_; ++i) {
        if (interfaces_[i] == usbInterface) {
            for (ULONG k = i + 1; k < interfaceCount_; ++k) {
                interfaces_[k - 1] = interfaces_[k];
            }
            interfaces_[--interfaceCount_] = nullptr;
            return;
        }
    }
}

UsbInterface* UsbLowerDevice::InterfaceAt(ULONG index) const {
    return index < interfaceCount_ ? interfaces_[index] : nullptr;
}

// An interfaceClass of -1 matches every interface.
void UsbLowerDevice::ClearInterfaceRecords(LONG interfaceClass) {
    for (ULONG i = 0; i < interfaceCount_; ++i) {
        if (interfaceClass == -1 || interfaces_[i]->InterfaceClass() == interfaceClass) {
            interfaces_[i]->Clear();
        }
    }
}

// A pipe already present counts as added, so a duplicate never appears in the array. The array
// grows four entries at a time.
NTSTATUS UsbLowerDevice::AddPipe(UsbPipe* pipe) {
    if (pipe == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < pipeCount_; ++i) {
        if (pipes_[i] == pipe) {
            return STATUS_SUCCESS;
        }
    }
    if (pipeCount_ == pipeCapacity_ && !Grow(&pipes_, &pipeCapacity_, pipeCount_, 4)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pipes_[pipeCount_++] = pipe;
    return STATUS_SUCCESS;
}

void UsbLowerDevice::RemovePipe(UsbPipe* pipe) {
    for (ULONG i = 0; i < pipeCount_; ++i) {
        if (pipes_[i] == pipe) {
            // The last pipe moves into the gap, so pipe order is not kept, unlike interface order.
            pipes_[i] = pipes_[--pipeCount_];
            pipes_[pipeCount_] = nullptr;
            return;
        }
    }
}

void UsbLowerDevice::ClearPipeHandles() {
    for (ULONG i = 0; i < pipeCount_; ++i) {
        pipes_[i]->ClearHandle();
    }
}

// Each registered pipe whose endpoint address appears among the interface's pipes is bound to that
// pipe's information. Pipes with no matching endpoint keep whatever handle they had.
void UsbLowerDevice::BindPipes(const USBD_INTERFACE_INFORMATION& interfaceInformation) {
    for (ULONG p = 0; p < interfaceInformation.NumberOfPipes; ++p) {
        const USBD_PIPE_INFORMATION& info = interfaceInformation.Pipes[p];
        for (ULONG i = 0; i < pipeCount_; ++i) {
            if (pipes_[i]->EndpointAddress() == info.EndpointAddress) {
                pipes_[i]->Bind(info);
            }
        }
    }
}

NTSTATUS UsbLowerDevice::GetCurrentFrameNumber(PULONG frameNumber) {
    if (frameNumber == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PURB urb = KzUsbAllocateKitUrb(sizeof(struct _URB_GET_CURRENT_FRAME_NUMBER));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    UsbBuildGetCurrentFrameNumberRequest(urb);
    // A missing device is caught by SubmitUrb, and any failure reports frame number 0.
    const NTSTATUS status = SubmitUrb(urb);
    *frameNumber = NT_SUCCESS(status) ? urb->UrbGetCurrentFrameNumber.FrameNumber : 0;
    ExFreePoolWithTag(urb, KZ_USB_KIT_TAG);
    return status;
}

// Returns a URB the caller submits and then frees with ExFreePoolWithTag and the kit's tag, or
// null without memory. IN requests carry USBD_SHORT_TRANSFER_OK, so a shorter answer than `length`
// succeeds instead of ending as USBD_STATUS_ERROR_SHORT_TRANSFER in the bus's completion.
PURB UsbLowerDevice::BuildVendorRequest(PVOID buffer, ULONG length, UCHAR reservedBits,
                                        UCHAR request, USHORT value, bool in, USHORT index,
                                        USHORT function) {
    const ULONG size = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    PURB urb = KzUsbAllocateKitUrb(size);
    if (urb != nullptr) {
        UsbBuildVendorRequest(urb, function, static_cast<USHORT>(size),
                              in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0,
                              reservedBits, request, value, index, buffer, nullptr, length,
                              nullptr);
    }
    return urb;
}

UsbInterface::UsbInterface()
    : device_(nullptr),
      number_(0),
      initialSetting_(0),
      currentSetting_(0),
      class_(0),
      handle_(nullptr) {}

// device_ is null if the interface was never registered or its device was destroyed first, and in
// either case there is nothing to leave.
UsbInterface::~UsbInterface() {
    if (device_ != nullptr) {
        device_->RemoveInterface(this);
    }
}

NTSTATUS UsbInterface::Initialize(UsbLowerDevice* device, UCHAR interfaceNumber,
                                  UCHAR alternateSetting) {
    if (device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Re-initializing moves the interface from its old device to the new one.
    if (device_ != nullptr) {
        device_->RemoveInterface(this);
    }
    device_ = device;
    number_ = interfaceNumber;
    initialSetting_ = alternateSetting;
    currentSetting_ = alternateSetting;
    const NTSTATUS status = device->AddInterface(this);
    if (!NT_SUCCESS(status)) {
        // The interface is unregistered here, so its destructor does not try to remove it.
        device_ = nullptr;  // unregistered: nothing to leave later
    }
    return status;
}

void UsbInterface::Record(const USBD_INTERFACE_INFORMATION& information) {
    currentSetting_ = information.AlternateSetting;
    class_ = information.Class;
    handle_ = information.InterfaceHandle;
}

// The handle is dropped and the setting goes back to the one the interface was initialized with.
void UsbInterface::Clear() {
    handle_ = nullptr;
    currentSetting_ = initialSetting_;
}

NTSTATUS UsbInterface::SelectAlternate(UCHAR alternateSetting) {
    if (device_ == nullptr || !device_->IsConfigured()) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PUSB_CONFIGURATION_DESCRIPTOR config = device_->ConfigurationDescriptor();
    // A setting missing from the kept descriptor is refused before any request reaches the device.
    PUSB_INTERFACE_DESCRIPTOR descriptor =
        USBD_ParseConfigurationDescriptorEx(config, config, number_, alternateSetting, -1, -1, -1);
    if (descriptor == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PURB urb = KzUsbCreateSelectInterfaceRequest(device_->ConfigurationHandle(), descriptor);
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const NTSTATUS status = device_->SubmitUrb(urb);
    // The records and pipe bindings change only when the bus accepts the selection; on failure
    // they keep the previous setting.
    if (NT_SUCCESS(status)) {
        Record(urb->UrbSelectInterface.Interface);
        device_->BindPipes(urb->UrbSelectInterface.Interface);
    }
    ExFreePool(urb);
    return status;
}

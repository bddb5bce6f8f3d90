// UsbLowerDevice and UsbInterface: the class kit's side of the USB bus.
//
// UsbLowerDevice stands for the USB device below a function driver: it sends
// URBs to the physical device object (IOCTL_INTERNAL_USB_SUBMIT_URB), reads
// the descriptors, selects and releases the configuration, and keeps the
// kit's list of interface descriptions (UsbInterface) and pipe objects
// (UsbPipe). Configure selects configuration 1 with every interface of the
// configuration: each registered UsbInterface at its alternate setting, the
// others at 0; then every registered pipe gets the handle of the endpoint
// with its address (a pipe whose endpoint is not in the selected settings
// stays closed).
//
// Objects of these classes may live inside a zero-filled driver allocation:
// the constructors set every field.
#pragma once

#include "platform/io/device_object.h"
#include "platform/io/irp.h"
#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"
#include "platform/usb/urb.h"

class UsbInterface;
class UsbPipe;

// Results of UsbLowerDevice::Configure.
enum AC_STATUS : ULONG {
    AC_SUCCESS = 0,
    AC_COULD_NOT_LOCATE_INTERFACE = 1,        // a registered interface is not in the configuration
    AC_COULD_NOT_PRECONFIGURE_INTERFACE = 2,  // the select-configuration URB could not be built
    AC_CONFIGURATION_REQUEST_FAILED = 3,      // the bus failed the select-configuration URB
    AC_FAILED_TO_INITIALIZE_INTERFACE_OBJECT = 4,
    AC_FAILED_TO_GET_DESCRIPTOR = 5,  // the configuration descriptor could not be read
    AC_FAILED_TO_OPEN_PIPE_OBJECT = 6,
    AC_NO_DEVICE = 7,           // no physical device object
    AC_ALREADY_CONFIGURED = 8,  // a configuration is selected already; nothing done
};

// Tag of the pool blocks the kit allocates (URBs it builds, the configuration descriptor).
inline constexpr ULONG KZ_USB_KIT_TAG = 0x6B557A4B;  // 'KzUk'

// A zero-filled URB of `size` bytes (non-paged pool, tag KZ_USB_KIT_TAG);
// null without memory.
PURB KzUsbAllocateKitUrb(ULONG size);

class UsbLowerDevice {
  public:
    UsbLowerDevice();
    ~UsbLowerDevice();  // ReleaseConfiguration
    UsbLowerDevice(const UsbLowerDevice&) = delete;
    UsbLowerDevice& operator=(const UsbLowerDevice&) = delete;

    // Points the lower device at the physical device object (the bus's PDO).
    // STATUS_NO_SUCH_DEVICE without one.
    NTSTATUS Initialize(PDEVICE_OBJECT physicalDevice);
    PDEVICE_OBJECT DeviceObject() const { return physicalDevice_; }
    // Stack locations an IRP needs to reach the bus.
    CCHAR StackRequirement() const;

    // Reads the 18-byte device descriptor (synchronous). STATUS_NO_SUCH_DEVICE
    // without a device; STATUS_DEVICE_DATA_ERROR when fewer than 18 bytes came.
    NTSTATUS GetDeviceDescriptor(PUSB_DEVICE_DESCRIPTOR descriptor);

    // Selects the configuration (see the file comment); AC_ALREADY_CONFIGURED
    // when one is selected. Keeps a copy of the configuration descriptor.
    AC_STATUS Configure();
    // Selects no configuration (a select-configuration URB without a
    // descriptor). The configuration's records stay until ReleaseConfiguration.
    NTSTATUS Unconfigure();
    // Forgets the configuration: descriptor copy, configuration handle,
    // interface handles and pipe handles. Nothing is sent.
    void ReleaseConfiguration();
    bool IsConfigured() const { return configurationHandle_ != nullptr; }
    USBD_CONFIGURATION_HANDLE ConfigurationHandle() const { return configurationHandle_; }
    // The kept copy of the configuration descriptor (null before Configure).
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor() const { return configuration_; }

    // The kit's interface list: a growable array of pointers that grows in
    // steps of 3. STATUS_INSUFFICIENT_RESOURCES when it cannot grow (the
    // interface stays unregistered).
    NTSTATUS AddInterface(UsbInterface* usbInterface);
    void RemoveInterface(UsbInterface* usbInterface);
    ULONG InterfaceCount() const { return interfaceCount_; }
    UsbInterface* InterfaceAt(ULONG index) const;
    // Clears the records (handles, current setting) of the registered
    // interfaces of the given class (-1: every class).
    void ClearInterfaceRecords(LONG interfaceClass = -1);

    // Pipe objects register themselves here (UsbPipe::Initialize) and leave
    // in their destructor. STATUS_INSUFFICIENT_RESOURCES when the list cannot grow.
    NTSTATUS AddPipe(UsbPipe* pipe);
    void RemovePipe(UsbPipe* pipe);
    // Clears the handle of every registered pipe.
    void ClearPipeHandles();
    // Gives the registered pipes the handles of the interface's pipes (by
    // endpoint address); pipes of endpoints not listed keep their handles.
    void BindPipes(const USBD_INTERFACE_INFORMATION& interfaceInformation);

    // Sends a URB and waits for it at PASSIVE_LEVEL or APC_LEVEL; a call at
    // DISPATCH_LEVEL or above is a verifier bug check. timeoutMs 0 waits
    // without limit; otherwise when the time passes first the URB is
    // cancelled (the bus completes it with USBD_STATUS_CANCELED) and the
    // answer is STATUS_TIMEOUT. Answers the IRP's status (the URB keeps the
    // USBD status). STATUS_NO_SUCH_DEVICE without a device,
    // STATUS_INSUFFICIENT_RESOURCES when no IRP can be allocated.
    NTSTATUS SubmitUrb(PURB urb, ULONG timeoutMs = 0);
    // Sends a URB on the caller's own IRP (allocated with at least
    // StackRequirement() locations) with the caller's completion routine
    // (invoked on success, error and cancel) and answers what IoCallDriver
    // answers. Callable at DISPATCH_LEVEL.
    NTSTATUS SubmitUrb(PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE completionRoutine, PVOID context);

    // URB_FUNCTION_GET_CURRENT_FRAME_NUMBER, synchronous.
    NTSTATUS GetCurrentFrameNumber(PULONG frameNumber);

    // Builds (zero-filled, non-paged pool, tag KZ_USB_KIT_TAG; free with
    // ExFreePool) a vendor/class request URB on the default pipe. `in`
    // selects device-to-host with USBD_SHORT_TRANSFER_OK. Null without memory.
    PURB BuildVendorRequest(PVOID buffer, ULONG length, UCHAR reservedBits, UCHAR request,
                            USHORT value, bool in, USHORT index = 0,
                            USHORT function = URB_FUNCTION_VENDOR_DEVICE);

  private:
    friend class UsbInterface;
    PDEVICE_OBJECT physicalDevice_;
    USBD_CONFIGURATION_HANDLE configurationHandle_;
    PUSB_CONFIGURATION_DESCRIPTOR configuration_;
    UsbInterface** interfaces_;
    ULONG interfaceCount_;
    ULONG interfaceCapacity_;
    UsbPipe** pipes_;
    ULONG pipeCount_;
    ULONG pipeCapacity_;
};

// One interface description of the kit: the interface number and the
// alternate setting that Configure selects; SelectAlternate changes the
// setting later (URB_FUNCTION_SELECT_INTERFACE) and rebinds the pipes.
class UsbInterface {
  public:
    UsbInterface();
    ~UsbInterface();  // leaves the device's interface list
    UsbInterface(const UsbInterface&) = delete;
    UsbInterface& operator=(const UsbInterface&) = delete;

    // Records the description and registers it with the device's interface
    // list (the status of UsbLowerDevice::AddInterface).
    NTSTATUS Initialize(UsbLowerDevice* device, UCHAR interfaceNumber, UCHAR alternateSetting);

    // Selects an alternate setting of this interface on a configured device.
    // STATUS_INVALID_DEVICE_STATE when not configured, STATUS_INVALID_PARAMETER
    // when the configuration has no such setting, the bus's status otherwise.
    NTSTATUS SelectAlternate(UCHAR alternateSetting);

    UCHAR InterfaceNumber() const { return number_; }
    UCHAR InitialAlternateSetting() const { return initialSetting_; }
    UCHAR CurrentAlternateSetting() const { return currentSetting_; }
    UCHAR InterfaceClass() const { return class_; }
    USBD_INTERFACE_HANDLE Handle() const { return handle_; }
    bool IsSelected() const { return handle_ != nullptr; }
    UsbLowerDevice* Device() const { return device_; }

    // Forgets the handle and current setting (after the device was unconfigured).
    void Clear();
    // Used by UsbLowerDevice::Configure.
    void Record(const USBD_INTERFACE_INFORMATION& information);

  private:
    friend class UsbLowerDevice;  // forgets itself in interfaces that outlive it
    UsbLowerDevice* device_;
    UCHAR number_;
    UCHAR initialSetting_;
    UCHAR currentSetting_;
    UCHAR class_;
    USBD_INTERFACE_HANDLE handle_;
};

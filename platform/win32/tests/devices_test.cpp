// The device database as SetupAPI reads it, device notifications, and
// CreateFileA / DeviceIoControl reaching a driver as requests of the process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/io/irp.h"
#include "platform/io/object_namespace.h"
#include "platform/io/unicode_string.h"
#include "platform/win32/guid_text.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

constexpr GUID kUsbClass = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr GUID kOtherClass = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kMediaClass = {
    0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// The one control code Control accepts; any other code is refused with STATUS_INVALID_PARAMETER.
constexpr ULONG kEcho = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);

// What the test driver saw of the requests that reached it.
struct DriverLog {
    // g_log is a global shared by every test, so SetUp resets it before each test.
    int opens = 0;
    int closes = 0;
    // One entry per control request that reached the driver, in arrival order, true when
    // IoIs32bitProcess said the request came from a 32-bit process.
    std::vector<bool> from32Bit;
} g_log;

NTSTATUS OpenClose(PDEVICE_OBJECT, PIRP irp) {
    const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    (major == IRP_MJ_CREATE ? g_log.opens : g_log.closes) += major == IRP_MJ_CLEANUP ? 0 : 1;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Echoes the input reversed; a request shorter than 4 bytes is refused.
NTSTATUS Control(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    g_log.from32Bit.push_back(IoIs32bitProcess(irp) != FALSE);
    const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    // The default answer: any other code, or a buffer that fails the length check, completes with
    // STATUS_INVALID_PARAMETER and 0 bytes returned.
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    irp->IoStatus.Information = 0;
    // Input and output share the one system buffer of a buffered request, so reversing it in place
    // is the reply; for example, input 1,2,3,4 comes back as 4,3,2,1 with Information 4.
    if (stack->Parameters.DeviceIoControl.IoControlCode == kEcho && in >= 4 && out >= in) {
        auto* bytes = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
        std::reverse(bytes, bytes + in);
        irp->IoStatus.Information = in;
        status = STATUS_SUCCESS;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

class DevicesTest : public Win32Fixture, public ::testing::WithParamInterface<unsigned> {
  protected:
    // The parameter, 32 or 64, is the word size of the program the fixture runs as, and it selects
    // the record sizes and the 32-bit flag the tests expect.
    DevicesTest() : Win32Fixture(GetParam()) {}
    void SetUp() override {
        g_log = DriverLog{};
        // This test's namespace stays active for the device and interfaces set up below; TearDown
        // clears it just before the fixture's own teardown.
        KzNamespaceSetActive(&namespace_);
        driver_ = new DRIVER_OBJECT;
        driver_->MajorFunction[IRP_MJ_CREATE] = OpenClose;
        driver_->MajorFunction[IRP_MJ_CLEANUP] = OpenClose;
        driver_->MajorFunction[IRP_MJ_CLOSE] = OpenClose;
        driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
        ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_),
                  STATUS_SUCCESS);
        std::map<DWORD, KzDeviceProperty> properties;
        properties[SPDRP_DEVICEDESC] = KzDeviceProperty::Text("Test Unit");
        properties[SPDRP_MFG] = KzDeviceProperty{REG_BINARY, {}};  // written without data
        properties[SPDRP_HARDWAREID] = KzDeviceProperty::MultiText(
            {"USB\\VID_2E1A&PID_4001&REV_0100", "USB\\VID_2E1A&PID_4001"});
        // Both devices are of the media class. kInstance gets a USB-class interface with no
        // reference string and an other-class interface with reference string wave; the second
        // device gets a USB-class interface whose path is not kept.
        ASSERT_TRUE(database_.AddDevice(kInstance, kMediaClass, properties));
        ASSERT_TRUE(database_.AddDevice("USB\\VID_1234&PID_0001\\7", kMediaClass, {}));
        usbPath_ = database_.RegisterInterface(kInstance, kUsbClass, "", device_);
        otherPath_ = database_.RegisterInterface(kInstance, kOtherClass, "wave", device_);
        database_.RegisterInterface("USB\\VID_1234&PID_0001\\7", kUsbClass, "", device_);
    }
    void TearDown() override {
        // The devices, and with them their interfaces, are removed before the device object they
        // point at is deleted.
        database_.RemoveDevice(kInstance);
        database_.RemoveDevice("USB\\VID_1234&PID_0001\\7");
        IoDeleteDevice(device_);
        ObDereferenceObject(driver_);
        KzNamespaceSetActive(nullptr);
        Win32Fixture::TearDown();
    }
    // The SP_DEVINFO_DATA and SP_DEVICE_INTERFACE_DATA size each word size expects: 28 bytes for a
    // 32-bit program, 32 for a 64-bit one. Any other size, such as 30 below, is refused.
    DWORD InfoSize() const { return GetParam() == 32 ? 28 : 32; }

    static constexpr char kInstance[] = "USB\\VID_2E1A&PID_4001\\5&1";
    KzObjectNamespace namespace_;
    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT device_ = nullptr;
    std::string usbPath_;
    std::string otherPath_;
};

TEST_P(DevicesTest, InterfacePathsAreBuiltAsWindowsBuildsThem) {
    // The path is \\?\, then the instance id lowercased with each backslash turned into #, then #
    // and the lowercase class GUID in braces.
    EXPECT_EQ(usbPath_, "\\\\?\\usb#vid_2e1a&pid_4001#5&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    // A reference string is appended after a further backslash.
    EXPECT_EQ(otherPath_, "\\\\?\\usb#vid_2e1a&pid_4001#5&1#" + KzGuidText(kOtherClass) + "\\wave");
    const auto instance = registry_.GetString(
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"
        u"{a5dcbf10-6530-11d2-901f-00c04fb951ed}\\##?#usb#vid_2e1a&pid_4001#5&1#"
        u"{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
        u"DeviceInstance");
    ASSERT_TRUE(instance.has_value());
    EXPECT_EQ(*instance, u"USB\\VID_2E1A&PID_4001\\5&1");
}

TEST_P(DevicesTest, InterfaceSetsHoldPresentInterfacesAndSizesFollowTheWordSize) {
    // Only kInstance's USB interface is enabled, so DIGCF_PRESENT keeps one device.
    database_.SetInterfaceState(usbPath_, true);
    HDEVINFO set =
        SetupDiGetClassDevsA(&kUsbClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA info{};
    info.cbSize = InfoSize();
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &info));  // the other device's interface is disabled
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = InfoSize();
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, &info, &kUsbClass, 0, &iface));
    EXPECT_EQ(iface.Flags, SPINT_ACTIVE);
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // 4 bytes for cbSize, then the narrow path and its terminator.
    EXPECT_EQ(required, 4 + usbPath_.size() + 1);
    std::vector<char> storage(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    detail->cbSize = GetParam() == 32 ? 8 : 5;  // the other program's layout
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, required, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    // 5 for a 32-bit program and 8 for a 64-bit one; the buffer is large enough both times, so
    // only cbSize decides.
    detail->cbSize = GetParam() == 32 ? 5 : 8;
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, required, nullptr, nullptr));
    EXPECT_EQ(std::string(detail->DevicePath), usbPath_);
    info.cbSize = 30;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST_P(DevicesTest, PropertiesAndInstanceIdsAnswerTheSizeTheyNeed) {
    // The enumerator is a full instance id and DIGCF_PRESENT is not passed, so the disabled
    // interface still counts.
    HDEVINFO set = SetupDiGetClassDevsA(&kUsbClass, "USB\\VID_2E1A&PID_4001\\5&1", nullptr,
                                        DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA info{};
    info.cbSize = InfoSize();
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &info));  // the enumerator kept one device
    BYTE small[8];
    DWORD required = 0;
    DWORD type = 0;
    // The 8 bytes cannot hold both hardware ids, so the call fails and writes the size it needs to
    // required.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_HARDWAREID, &type, small,
                                                   sizeof small, &required));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> ids(required);
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_HARDWAREID, &type, ids.data(),
                                                  required, nullptr));
    EXPECT_EQ(type, REG_MULTI_SZ);
    // Read as a narrow string, the buffer stops at the first id's terminator; the list's closing
    // zero is checked as the last byte.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ids.data())), "USB\\VID_2E1A&PID_4001&REV_0100");
    EXPECT_EQ(ids.back(), 0);
    // SetUp gave no SPDRP_DRIVER, and a property that is missing answers ERROR_INVALID_DATA.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_DRIVER, nullptr, small,
                                                   sizeof small, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    // A property without data answers zero bytes.
    EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_MFG, &type, small, sizeof small,
                                                  &required));
    EXPECT_EQ(required, 0u);
    char id[64];
    ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, nullptr));
    EXPECT_STREQ(id, kInstance);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_P(DevicesTest, ControlRequestsReachTheDriverAsTheProcessAsks) {
    EXPECT_EQ(CreateFileA(usbPath_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);  // not enabled
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    database_.SetInterfaceState(otherPath_, true);
    // Another reference string of an enabled interface reaches the same device.
    std::string global = otherPath_.substr(0, otherPath_.size() - 4) + "global";
    HANDLE file = CreateFileA(global.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The open reached the driver as a single create.
    EXPECT_EQ(g_log.opens, 1);
    BYTE data[4] = {1, 2, 3, 4};
    BYTE answer[8] = {};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(file, kEcho, data, 4, answer, sizeof answer, &returned, nullptr));
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(answer[0], 4);
    EXPECT_EQ(answer[3], 1);
    // 2 input bytes fail the driver's 4-byte minimum, and its STATUS_INVALID_PARAMETER comes back
    // as ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(DeviceIoControl(file, kEcho, data, 2, answer, sizeof answer, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Both requests reached the driver, the refused one too, and each is marked 32-bit exactly
    // when the fixture runs a 32-bit program.
    EXPECT_EQ(g_log.from32Bit, std::vector<bool>(2, GetParam() == 32));
    EXPECT_TRUE(CloseHandle(file));
    // Cleanup and close both reach OpenClose, but only the close is counted.
    EXPECT_EQ(g_log.closes, 1);
    EXPECT_FALSE(DeviceIoControl(file, kEcho, data, 4, answer, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_P(DevicesTest, TheWideFormsFindAndOpenTheSameInterface) {
    database_.SetInterfaceState(usbPath_, true);
    // The enumerator names only vendor and product, and DIGCF_PRESENT is passed; only the enabled
    // USB interface is found, at index 0.
    HDEVINFO set = SetupDiGetClassDevsW(&kUsbClass, u"USB\\VID_2E1A&PID_4001", nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = InfoSize();
    // With no device record given, the interfaces of the whole set are enumerated.
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbClass, 0, &iface));
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbClass, 1, &iface));
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, nullptr));
    // 4 bytes for cbSize plus the path in 16-bit units with its terminator; for example, a
    // 60-character path needs 4 + 61 * 2 = 126 bytes.
    EXPECT_EQ(required, 4 + (usbPath_.size() + 1) * 2);
    std::vector<std::uint8_t> storage(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = GetParam() == 32 ? 5 : 8;  // the narrow record's size for a 32-bit program
    // A 32-bit program's wide record is 6 bytes, so the narrow size 5 is refused first; a 64-bit
    // program uses 8 for both forms.
    if (GetParam() == 32) {
        EXPECT_FALSE(
            SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
        detail->cbSize = 6;
    }
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr, nullptr));
    const std::u16string path(detail->DevicePath);
    EXPECT_EQ(path, KzUtf8ToU16(usbPath_));
    SetupDiDestroyDeviceInfoList(set);

    // The wide path copied out of the detail still opens the device after the set has been
    // destroyed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(g_log.opens, 1);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(
        CreateFileW(u"\\\\.\\NoSuchDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A window of a user thread registered for one class hears that class's
// arrivals and removals, in order, on its own thread.
struct Listener {
    // Written only on the listener's thread; the test reads it after waiting for that thread to
    // end.
    std::vector<std::string> heard;
    HWND window = nullptr;
    HDEVNOTIFY notify = nullptr;
    // Manual-reset events that start unsignalled: ready is set once registration is done, heardTwo
    // when the second notice arrives.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE heardTwo = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // self is null for messages that arrive while CreateWindowExA runs, before GWLP_USERDATA
        // is set, hence the check.
        auto* self = reinterpret_cast<Listener*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (message == WM_DEVICECHANGE && self != nullptr) {
            auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
            std::string entry(wParam == DBT_DEVICEARRIVAL ? "+" : "-");
            entry += b->dbcc_name;
            self->heard.push_back(entry);
            // Two notices, an arrival and then a removal, are what the test waits for.
            if (self->heard.size() == 2) {
                SetEvent(self->heardTwo);
            }
        }
        // Closing unregisters the notification, destroys the window and posts quit, which ends the
        // loop in Main.
        if (message == WM_CLOSE) {
            UnregisterDeviceNotification(self->notify);
            DestroyWindow(window);
            PostQuitMessage(0);
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
    static DWORD Main(LPVOID p) {
        auto* self = static_cast<Listener*>(p);
        WNDCLASSA c{};
        c.lpfnWndProc = Proc;
        c.lpszClassName = "KzListener";
        RegisterClassA(&c);
        self->window = CreateWindowExA(0, "KzListener", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                       nullptr, nullptr);
        SetWindowLongPtrA(self->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        DEV_BROADCAST_DEVICEINTERFACE_A filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kUsbClass;
        self->notify =
            RegisterDeviceNotificationA(self->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        // Signalled only after registering, so none of the test's interface changes can come
        // before the registration.
        SetEvent(self->ready);
        MSG msg;
        // GetMessageA answers 0 for the quit message; a negative answer also ends the loop.
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageA(&msg);
        }
        UnregisterClassA("KzListener", nullptr);
        return 0;
    }
};

TEST_P(DevicesTest, RegisteredWindowsHearArrivalAndRemovalOfTheirClass) {
    // The listener lives on the test's stack, so the thread must end, checked at the wait below,
    // before the test returns.
    Listener listener;
    HANDLE thread = CreateThread(nullptr, 0, Listener::Main, &listener, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(listener.ready, 10000), WAIT_OBJECT_0);
    ASSERT_NE(listener.notify, nullptr);
    database_.SetInterfaceState(otherPath_, true);  // another class: not heard
    database_.SetInterfaceState(usbPath_, true);
    // Removing the device also removes its enabled USB interface, and that is heard as a removal
    // of usbPath_.
    database_.RemoveDevice(kInstance);
    ASSERT_EQ(WaitForSingleObject(listener.heardTwo, 10000), WAIT_OBJECT_0);
    // Handled by Proc on the listener's window, which ends that thread's message loop.
    SendMessageA(listener.window, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"+" + usbPath_, "-" + usbPath_}));
    for (HANDLE h : {thread, listener.ready, listener.heardTwo}) {
        CloseHandle(h);
    }
}

// Runs every test once as a 32-bit and once as a 64-bit program, named Bits32 and Bits64.
INSTANTIATE_TEST_SUITE_P(WordSizes, DevicesTest, ::testing::Values(32u, 64u),
                         [](const auto& info) { return info.param == 32 ? "Bits32" : "Bits64"; });

}  // namespace

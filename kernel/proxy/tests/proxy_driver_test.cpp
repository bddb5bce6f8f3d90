// The proxy driver and its devices: names by unit, the Parameters value, the per-handle
// context, requests outside device control.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/proxy/kz_proxy_driver.h"
#include "kernel/proxy/tests/support/proxy_fixture.h"
#include "platform/io/irp.h"
#include "platform/io/unicode_string.h"
#include "platform/kernel/wait.h"
#include "shared/kz_driver_entries.h"

namespace {

// Resolves a link the way a client would, reading the name from the opened file's device. It
// returns an empty string when the open fails, which shows a link is gone after its device is
// removed.
std::u16string DeviceNameBehind(const char16_t* link) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, link);
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    if (!NT_SUCCESS(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &file, &device))) {
        return u"";
    }
    PDEVICE_OBJECT named = file->DeviceObject;
    // Length counts bytes, so dividing by sizeof(WCHAR) gives the character count. The name is
    // copied before the file reference is dropped.
    std::u16string text(named->name.Buffer, named->name.Length / sizeof(WCHAR));
    ObDereferenceObject(file);
    return text;
}

KzProxyDriver* LoadedProxyDriver() {
    return static_cast<KzProxyDriver*>(DriverBase::Instance());
}

class ProxyDriverTest : public ProxyMachineTest {};

TEST_F(ProxyDriverTest, DevicesAreNamedByUnitAndTheParameterIsRead) {
    // The value is written before LoadProxy; reading back 7 rather than the default 0 shows it was
    // read.
    const std::u16string parameters =
        KzMachine::ServiceKeyPath(KZ_PROXY_SERVICE_NAME) + u"\\Parameters";
    Machine().Registry().CreateKey(parameters);
    Machine().Registry().SetDword(parameters, u"BwComPram0", 7);
    LoadProxy();
    ASSERT_NE(nullptr, LoadedProxyDriver());
    EXPECT_EQ(7u, LoadedProxyDriver()->Parameter0());
    EXPECT_EQ(1u, LoadedProxyDriver()->UnitCount());
    // Unit 0 pairs link PCI860 with BwComDriverDevice0. The second unit gets PCI861 and
    // BwComDriverDevice1.
    EXPECT_EQ(u"\\Device\\BwComDriverDevice0", DeviceNameBehind(u"\\DosDevices\\PCI860"));
    EXPECT_NE(0u, ProxyNode()->functionalDevice->Flags & KZPROXY_DEVICE_FLAGS);

    KzDeviceNode* second = Machine().AddDevice(KZ_PROXY_SERVICE_NAME);
    ASSERT_NE(nullptr, second);
    ASSERT_EQ(STATUS_SUCCESS, Machine().StartDevice(second));
    EXPECT_EQ(2u, LoadedProxyDriver()->UnitCount());
    EXPECT_EQ(u"\\Device\\BwComDriverDevice1", DeviceNameBehind(u"\\DosDevices\\PCI861"));
    // Removing unit 1 must drop its link and leave unit 0's.
    ASSERT_EQ(STATUS_SUCCESS, Machine().RemoveDevice(second));
    EXPECT_EQ(u"", DeviceNameBehind(u"\\DosDevices\\PCI861"));
    EXPECT_EQ(u"\\Device\\BwComDriverDevice0", DeviceNameBehind(u"\\DosDevices\\PCI860"));
    UnloadProxyClean();
}

TEST_F(ProxyDriverTest, AMissingParameterReadsZero) {
    LoadProxy();
    EXPECT_EQ(0u, LoadedProxyDriver()->Parameter0());
    UnloadProxyClean();
}

TEST_F(ProxyDriverTest, RequestsOutsideDeviceControlAreAnsweredByTheirKind) {
    LoadProxy();
    PDEVICE_OBJECT device = ProxyNode()->functionalDevice;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // TRUE marks the request as internal device control. The nop, which succeeds as an ordinary
    // device control in the relay tests, is refused here with STATUS_INVALID_PARAMETER.
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_KZPROXY_NOP, device, nullptr, 0, nullptr, 0,
                                             TRUE, &done, &iosb);
    ASSERT_NE(nullptr, irp);
    IoCallDriver(device, irp);
    // iosb is valid only after the completion event is set.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, iosb.Status);

    // A handle opened twice: each handle starts as class 1 and is closed cleanly.
    {
        // The callers' destructors close both handles before UnloadProxyClean checks that nothing
        // is left.
        ProxyCaller a(Process64());
        ProxyCaller b(Process64());
        ASSERT_TRUE(a.IsOpen() && b.IsOpen());
        EXPECT_EQ(STATUS_SUCCESS, a.SelectClass(KZPROXY_CLASS_3).status);
    }
    UnloadProxyClean();
}

}  // namespace

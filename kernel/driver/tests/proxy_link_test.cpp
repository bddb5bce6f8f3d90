// The proxy link against a stand-in proxy: attach and detach with the
// endpoint's reference count, the wait objects, a proxy that is missing,
// unreachable, of another pointer width or failing its unregister; and the
// USB device's proxy service answering relayed device commands, dropping a
// reply that comes after the proxy gave up, and stopping at removal.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "kernel/driver/proxy/kz_proxy_link.h"
#include "kernel/driver/tests/support/fake_device_proxy.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "platform/kernel/pool.h"
#include "shared/kz_device_ids.h"

namespace {

constexpr std::uint32_t kBrenlowCommand = 0x100002;

class ProxyLinkTest : public UsbDeviceTest {
  protected:
    void SetUp() override {
        UsbDeviceTest::SetUp();
        FakeDeviceProxy::Reset();
        poolMark_ = KzPoolMark();
    }
    void TearDown() override {
        UnplugAll();
        if (proxyLoaded_) {
            UnloadProxy();
        }
        // The link's own requests and names are gone too (also without a driver).
        EXPECT_EQ("", KzPoolLeakReport(poolMark_));
        UsbDeviceTest::TearDown();
        FakeDeviceProxy::Reset();
    }
    void LoadProxy() {
        ASSERT_EQ(STATUS_SUCCESS,
                  Machine().LoadDriver(FakeDeviceProxy::kService, &FakeDeviceProxy::Entry));
        proxyLoaded_ = true;
    }
    void UnloadProxy() {
        const KzUnloadReport report = Machine().UnloadDriver(FakeDeviceProxy::kService);
        EXPECT_TRUE(report.Clean()) << report.Describe();
        proxyLoaded_ = false;
    }
    // A relay that the service answers within the proxy's 5 s.
    static NTSTATUS Relay(std::uint32_t id, void* input, std::uint32_t inputLength) {
        return FakeDeviceProxy::Relay(id, input, inputLength, nullptr, 0);
    }
    static NTSTATUS RelayDeviceCommand(std::uint32_t id, PIRP irp) {
        std::uint64_t address = reinterpret_cast<std::uintptr_t>(irp);
        return Relay(id, &address, sizeof(address));
    }

  private:
    bool proxyLoaded_ = false;
    ULONGLONG poolMark_ = 0;
};

TEST_F(ProxyLinkTest, WithoutAProxyTheLinkStaysDetached) {
    KzProxyLink link;
    link.endpointId = kBrenlowCommand;
    EXPECT_FALSE(link.Attach());
    EXPECT_EQ(0u, link.WaitObjectCount());
    EXPECT_TRUE(link.Detach());
}

TEST_F(ProxyLinkTest, AttachRegistersAndDetachUnregisters) {
    LoadProxy();
    KzProxyLink link;
    link.endpointId = kBrenlowCommand;
    ASSERT_TRUE(link.Attach());
    ASSERT_EQ(1u, FakeDeviceProxy::Requests().size());
    EXPECT_EQ(IOCTL_KZPROXY_REGISTER_ENDPOINT, FakeDeviceProxy::Requests()[0].code);
    EXPECT_EQ(kBrenlowCommand, FakeDeviceProxy::Requests()[0].id);
    FakeProxyEndpoint* endpoint = FakeDeviceProxy::Find(kBrenlowCommand);
    ASSERT_NE(nullptr, endpoint);
    EXPECT_EQ(&endpoint->record, link.Endpoint());
    EXPECT_EQ(2, endpoint->record.referenceCount);  // the proxy's and the link's
    ASSERT_EQ(1u, link.WaitObjectCount());
    EXPECT_EQ(&endpoint->requestEvent, link.WaitObjects()[0]);

    ASSERT_TRUE(link.Detach());
    EXPECT_EQ(nullptr, link.Endpoint());
    EXPECT_EQ(0u, link.WaitObjectCount());  // the proxy may free the events now
    EXPECT_EQ(IOCTL_KZPROXY_UNREGISTER_ENDPOINT, FakeDeviceProxy::Requests().back().code);
    EXPECT_EQ(0u, FakeDeviceProxy::LiveEndpoints());
    EXPECT_EQ(1u, FakeDeviceProxy::FreedEndpoints());
}

TEST_F(ProxyLinkTest, AFifthAttachKeepsFourWaitObjectsAndOneReference) {
    LoadProxy();
    KzProxyLink link;
    link.endpointId = kBrenlowCommand;
    std::vector<FakeProxyEndpoint*> endpoints;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(link.Attach());
        endpoints.push_back(FakeDeviceProxy::Find(kBrenlowCommand));
    }
    EXPECT_EQ(KZ_PROXY_MAX_WAIT_OBJECTS, link.WaitObjectCount());
    // Each attach replaced the previous endpoint (the proxy dropped its own
    // reference); the link gave its reference on each earlier one back and
    // holds one on the current one. The proxy keeps the removed records.
    EXPECT_EQ(1u, FakeDeviceProxy::LiveEndpoints());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(0, endpoints[i]->record.referenceCount);
    }
    EXPECT_EQ(2, endpoints[4]->record.referenceCount);
    EXPECT_TRUE(link.Detach());
}

TEST_F(ProxyLinkTest, DetachWithoutAttachSendsNothingAndChangesNoCount) {
    LoadProxy();
    KzProxyLink other;
    other.endpointId = kBrenlowCommand;
    ASSERT_TRUE(other.Attach());
    FakeDeviceProxy::ClearRequests();

    KzProxyLink link;
    link.endpointId = kBrenlowCommand;
    EXPECT_TRUE(link.Detach());
    EXPECT_TRUE(FakeDeviceProxy::Requests().empty());
    EXPECT_EQ(2, FakeDeviceProxy::Find(kBrenlowCommand)->record.referenceCount);

    // A refused attach (an endpoint without its reply event) holds nothing either.
    FakeDeviceProxy::omitReplyEvent = true;
    link.endpointId = 0x200002;
    EXPECT_FALSE(link.Attach());
    EXPECT_EQ(0u, link.WaitObjectCount());
    EXPECT_EQ(1, FakeDeviceProxy::Find(0x200002)->record.referenceCount);
    FakeDeviceProxy::ClearRequests();
    EXPECT_TRUE(link.Detach());
    EXPECT_TRUE(FakeDeviceProxy::Requests().empty());
    EXPECT_TRUE(other.Detach());
}

TEST_F(ProxyLinkTest, AnAnswerOfAnotherPointerWidthIsRefused) {
    LoadProxy();
    FakeDeviceProxy::answerWidth = 4;
    KzProxyLink link;
    link.endpointId = kBrenlowCommand;
    EXPECT_FALSE(link.Attach());
    EXPECT_EQ(nullptr, link.Endpoint());
    EXPECT_EQ(1, FakeDeviceProxy::Find(kBrenlowCommand)->record.referenceCount);
}

TEST_F(ProxyLinkTest, DetachFromAnUnreachableProxyGivesTheReferenceBackOnce) {
    LoadProxy();
    KzProxyLink link;
    link.endpointId = kBrenlowCommand;
    ASSERT_TRUE(link.Attach());
    FakeProxyEndpoint* endpoint = FakeDeviceProxy::Find(kBrenlowCommand);
    FakeDeviceProxy::SetReachable(false);
    EXPECT_FALSE(link.Detach());
    EXPECT_EQ(1, endpoint->record.referenceCount);
    EXPECT_FALSE(link.Detach());  // retried: the count stays
    EXPECT_EQ(1, endpoint->record.referenceCount);
    EXPECT_EQ(&endpoint->record, link.Endpoint());
    FakeDeviceProxy::SetReachable(true);
    EXPECT_TRUE(link.Detach());
    EXPECT_EQ(0u, FakeDeviceProxy::LiveEndpoints());
}

TEST_F(ProxyLinkTest, AFailedUnregisterLeavesTheRecordToTheProxy) {
    LoadProxy();
    KzProxyLink link;
    link.endpointId = kBrenlowCommand;
    ASSERT_TRUE(link.Attach());
    FakeDeviceProxy::failUnregister = true;
    EXPECT_TRUE(link.Detach());
    EXPECT_EQ(STATUS_UNSUCCESSFUL, FakeDeviceProxy::Requests().back().status);
    // Still the proxy's (freeing it here would be a double free at its unload).
    FakeProxyEndpoint* endpoint = FakeDeviceProxy::Find(kBrenlowCommand);
    ASSERT_NE(nullptr, endpoint);
    EXPECT_EQ(1, endpoint->record.referenceCount);
    EXPECT_NE(nullptr, endpoint->record.requestEvent);
}

// --- the USB device's proxy service -----------------------------------------

// A command interface that answers request bytes + 1 (four bytes), and can
// be held inside Execute until the test lets it go.
class EchoCommand final : public KzCommandPort {
  public:
    static void Install() {
        KeInitializeEvent(&entered, NotificationEvent, FALSE);
        KeInitializeEvent(&release, NotificationEvent, TRUE);
        KzUsbDevice::PartFactories factories;
        factories.commandInterface = [](KzUsbDevice*) -> KzCommandPort* {
            return new (NonPagedPool) EchoCommand();
        };
        KzUsbDevice::SetPartFactoriesForTesting(factories);
    }
    NTSTATUS Execute(PIRP irp) override {
        KeSetEvent(&entered, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&release, Executive, KernelMode, FALSE, nullptr);
        auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
        if (buffer == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        for (int i = 0; i < 4; ++i) {
            buffer[i] = static_cast<std::uint8_t>(buffer[i] + 1);
        }
        irp->IoStatus.Information = 4;
        return STATUS_SUCCESS;
    }
    static inline KEVENT entered;
    static inline KEVENT release;
};

// The proxy's own device-command request: a buffered IOCTL in its dispatch.
struct ProxyIrp {
    ProxyIrp() {
        irp = IoAllocateIrp(1, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.InputBufferLength = 8;
        next->Parameters.DeviceIoControl.OutputBufferLength = 16;
        irp->AssociatedIrp.SystemBuffer = buffer.data();
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            buffer[i] = static_cast<std::uint8_t>(0x10 + i);
        }
        irp->IoStatus.Information = 0x5A5A;
        IoSetCompletionRoutine(irp, &Keep, nullptr, TRUE, TRUE, TRUE);
        IoSetNextIrpStackLocation(irp);  // the proxy's dispatch holds it
    }
    ~ProxyIrp() {
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        IoFreeIrp(irp);
    }
    static NTSTATUS Keep(PDEVICE_OBJECT, PIRP, PVOID) { return STATUS_MORE_PROCESSING_REQUIRED; }
    PIRP irp;
    std::array<std::uint8_t, 16> buffer{};
};

TEST_F(ProxyLinkTest, TheServiceRegistersTheModelsCommandEndpoint) {
    LoadProxy();
    const std::pair<std::uint16_t, std::uint32_t> models[] = {{KZ_PID_BRENLOW, 0x100002},
                                                              {KZ_PID_VELLOQ_ROAN, 0x200002},
                                                              {KZ_PID_VELLOQ_SORREL, 0x300002}};
    for (const auto& [productId, id] : models) {
        SCOPED_TRACE(productId);
        FakeDeviceProxy::ClearRequests();
        ASSERT_EQ(STATUS_SUCCESS, StartModel(productId));
        EXPECT_TRUE(Device()->ProxyServiceRunning());
        ASSERT_NE(nullptr, FakeDeviceProxy::Find(id));
        EXPECT_EQ(2, FakeDeviceProxy::Find(id)->record.referenceCount);
        UnloadClean();  // stops the service, which unregisters
        EXPECT_EQ(nullptr, FakeDeviceProxy::Find(id));
        EXPECT_EQ(IOCTL_KZPROXY_UNREGISTER_ENDPOINT, FakeDeviceProxy::Requests().back().code);
    }
    // A model without the link registers no command endpoint (its engine host
    // registers the engine endpoint, as on every model).
    FakeDeviceProxy::ClearRequests();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE));
    EXPECT_FALSE(Device()->ProxyServiceRunning());
    for (const FakeProxyRequest& request : FakeDeviceProxy::Requests()) {
        EXPECT_NE(KZPROXY_ENDPOINT_COMMAND, request.id);
    }
    EXPECT_EQ(nullptr, FakeDeviceProxy::Find(KZPROXY_ENDPOINT_COMMAND));
    FinishClean();
}

TEST_F(ProxyLinkTest, WithoutAProxyTheDeviceStartsWithoutTheLink) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_BRENLOW));
    EXPECT_FALSE(Device()->ProxyServiceRunning());
    FinishClean();
}

TEST_F(ProxyLinkTest, RelayedCommandsAreAnsweredThroughTheProxysIrp) {
    EchoCommand::Install();
    LoadProxy();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_BRENLOW));
    FakeProxyEndpoint* endpoint = FakeDeviceProxy::Find(kBrenlowCommand);
    ASSERT_NE(nullptr, endpoint);
    {
        ProxyIrp request;
        ASSERT_EQ(STATUS_SUCCESS, RelayDeviceCommand(kBrenlowCommand, request.irp));
        EXPECT_EQ(static_cast<std::uint32_t>(STATUS_SUCCESS), endpoint->transfer.status);
        EXPECT_EQ(4u, request.irp->IoStatus.Information);
        EXPECT_EQ(0x11, request.buffer[0]);
        EXPECT_EQ(0x14, request.buffer[3]);
        EXPECT_EQ(0x14, request.buffer[4]);  // past the reply: untouched
    }
    // An input too short to hold an IRP address.
    std::uint32_t shortInput = 0;
    ASSERT_EQ(STATUS_SUCCESS, Relay(kBrenlowCommand, &shortInput, sizeof(shortInput)));
    EXPECT_EQ(static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER), endpoint->transfer.status);
    FinishClean();
}

TEST_F(ProxyLinkTest, AReplyAfterTheProxyGaveUpIsNotWrittenIntoItsRequest) {
    EchoCommand::Install();
    LoadProxy();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_BRENLOW));
    FakeProxyEndpoint* endpoint = FakeDeviceProxy::Find(kBrenlowCommand);
    ASSERT_NE(nullptr, endpoint);

    {
        ProxyIrp late;
        const std::array<std::uint8_t, 16> before = late.buffer;
        KeClearEvent(&EchoCommand::release);  // the command takes longer than the proxy waits
        EXPECT_EQ(STATUS_TIMEOUT, FakeDeviceProxy::RelayDeviceCommand(kBrenlowCommand, late.irp));
        LARGE_INTEGER timeout;
        timeout.QuadPart = KzRelativeMs(60000);
        ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&EchoCommand::entered, Executive,
                                                        KernelMode, FALSE, &timeout));
        // The service counts from its own wake-up: the command runs past the
        // service's deadline from the moment it began, so the reply is late.
        LARGE_INTEGER beyondDeadline;
        beyondDeadline.QuadPart = KzRelativeMs(KZ_PROXY_REPLY_DEADLINE_MS);
        KeDelayExecutionThread(KernelMode, FALSE, &beyondDeadline);
        KeSetEvent(&EchoCommand::release, IO_NO_INCREMENT, FALSE);

        // The next relay is answered, so the service has finished with the late one.
        ProxyIrp next;
        ASSERT_EQ(STATUS_SUCCESS, RelayDeviceCommand(kBrenlowCommand, next.irp));
        EXPECT_EQ(4u, next.irp->IoStatus.Information);
        EXPECT_EQ(before, late.buffer);
        EXPECT_EQ(0x5A5Au, late.irp->IoStatus.Information);
    }  // the test's requests go before the leak check
    FinishClean();
}

TEST_F(ProxyLinkTest, SurpriseRemovalStopsTheServiceAndUnregisters) {
    LoadProxy();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_BRENLOW));
    KzUsbDevice* device = Device();
    ASSERT_TRUE(device->ProxyServiceRunning());
    ASSERT_EQ(STATUS_SUCCESS, Machine().SurpriseRemoveDevice(Node()));
    EXPECT_FALSE(device->ProxyServiceRunning());
    EXPECT_EQ(nullptr, FakeDeviceProxy::Find(kBrenlowCommand));
    EXPECT_EQ(IOCTL_KZPROXY_UNREGISTER_ENDPOINT, FakeDeviceProxy::Requests().back().code);
    FinishClean();
}

}  // namespace

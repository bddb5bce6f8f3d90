// The proxy's requests and its relay to endpoints, with a stand-in endpoint owner.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/proxy/tests/support/proxy_fixture.h"
#include "platform/io/irp.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/machine_wait.h"
#include "platform/win32/win32.h"
#include "shared/kz_engine_message.h"

namespace {

constexpr std::uint32_t kRelayEngine1 = KZPROXY_CLASS_1 | KZPROXY_ENDPOINT_ENGINE;
constexpr std::uint32_t kRelayCommand1 = KZPROXY_CLASS_1 | KZPROXY_ENDPOINT_COMMAND;

// An engine host that answers a single 16-byte message with its value + 1 and
// refuses anything else, as the audio driver's does.
void EngineAnswer(KzProxyTransfer& transfer) {
    if (transfer.inputLength != sizeof(KzEngineMessage) || transfer.outputLength < 4) {
        transfer.status = static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER);
        return;
    }
    KzEngineMessage message;
    std::memcpy(&message, transfer.input, sizeof(message));
    const std::uint32_t result = message.value + 1;
    std::memcpy(transfer.output, &result, sizeof(result));
    transfer.outputLength = 4;
    transfer.status = STATUS_SUCCESS;
}

// A device-command owner: writes "RPLY" over the request and claims a reply
// longer than any buffer.
void CommandAnswer(KzProxyTransfer& transfer) {
    PIRP irp = nullptr;
    std::memcpy(&irp, transfer.input, sizeof(irp));
    std::memcpy(irp->AssociatedIrp.SystemBuffer, "RPLY", 4);
    irp->IoStatus.Information = 4096;
    transfer.status = STATUS_SUCCESS;
}

std::vector<std::uint8_t> EngineMessage(std::uint32_t value, std::size_t size = 16) {
    std::vector<std::uint8_t> bytes(size, 0);
    KzEngineMessage message{0x10020000, 0, value, 0};
    std::memcpy(bytes.data(), &message, std::min(size, sizeof(message)));
    return bytes;
}

class ProxyRelayTest : public ProxyMachineTest {
  protected:
    void SetUp() override {
        ProxyMachineTest::SetUp();
        LoadProxy();
    }
};

TEST_F(ProxyRelayTest, RequestsWithoutAnEndpointAnswerByTheTable) {
    struct Row {
        const char* name;
        ULONG code;
        ULONG input;
        ULONG output;
        NTSTATUS status;
        ULONG_PTR information;
    };
    const Row rows[] = {
        {"unknown code", 0x222008, 0, 0, STATUS_INVALID_PARAMETER, 0},
        {"nop", IOCTL_KZPROXY_NOP, 0, 0, STATUS_SUCCESS, 0},
        {"second nop", IOCTL_KZPROXY_NOP2, 0, 0, STATUS_SUCCESS, 0},
        {"version, 28 bytes", IOCTL_KZPROXY_GET_VERSION, 0, 28, STATUS_UNSUCCESSFUL, 0},
        {"version, 68 bytes", IOCTL_KZPROXY_GET_VERSION, 0, 68, STATUS_SUCCESS, 29},
        {"select class, 3 bytes", IOCTL_KZPROXY_SELECT_CLASS, 3, 0, STATUS_INVALID_PARAMETER, 0},
        {"notify events, 19 bytes", IOCTL_KZPROXY_SET_NOTIFY_EVENTS, 19, 0, STATUS_UNSUCCESSFUL, 0},
        {"notify events, no arrival", IOCTL_KZPROXY_SET_NOTIFY_EVENTS, 20, 0, STATUS_UNSUCCESSFUL,
         0},
        {"clear notify events", IOCTL_KZPROXY_CLEAR_NOTIFY_EVENTS, 0, 0, STATUS_SUCCESS, 0},
        {"engine, no class 1", IOCTL_KZPROXY_ENGINE_REQUEST, 16, 4, STATUS_OBJECT_NAME_NOT_FOUND,
         0},
        {"command, no class 1", IOCTL_KZPROXY_DEVICE_COMMAND, 8, 8, STATUS_OBJECT_NAME_NOT_FOUND,
         0},
        {"poke, no class 1", IOCTL_KZPROXY_POKE_ENGINE, 0, 0, STATUS_OBJECT_NAME_NOT_FOUND, 0},
    };
    ProxyCaller program(Process64());
    ASSERT_TRUE(program.IsOpen());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint8_t> buffer(std::max<ULONG>({row.input, row.output, 1}), 0);
        const ProxyAnswer answer = program.Send(row.code, buffer.data(), row.input, row.output);
        EXPECT_EQ(row.status, answer.status);
        EXPECT_EQ(row.information, answer.information);
    }
    std::array<std::uint8_t, 68> version{};
    ASSERT_EQ(29u, program.Send(IOCTL_KZPROXY_GET_VERSION, version.data(), 0, 68).information);
    std::uint32_t word = 0;
    std::memcpy(&word, version.data(), 4);
    EXPECT_EQ(0x04010168u, word);
    EXPECT_EQ(std::string("Sep  7 2010 at 15:44:08\n"),
              std::string(reinterpret_cast<const char*>(version.data() + 4)));
}

TEST_F(ProxyRelayTest, OnlyKernelClientsRegisterEndpoints) {
    for (KzProcess* process : {Process64(), Process32()}) {
        ProxyCaller program(process);
        KzProxyEndpoint* endpoint = nullptr;
        EXPECT_EQ(STATUS_ACCESS_DENIED, program.Register(kRelayCommand1, &endpoint).status);
        EXPECT_EQ(0u, KzProxyEndpointList::LiveBlocks());
    }
    ProxyCaller kernel(nullptr);
    KzProxyEndpoint* endpoint = nullptr;
    // The answer is an 8-byte address: a 4-byte output cannot take it.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, kernel.Register(kRelayCommand1, &endpoint, 4).status);
    ASSERT_EQ(STATUS_SUCCESS, kernel.Register(kRelayCommand1, &endpoint).status);
    ASSERT_NE(nullptr, endpoint);
    EXPECT_EQ(kRelayCommand1, endpoint->id);
    EXPECT_EQ(1, endpoint->referenceCount);
    ProxyCaller program(Process32());
    EXPECT_EQ(STATUS_ACCESS_DENIED, program.Unregister(kRelayCommand1).status);
    EXPECT_TRUE(Proxy()->Endpoints().Contains(kRelayCommand1));
    EXPECT_EQ(STATUS_SUCCESS, kernel.Unregister(kRelayCommand1).status);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, kernel.Unregister(kRelayCommand1).status);
    EXPECT_EQ(0u, KzProxyEndpointList::LiveBlocks());
}

TEST_F(ProxyRelayTest, EngineRequestsCarryTheResultAndRefusalsStayRefusals) {
    TestEndpointOwner owner(kRelayEngine1, &EngineAnswer);
    ASSERT_TRUE(owner.IsAttached());
    ProxyCaller program(Process64());

    std::vector<std::uint8_t> message = EngineMessage(41);
    ProxyAnswer answer = program.Send(IOCTL_KZPROXY_ENGINE_REQUEST, message, 16);
    ASSERT_EQ(STATUS_SUCCESS, answer.status);
    EXPECT_EQ(4u, answer.information);
    std::uint32_t result = 0;
    std::memcpy(&result, message.data(), 4);
    EXPECT_EQ(42u, result);

    // The host refuses a short message: so does the request, with nothing written.
    std::vector<std::uint8_t> shortMessage = EngineMessage(7, 8);
    const std::vector<std::uint8_t> sent = shortMessage;
    answer = program.Send(IOCTL_KZPROXY_ENGINE_REQUEST, shortMessage, 8);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, answer.status);
    EXPECT_EQ(0u, answer.information);
    EXPECT_EQ(sent, shortMessage);

    // No room for the result: refused before the engine sees it.
    const int taken = owner.Taken();
    std::vector<std::uint8_t> noRoom = EngineMessage(1);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL,
              program.Send(IOCTL_KZPROXY_ENGINE_REQUEST, noRoom.data(), 16, 2).status);
    EXPECT_EQ(taken, owner.Taken());

    // The poke goes through the same queue to the engine endpoint.
    EXPECT_EQ(STATUS_SUCCESS, program.Send(IOCTL_KZPROXY_POKE_ENGINE, nullptr, 0, 0).status);
    EXPECT_EQ(taken + 1, owner.Taken());
}

// The reply length is capped at the caller's output length, whatever the owner claims and however
// long the input (the system buffer holds the longer of the two).
TEST_F(ProxyRelayTest, ADeviceCommandReplyIsCappedAtTheCallersOutputLength) {
    TestEndpointOwner owner(kRelayCommand1, &CommandAnswer);
    ProxyCaller program(Process32());
    struct Row {
        ULONG input, output;
    };
    for (const Row& row : {Row{12, 8}, Row{8, 12}, Row{16, 4}}) {
        SCOPED_TRACE(std::to_string(row.input) + " in, " + std::to_string(row.output) + " out");
        std::vector<std::uint8_t> request(std::max(row.input, row.output), 0xEE);
        const ProxyAnswer answer =
            program.Send(IOCTL_KZPROXY_DEVICE_COMMAND, request.data(), row.input, row.output);
        ASSERT_EQ(STATUS_SUCCESS, answer.status);
        EXPECT_EQ(row.output, answer.information);  // the owner claimed 4096
        EXPECT_EQ(0, std::memcmp(request.data(), "RPLY", 4));
    }
}

TEST_F(ProxyRelayTest, EachHandleHasItsOwnClass) {
    TestEndpointOwner owner(KZPROXY_CLASS_2 | KZPROXY_ENDPOINT_ENGINE, &EngineAnswer);
    ProxyCaller first(Process64());
    ProxyCaller second(Process64());
    ProxyCaller other(Process64());
    ASSERT_EQ(STATUS_SUCCESS, first.SelectClass(KZPROXY_CLASS_2).status);
    ASSERT_EQ(STATUS_SUCCESS, other.SelectClass(0x500000).status);

    std::vector<std::uint8_t> message = EngineMessage(1);
    EXPECT_EQ(STATUS_SUCCESS, first.Send(IOCTL_KZPROXY_ENGINE_REQUEST, message, 16).status);
    message = EngineMessage(1);
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND,
              second.Send(IOCTL_KZPROXY_ENGINE_REQUEST, message, 16).status);
    // Classes other than the three count as present: queued, then not found.
    message = EngineMessage(1);
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND,
              other.Send(IOCTL_KZPROXY_ENGINE_REQUEST, message, 16).status);
    EXPECT_EQ(1, owner.Taken());
}

TEST_F(ProxyRelayTest, AnAnswerAfterTheTimeOutNeverReachesTheCompletedRequest) {
    TestEndpointOwner owner(kRelayCommand1, &CommandAnswer);
    owner.Hold();
    ProxyCaller program(Process64());
    std::vector<std::uint8_t> request(8, 0x11);
    const LONGLONG start = KzClockNow();
    const ProxyAnswer answer = program.Send(IOCTL_KZPROXY_DEVICE_COMMAND, request, 8);
    EXPECT_EQ(STATUS_IO_TIMEOUT, answer.status);
    EXPECT_EQ(0u, answer.information);
    EXPECT_GE((KzClockNow() - start) / 10000, LONGLONG{KZPROXY_REPLY_WAIT_MS});
    // The owner answers now: into the proxy's own copy, never into the request
    // the proxy completed (its system buffer is gone).
    owner.Release();
    KzRunUntil([&] { return owner.Taken() == 1; }, 1000);
    KzRunForMs(10);
    EXPECT_EQ(std::vector<std::uint8_t>(8, 0x11), request);
    // The next request is answered as usual.
    const ProxyAnswer next = program.Send(IOCTL_KZPROXY_DEVICE_COMMAND, request, 8);
    EXPECT_EQ(STATUS_SUCCESS, next.status);
    EXPECT_EQ(0, std::memcmp(request.data(), "RPLY", 4));
}

TEST_F(ProxyRelayTest, AnEndpointRemovedDuringAWaitLivesUntilItsLastReference) {
    TestEndpointOwner owner(kRelayEngine1, &EngineAnswer);
    owner.Hold();
    ProxyCaller program(Process64());
    ProxyAnswer answer;
    std::vector<std::uint8_t> message = EngineMessage(5);
    const LONGLONG start = KzClockNow();
    KzMachineThread waiter(
        "program", [&] { answer = program.Send(IOCTL_KZPROXY_ENGINE_REQUEST, message, 16); });
    ASSERT_TRUE(KzRunUntil([&] { return owner.Taken() == 1; }, 1000));
    ProxyCaller kernel(nullptr);
    EXPECT_EQ(STATUS_SUCCESS, kernel.Unregister(kRelayEngine1, owner.Endpoint()).status);
    waiter.Join();
    // The relay ends with the endpoint, not at its time-out.
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, answer.status);
    EXPECT_LT((KzClockNow() - start) / 10000, LONGLONG{KZPROXY_REPLY_WAIT_MS});
    EXPECT_TRUE(owner.Endpoint()->removed);
    EXPECT_EQ(1u, KzProxyEndpointList::LiveBlocks());  // the owner's reference keeps it
    owner.Release();  // writes into the relay's copy, which the endpoint keeps
    KzRunForMs(10);
    owner.Detach();  // its reference was the last: the proxy frees it
    EXPECT_EQ(0u, KzProxyEndpointList::LiveBlocks());
}

TEST_F(ProxyRelayTest, UnregisteringAReplacedEndpointLeavesTheNewOne) {
    ProxyCaller kernel(nullptr);
    KzProxyEndpoint* first = nullptr;
    KzProxyEndpoint* second = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, kernel.Register(kRelayCommand1, &first).status);
    std::atomic_ref<std::int32_t>(first->referenceCount).fetch_add(1);  // an owner holds it
    ASSERT_EQ(STATUS_SUCCESS, kernel.Register(kRelayCommand1, &second).status);
    EXPECT_TRUE(first->removed);
    EXPECT_EQ(2u, KzProxyEndpointList::LiveBlocks());
    // The first owner lets go: its unregister names its own endpoint, which is
    // no longer registered, so the newer one stays; the first is freed.
    std::atomic_ref<std::int32_t>(first->referenceCount).fetch_sub(1);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, kernel.Unregister(kRelayCommand1, first).status);
    EXPECT_TRUE(Proxy()->Endpoints().Contains(kRelayCommand1));
    EXPECT_EQ(1u, KzProxyEndpointList::LiveBlocks());
    EXPECT_EQ(STATUS_SUCCESS, kernel.Unregister(kRelayCommand1, second).status);
    EXPECT_EQ(0u, KzProxyEndpointList::LiveBlocks());
}

TEST_F(ProxyRelayTest, NotifyEventsTellOfTheClassOneCommandEndpoint) {
    KzProcessScope scope(Process32());
    HANDLE removal = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE arrival = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::uint32_t handles[5] = {
        0, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(removal)), 0,
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arrival)), 0};
    {
        ProxyCaller program(Process32());
        ASSERT_EQ(
            STATUS_SUCCESS,
            program.Send(IOCTL_KZPROXY_SET_NOTIFY_EVENTS, handles, sizeof(handles), 0).status);
        ProxyCaller kernel(nullptr);
        KzProxyEndpoint* endpoint = nullptr;
        kernel.Register(kRelayEngine1, &endpoint);
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(arrival, 0));
        kernel.Register(kRelayCommand1, &endpoint);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(arrival, 0));
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(removal, 0));
        kernel.Unregister(kRelayCommand1);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(removal, 0));
        kernel.Unregister(kRelayEngine1);
        EXPECT_EQ(STATUS_SUCCESS,
                  program.Send(IOCTL_KZPROXY_CLEAR_NOTIFY_EVENTS, nullptr, 0, 0).status);
    }
    CloseHandle(removal);
    CloseHandle(arrival);
}

TEST_F(ProxyRelayTest, RemovalDrainsTheQueueAndEndsTheWaitingRelay) {
    auto owner = std::make_unique<TestEndpointOwner>(kRelayEngine1, &EngineAnswer);
    owner->Hold();
    {
        ProxyCaller first(Process64());
        ProxyCaller second(Process64());
        ProxyAnswer waiting;
        ProxyAnswer queued;
        std::vector<std::uint8_t> a = EngineMessage(1);
        std::vector<std::uint8_t> b = EngineMessage(2);
        KzMachineThread one("first",
                            [&] { waiting = first.Send(IOCTL_KZPROXY_ENGINE_REQUEST, a, 16); });
        ASSERT_TRUE(KzRunUntil([&] { return owner->Taken() == 1; }, 1000));
        KzMachineThread two("second",
                            [&] { queued = second.Send(IOCTL_KZPROXY_ENGINE_REQUEST, b, 16); });
        KzRunForMs(10);
        ASSERT_EQ(STATUS_SUCCESS, Machine().RemoveDevice(ProxyNode()));
        one.Join();
        two.Join();
        EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, waiting.status);
        EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, queued.status);
        // A handle still open on the removed device is answered as a device without endpoints:
        // relays of any class find none, what needs no endpoint is answered as always, and
        // nothing new is held on it.
        std::vector<std::uint8_t> message = EngineMessage(3);
        EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND,
                  first.Send(IOCTL_KZPROXY_ENGINE_REQUEST, message, 16).status);
        ASSERT_EQ(STATUS_SUCCESS, second.SelectClass(0x500000).status);
        std::vector<std::uint8_t> command(8, 0);
        EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND,
                  second.Send(IOCTL_KZPROXY_DEVICE_COMMAND, command, 8).status);
        EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND,
                  first.Send(IOCTL_KZPROXY_POKE_ENGINE, nullptr, 0, 0).status);
        EXPECT_EQ(STATUS_SUCCESS, first.Send(IOCTL_KZPROXY_NOP, nullptr, 0, 0).status);
        std::array<std::uint8_t, 29> version{};
        EXPECT_EQ(29u, first.Send(IOCTL_KZPROXY_GET_VERSION, version.data(), 0, 29).information);
        std::uint32_t handles[5] = {};
        EXPECT_EQ(STATUS_NO_SUCH_DEVICE,
                  first.Send(IOCTL_KZPROXY_SET_NOTIFY_EVENTS, handles, sizeof(handles), 0).status);
    }
    {
        ProxyCaller kernel(nullptr);
        EXPECT_FALSE(kernel.IsOpen());  // the name went with the device
    }
    owner->Release();
    owner.reset();  // the proxy's name is gone: the owner only lets go of its reference
    UnloadProxyClean();
}

}  // namespace

// KzKMsgChannel: the command block from 32- and 64-bit programs, the client's events and the
// buffer mapped into the program, a second program replacing the first, and the mended faults
// (bounded, zeroed whole-page buffers; a mapping undone only in its own process; nothing stays
// half-open; a program's exit leaves no mapping or pool; a transfer never reports more than the
// reply holds).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/driver/channels/kz_kmsg_channel.h"
#include "kernel/driver/tests/support/pool_clean_fixture.h"
#include "platform/io/mdl.h"
#include "platform/kernel/machine_wait.h"
#include "platform/win32/sync.h"
#include "shared/kz_kmsg_channel.h"
#include "shared/kz_property_sets.h"

namespace {

// A channel that serves its client: it accepts opens, and on every buffer hand-over writes the
// buffer's first byte plus one back into it and signals event 0.
class EchoChannel : public KzKMsgChannel {
  public:
    ~EchoChannel() override { Shutdown(); }
    bool Open() override { return openAnswer; }
    bool Close() override {
        ++closes;
        return true;
    }
    bool OnBufferReady(std::uint8_t* buffer, std::uint32_t size) override {
        buffer[size - 1] = static_cast<std::uint8_t>(buffer[0] + 1);
        ++handovers;
        return SignalData();
    }
    bool Transfer(const std::uint8_t*, std::uint32_t, std::uint8_t* reply) override {
        std::memset(reply, 0x5A, KZ_KMSG_TRANSFER_REPLY_BYTES64 - 40);  // the whole data area
        return true;
    }
    bool openAnswer = true;
    std::atomic<int> closes{0};
    std::atomic<int> handovers{0};
};

// One property request of a program: the request bytes and a reply of `replySize` bytes.
struct Call {
    NTSTATUS status;
    ULONG replyBytes;
    std::vector<std::uint8_t> reply;
    std::int32_t Status() const {
        std::int32_t s;
        std::memcpy(&s, reply.data() + 32, sizeof(s));
        return s;
    }
    std::uint32_t Value() const {
        std::uint32_t v;
        std::memcpy(&v, reply.data(), sizeof(v));
        return v;
    }
};

Call Send(KzKMsgChannel& channel, std::vector<std::uint8_t> request, std::uint32_t replySize) {
    Call call{STATUS_SUCCESS, 0, std::vector<std::uint8_t>(replySize, 0xEE)};
    STREAM_PROPERTY_DESCRIPTOR info{};
    info.PropertyInputSize = static_cast<ULONG>(request.size());
    info.Property = request.data();
    info.PropertyOutputSize = replySize;
    info.PropertyInfo = call.reply.data();
    HW_STREAM_REQUEST_BLOCK srb{};
    srb.CommandData.PropertyInfo = &info;
    srb.Irp = nullptr;  // the calling thread's process decides the word size
    call.status = channel.HandleProperty(&srb);
    call.replyBytes = srb.ActualBytesTransferred;
    return call;
}

std::vector<std::uint8_t> Property(ULONG id, std::size_t size = sizeof(KSPROPERTY)) {
    std::vector<std::uint8_t> request(size, 0);
    KSPROPERTY property{KSPROPSETID_KzPlain, id, KSPROPERTY_TYPE_GET};
    std::memcpy(request.data(), &property, sizeof(property));
    return request;
}

template <typename T>
void Put(std::vector<std::uint8_t>& request, std::size_t offset, T value) {
    std::memcpy(request.data() + offset, &value, sizeof(value));
}

// A program with its three events.
struct Program {
    explicit Program(unsigned wordSize)
        : process(std::make_unique<KzProcess>(u"client.exe", wordSize)) {
        KzProcessScope scope(process.get());
        for (HANDLE& event : events) {
            event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        }
    }
    unsigned WordSize() const { return process->WordSize(); }
    std::uint32_t ReplySize() const {
        return WordSize() == 32 ? KZ_KMSG_REPLY_BYTES32 : KZ_KMSG_REPLY_BYTES64;
    }
    std::vector<std::uint8_t> OpenRequest(std::uint32_t bufferSize) const {
        const bool is32 = WordSize() == 32;
        auto request = Property(KSPROPERTY_KZMSG_OPEN, is32 ? 40 : KZ_KMSG_OPEN_REQUEST_BYTES64);
        for (int i = 0; i < 3; ++i) {
            const auto handle = reinterpret_cast<std::uint64_t>(events[i]);
            if (is32) {
                Put(request, 24 + 4 * i, static_cast<std::uint32_t>(handle));
            } else {
                Put(request, 24 + 8 * i, handle);
            }
        }
        Put(request, is32 ? 36 : 48, bufferSize);
        return request;
    }
    Call Do(KzKMsgChannel& channel, std::vector<std::uint8_t> request) const {
        KzProcessScope scope(process.get());
        return Send(channel, std::move(request), ReplySize());
    }
    std::uint8_t* UserAddress(const Call& open) const {
        std::uint64_t address = 0;
        std::memcpy(&address, open.reply.data() + (WordSize() == 32 ? 36 : 40),
                    WordSize() == 32 ? 4 : 8);
        return reinterpret_cast<std::uint8_t*>(address);
    }
    std::unique_ptr<KzProcess> process;
    HANDLE events[3] = {};
};

class KMsgChannelTest : public KzPoolCleanTest {
  protected:
    void TearDown() override {
        EXPECT_EQ(KzMmLiveViewCount(), 0u);
        KzMmFailUserMappings(false);
        KzPoolCleanTest::TearDown();
    }
};

class KMsgChannelWordSizeTest : public KMsgChannelTest,
                                public ::testing::WithParamInterface<unsigned> {};

TEST_P(KMsgChannelWordSizeTest, OpenMapsAZeroedBufferTheClientAndWorkerShareThroughEvents) {
    Program program(GetParam());
    EchoChannel channel;
    const Call open = program.Do(channel, program.OpenRequest(100));
    ASSERT_EQ(open.status, STATUS_SUCCESS);
    EXPECT_EQ(open.Status(), KZ_KMSG_STATUS_SUCCESS);
    EXPECT_EQ(open.replyBytes, program.ReplySize());
    EXPECT_EQ(open.Value(), 100u);
    std::uint8_t* view = program.UserAddress(open);
    ASSERT_NE(view, nullptr);
    EXPECT_NE(view, channel.Buffer());  // the program's own mapping of the same pages
    if (GetParam() == 32) {
        EXPECT_LT(reinterpret_cast<std::uint64_t>(view), 1ull << 32);
    }
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(view[i], 0) << "byte " << i << " of the fresh buffer";
    }

    // The program fills the buffer and sets event 2; the worker answers through event 0.
    {
        KzProcessScope scope(program.process.get());
        view[0] = 41;
        SetEvent(program.events[2]);
        ASSERT_TRUE(KzRunUntil([&] { return channel.handovers.load() == 1; }, 10000));
        EXPECT_EQ(WaitForSingleObject(program.events[0], 10000), WAIT_OBJECT_0);
    }
    EXPECT_EQ(view[99], 42);

    const Call close = program.Do(channel, Property(KSPROPERTY_KZMSG_CLOSE));
    EXPECT_EQ(close.status, STATUS_SUCCESS);
    EXPECT_EQ(close.Status(), KZ_KMSG_STATUS_SUCCESS);
    EXPECT_EQ(KzMmViewsOfProcess(program.process.get()), 0u);
    EXPECT_EQ(channel.Buffer(), nullptr);
}

TEST_P(KMsgChannelWordSizeTest, ReplySizesAndRequestFieldsAreCheckedBeforeUse) {
    Program program(GetParam());
    EchoChannel channel;
    KzProcessScope scope(program.process.get());
    // One byte short of the reply: refused, nothing written.
    Call shortReply = Send(channel, Property(KSPROPERTY_KZMSG_QUERY), program.ReplySize() - 1);
    EXPECT_EQ(shortReply.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(shortReply.reply[0], 0xEE);
    // The open record cut before its buffer size; a send whose length passes its request.
    auto open = program.OpenRequest(64);
    open.resize(open.size() - 1);
    EXPECT_EQ(Send(channel, open, program.ReplySize()).status, STATUS_UNSUCCESSFUL);
    auto send = Property(KSPROPERTY_KZMSG_SEND, 28 + 4);
    Put(send, 24, std::uint32_t{5});
    EXPECT_EQ(Send(channel, send, program.ReplySize()).status, STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(channel.notOpen.load());
}

TEST_P(KMsgChannelWordSizeTest, TransferNeverReportsMoreThanTheReplyHolds) {
    Program program(GetParam());
    EchoChannel channel;
    auto transfer = Property(KSPROPERTY_KZMSG_TRANSFER, 28);
    const Call call = program.Do(channel, transfer);
    EXPECT_EQ(call.status, STATUS_SUCCESS);
    EXPECT_EQ(call.Status(), GetParam() == 32 ? KZ_KMSG_STATUS_FAILED : KZ_KMSG_STATUS_SUCCESS);
    EXPECT_EQ(call.replyBytes, program.ReplySize());
    if (GetParam() == 64) {
        EXPECT_EQ(call.reply.back(), 0x5A);
    }
}

INSTANTIATE_TEST_SUITE_P(WordSizes, KMsgChannelWordSizeTest, ::testing::Values(32u, 64u),
                         [](const auto& info) { return "Bits" + std::to_string(info.param); });

TEST_F(KMsgChannelTest, BufferSizesOutsideTheBoundFailWithStatus3) {
    Program program(64);
    EchoChannel channel;
    for (std::uint32_t size : {0u, KZ_KMSG_MAX_BUFFER_BYTES + 1}) {
        const Call open = program.Do(channel, program.OpenRequest(size));
        EXPECT_EQ(open.status, STATUS_UNSUCCESSFUL) << size;
        EXPECT_EQ(open.Status(), KZ_KMSG_STATUS_NO_BUFFER) << size;
    }
    EXPECT_EQ(program.Do(channel, program.OpenRequest(KZ_KMSG_MAX_BUFFER_BYTES)).Status(),
              KZ_KMSG_STATUS_SUCCESS);
    program.Do(channel, Property(KSPROPERTY_KZMSG_CLOSE));
}

// Every program is served: another process's requests act on the open connection, and its open
// closes the first client's connection (unmapped in the first client's process) before its own
// buffer is mapped.
TEST_F(KMsgChannelTest, AnotherProcessIsServedAndItsOpenReplacesTheConnection) {
    Program first(32);
    Program second(64);
    EchoChannel channel;
    ASSERT_EQ(first.Do(channel, first.OpenRequest(256)).Status(), KZ_KMSG_STATUS_SUCCESS);
    const Call start = second.Do(channel, Property(KSPROPERTY_KZMSG_START));
    EXPECT_EQ(start.status, STATUS_SUCCESS);
    EXPECT_EQ(start.Status(), KZ_KMSG_STATUS_FAILED);  // the echo channel does not start
    EXPECT_EQ(second.Do(channel, Property(KSPROPERTY_KZMSG_QUERY)).Value(), KZ_PROBE_PATTERN);

    const Call open = second.Do(channel, second.OpenRequest(64));
    ASSERT_EQ(open.status, STATUS_SUCCESS);
    EXPECT_EQ(open.Status(), KZ_KMSG_STATUS_SUCCESS);
    EXPECT_EQ(channel.closes.load(), 1);
    EXPECT_EQ(KzMmViewsOfProcess(first.process.get()), 0u);
    EXPECT_EQ(KzMmViewsOfProcess(second.process.get()), 1u);
    EXPECT_EQ(channel.OwnerProcess(), second.process.get());
    // The new client's hand-over runs on the worker as the first one's did.
    {
        KzProcessScope scope(second.process.get());
        second.UserAddress(open)[0] = 7;
        SetEvent(second.events[2]);
        ASSERT_TRUE(KzRunUntil([&] { return channel.handovers.load() == 1; }, 10000));
    }
    EXPECT_EQ(second.UserAddress(open)[63], 8);

    // The first program closes the second's connection: unmapped in the second's process.
    const Call close = first.Do(channel, Property(KSPROPERTY_KZMSG_CLOSE));
    EXPECT_EQ(close.status, STATUS_SUCCESS);
    EXPECT_EQ(close.Status(), KZ_KMSG_STATUS_SUCCESS);
    EXPECT_TRUE(channel.notOpen.load());
    EXPECT_EQ(KzMmViewsOfProcess(second.process.get()), 0u);
    EXPECT_EQ(channel.Buffer(), nullptr);
}

TEST_F(KMsgChannelTest, ProgramExitWithTheConnectionOpenLeavesNoMappingOrPool) {
    Program program(32);
    EchoChannel channel;
    const Call open = program.Do(channel, program.OpenRequest(8192));
    ASSERT_EQ(open.Status(), KZ_KMSG_STATUS_SUCCESS);
    {
        KzProcessScope scope(program.process.get());
        SetEvent(program.events[2]);  // a hand-over on its way when the program ends
    }
    program.process.reset();
    EXPECT_TRUE(channel.notOpen.load());
    EXPECT_EQ(channel.Buffer(), nullptr);
    EXPECT_EQ(KzMmViewLeakReport(), "");
}

TEST_F(KMsgChannelTest, AFailedOpenLeavesNothingHalfOpen) {
    Program program(64);
    EchoChannel channel;
    channel.openAnswer = false;
    Call open = program.Do(channel, program.OpenRequest(64));
    EXPECT_EQ(open.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(open.Status(), KZ_KMSG_STATUS_FAILED);
    EXPECT_EQ(open.replyBytes, 0u);
    EXPECT_EQ(channel.Buffer(), nullptr);
    EXPECT_EQ(channel.DataEvent(), nullptr);
    // A mapping that fails undoes the same way.
    channel.openAnswer = true;
    KzMmFailUserMappings(true);
    open = program.Do(channel, program.OpenRequest(64));
    EXPECT_EQ(open.Status(), KZ_KMSG_STATUS_FAILED);
    EXPECT_EQ(channel.ReadyEvent(), nullptr);
    EXPECT_TRUE(channel.notOpen.load());
}

TEST_F(KMsgChannelTest, ThePlainChannelFailsEveryOpenAfterMappingAndUnmaps) {
    Program program(64);
    KzKMsgChannel* plain = new (NonPagedPool) KzKMsgChannel();
    const Call open = program.Do(*plain, program.OpenRequest(64));
    EXPECT_EQ(open.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(open.Status(), KZ_KMSG_STATUS_FAILED);
    EXPECT_EQ(KzMmLiveViewCount(), 0u);
    const Call query = program.Do(*plain, Property(KSPROPERTY_KZMSG_QUERY));
    EXPECT_EQ(query.Value(), KZ_PROBE_PATTERN);
    EXPECT_EQ(query.Status(), KZ_KMSG_STATUS_FAILED);
    plain->Shutdown();
    EXPECT_EQ(program.Do(*plain, Property(KSPROPERTY_KZMSG_QUERY)).Status(),
              KZ_KMSG_STATUS_CLOSING);
    delete plain;
}

TEST_F(KMsgChannelTest, ShutdownFromASystemThreadUnmapsInTheOwner) {
    Program program(64);
    auto* channel = new (NonPagedPool) EchoChannel();
    ASSERT_EQ(program.Do(*channel, program.OpenRequest(64)).Status(), KZ_KMSG_STATUS_SUCCESS);
    channel->Shutdown();  // no current process here
    EXPECT_EQ(KzMmLiveViewCount(), 0u);
    delete channel;
}

}  // namespace

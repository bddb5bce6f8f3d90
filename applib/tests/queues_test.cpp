// The message queues: the ring's bound and order, replacing a queued
// message, the consumer thread with its stop message, messages kept (never
// dropped) at a stop, posts to a consumer that is not running, and a blocking
// producer.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "applib/tests/support/program_fixture.h"
#include "applib/threads/kz_tmsq.h"
#include "platform/win32/sync.h"
#include "platform/win32/threads.h"

namespace {

TEST(KzQueueTest, ARingOfNHoldsNMinusOneInOrder) {
    KzQueue<KzTMSQSTRUCT> ring(1024);
    for (std::uint32_t i = 0; i < 1023; ++i) {
        ASSERT_TRUE(ring.Put({i, i + 1, i + 2}));
    }
    EXPECT_FALSE(ring.Put({9999, 0, 0}));
    KzTMSQSTRUCT taken;
    ASSERT_TRUE(ring.Take(&taken));
    EXPECT_EQ(taken, (KzTMSQSTRUCT{0, 1, 2}));
    EXPECT_TRUE(ring.Put({1023, 0, 0}));  // room again, across the ring's end
    for (std::uint32_t i = 1; i <= 1023; ++i) {
        ASSERT_TRUE(ring.Take(&taken));
        EXPECT_EQ(taken.message, i);
    }
    EXPECT_FALSE(ring.Take(&taken));

    KzQueue<KzTMSQSTRUCT> none(0);  // no room at all: refused, never a division by 0
    EXPECT_FALSE(none.Put({1, 0, 0}));
    EXPECT_FALSE(none.Take(&taken));
    KzQueue<KzTMSQSTRUCT> one(1);
    EXPECT_FALSE(one.Put({1, 0, 0}));
}

bool SameMessage(const KzTMSQSTRUCT& queued, const KzTMSQSTRUCT& message) {
    return queued.message == message.message;
}

TEST(KzQueueTest, PutOrReplaceUpdatesAQueuedMessageInPlace) {
    KzQueue<KzTMSQSTRUCT> ring(8);
    ASSERT_TRUE(ring.Put({1, 10, 0}));
    ASSERT_TRUE(ring.Put({2, 20, 0}));
    EXPECT_TRUE(ring.PutOrReplace({2, 21, 0}, SameMessage, true));   // replaced
    EXPECT_TRUE(ring.PutOrReplace({1, 11, 0}, SameMessage, false));  // matched, kept
    EXPECT_TRUE(ring.PutOrReplace({1, 10, 0}, nullptr, false));      // all words equal
    EXPECT_TRUE(ring.PutOrReplace({3, 30, 0}, SameMessage, true));   // no match: added
    std::vector<KzTMSQSTRUCT> order;
    KzTMSQSTRUCT taken;
    while (ring.Take(&taken)) {
        order.push_back(taken);
    }
    EXPECT_EQ(order, (std::vector<KzTMSQSTRUCT>{{1, 10, 0}, {2, 21, 0}, {3, 30, 0}}));
}

// What a handler saw, with a gate that holds the consumer in the call for a
// chosen message.
struct Handled {
    std::mutex lock;  // never held across a wait
    std::vector<std::uint32_t> messages;
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE inGate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::uint32_t holdOn = 0xFFFFFFFF;
    ~Handled() {
        CloseHandle(gate);
        CloseHandle(inGate);
    }
    std::vector<std::uint32_t> Seen() {
        std::lock_guard<std::mutex> hold(lock);
        return messages;
    }
};

void Record(void* user, std::uint32_t message, std::uint32_t, std::uint32_t) {
    auto* handled = static_cast<Handled*>(user);
    if (message == handled->holdOn) {
        SetEvent(handled->inGate);
        WaitForSingleObject(handled->gate, INFINITE);
    }
    std::lock_guard<std::mutex> hold(handled->lock);
    handled->messages.push_back(message);
}

// Waits on the machine's clock until the handler has seen `count` messages.
void WaitForHandled(Handled& handled, std::size_t count) {
    for (int i = 0; i < 600000 && handled.Seen().size() < count; ++i) {
        Sleep(1);
    }
}

class MessageQueueTest : public LibraryProgramTest {};

TEST_P(MessageQueueTest, AStoppedConsumersRingTakes1023PostsThenDeliversThemInOrder) {
    Handled handled;
    KzTMSQ queue(KZ_TMSQ_ENTRIES, false, Record, &handled, TALIQ_MSG_QUIT);
    for (std::uint32_t i = 0; i < 1023; ++i) {
        ASSERT_TRUE(queue.Post({i + 100, 0, 0}));
    }
    EXPECT_FALSE(queue.Post({1, 0, 0}));  // not blocking: refused at once
    ASSERT_EQ(queue.Start(), 0u);
    WaitForHandled(handled, 1023);
    const std::vector<std::uint32_t> seen = handled.Seen();
    ASSERT_EQ(seen.size(), 1023u);
    for (std::uint32_t i = 0; i < 1023; ++i) {
        EXPECT_EQ(seen[i], i + 100);
    }
    EXPECT_EQ(queue.Stop(10000), 0u);
}

TEST_P(MessageQueueTest, PostingToAQueueWithoutARunningConsumerStoresNothing) {
    Handled handled;
    KzThreadMsgQueue queue;
    EXPECT_FALSE(queue.PostMessage(1, 0, 0));  // no queue yet
    ASSERT_TRUE(queue.Create(Record, &handled));
    EXPECT_FALSE(queue.PostMessage(2, 0, 0));  // not started
    ASSERT_TRUE(queue.Start());
    EXPECT_TRUE(queue.PostMessage(3, 0, 0));
    WaitForHandled(handled, 1);
    EXPECT_TRUE(queue.Stop(10000));
    EXPECT_EQ(handled.Seen(), (std::vector<std::uint32_t>{3}));
    EXPECT_TRUE(queue.Stop(10000));  // nothing runs: nothing to stop
}

TEST_P(MessageQueueTest, TheStopMessageIsTheLastHandledAndLaterOnesStay) {
    Handled handled;
    handled.holdOn = 1;
    KzThreadMsgQueue queue;
    ASSERT_TRUE(queue.Create(Record, &handled));
    ASSERT_TRUE(queue.Start());
    ASSERT_TRUE(queue.PostMessage(1, 0, 0));
    WaitForSingleObject(handled.inGate, INFINITE);  // the consumer holds message 1
    ASSERT_TRUE(queue.PostMessage(TALIQ_MSG_QUIT, 0, 0));
    ASSERT_TRUE(queue.PostMessage(2, 0, 0));
    ASSERT_TRUE(queue.PostMessage(3, 0, 0));
    SetEvent(handled.gate);
    for (int i = 0; i < 600000 && queue.IsRunning(); ++i) {
        Sleep(1);
    }
    EXPECT_FALSE(queue.IsRunning());
    EXPECT_EQ(handled.Seen(), (std::vector<std::uint32_t>{1, TALIQ_MSG_QUIT}));
    EXPECT_TRUE(queue.Stop(10000));
    ASSERT_TRUE(queue.Start());  // the messages left in the ring come next
    WaitForHandled(handled, 4);
    EXPECT_EQ(handled.Seen(), (std::vector<std::uint32_t>{1, TALIQ_MSG_QUIT, 2, 3}));
}

TEST_P(MessageQueueTest, AStopThatTimesOutKeepsTheConsumerAndDropsNoMessage) {
    Handled handled;
    handled.holdOn = 1;
    KzTMSQ queue(KZ_TMSQ_ENTRIES, false, Record, &handled, TALIQ_MSG_QUIT);
    ASSERT_EQ(queue.Start(), 0u);
    ASSERT_TRUE(queue.Post({1, 0, 0}));
    WaitForSingleObject(handled.inGate, INFINITE);
    ASSERT_TRUE(queue.Post({2, 0, 0}));
    const std::uint32_t consumer = queue.ConsumerId();
    EXPECT_EQ(queue.Stop(50), KZ_E_WAIT_TIMEOUT);  // the handler still holds message 1
    EXPECT_EQ(queue.ConsumerId(), consumer);
    EXPECT_TRUE(queue.IsRunning());
    SetEvent(handled.gate);
    EXPECT_EQ(queue.Stop(10000), 0u);  // message 1 handled, then the stop
    EXPECT_EQ(queue.ConsumerId(), 0u);
    EXPECT_EQ(handled.Seen(), (std::vector<std::uint32_t>{1}));
    ASSERT_EQ(queue.Start(), 0u);  // message 2 was kept, not taken and dropped
    WaitForHandled(handled, 2);
    EXPECT_EQ(handled.Seen(), (std::vector<std::uint32_t>{1, 2}));
}

// A blocking queue of four entries (three messages) that records in order.
class BlockingQueue : public KzThreadedQueue<KzTMSQSTRUCT> {
  public:
    explicit BlockingQueue(Handled* handled) : KzThreadedQueue(4, true), handled_(handled) {}
    ~BlockingQueue() override { Stop(INFINITE); }
    void Handle(const KzTMSQSTRUCT& message) override {
        Record(handled_, message.message, message.a, message.b);
    }

  private:
    Handled* handled_;
};

struct Producer {
    BlockingQueue* queue;
    std::uint32_t count;
};

DWORD Produce(LPVOID parameter) {
    auto* producer = static_cast<Producer*>(parameter);
    for (std::uint32_t i = 0; i < producer->count; ++i) {
        if (!producer->queue->Post({i, 0, 0})) {
            return 1;
        }
    }
    return 0;
}

TEST_P(MessageQueueTest, ABlockingProducerWaitsForRoomAndLosesNothing) {
    Handled handled;
    handled.holdOn = 0;
    BlockingQueue queue(&handled);
    ASSERT_EQ(queue.Start(), 0u);
    Producer producer{&queue, 20};
    HANDLE thread = CreateThread(nullptr, 0, Produce, &producer, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(handled.inGate, INFINITE);
    EXPECT_EQ(WaitForSingleObject(thread, 100), WAIT_TIMEOUT);  // the ring is full: it waits
    SetEvent(handled.gate);
    ASSERT_EQ(WaitForSingleObject(thread, 600000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(thread);
    WaitForHandled(handled, 20);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 0; i < 20; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(handled.Seen(), expected);
}

KZ_LIBRARY_WORD_SIZES(MessageQueueTest);

}  // namespace

// The application object's event ring and its dispatch to the client
// notifier, without devices: the ring's rules, the codes Filter forwards,
// the command-line split and the start-up failure notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applib/app/kz_app_taliq.h"
#include "applib/app/kz_taliq_library.h"
#include "applib/tests/support/program_fixture.h"

namespace {

// A ring that counts its Notify calls.
class CountingRing : public KzTaliqEventQueue {
  public:
    // Adds one to the count and returns 0. The tests compare this count with the number of posts,
    // so they can see that a refused post or a replaced record does not reach Notify.
    std::uint32_t Notify(const KzTaliqEventQItem&) override {
        ++notified;
        return 0;
    }
    // Calls to Notify since the ring was made. It is never reset, so each test reads it from a
    // freshly built ring.
    int notified = 0;
};

// Posts a record that carries only a code, its first value and a target; every other field is zero
// or null. It returns what Post returns: 0 when queued, 0x80000000 when the ring is full, and
// 0x80000002 from the application object below.
std::uint32_t PostCode(KzTaliqEventQueue& ring, std::uint32_t code, std::int32_t a = 0,
                       std::int32_t target = -1) {
    return ring.Post(code, a, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, target);
}

// Pops until Pop reports nothing left and collects each record's first value. An empty record
// (code TALIQ_EVENT_EMPTY), as Remove leaves in the middle of the ring, shows as -1.
std::vector<std::int32_t> DrainValues(KzTaliqEventQueue& ring) {
    std::vector<std::int32_t> values;
    KzTaliqEventQItem record;
    while (ring.Pop(record)) {
        values.push_back(record.event.code == TALIQ_EVENT_EMPTY ? -1 : record.event.a);
    }
    return values;
}

// The copy constructor gets its own text and block buffers with the same contents, keeps code,
// values and target, and resets the stamp to 0.
TEST(EventRecord, CopiesTextsDeeplyAndNeverTheStamp) {
    const KzStringEx text("hello");
    KzTaliqEventQItem original(TALIQ_EVENT_PROGRESS, 1, 2, 3, 0.5f, 1.5f, 7, &text, nullptr, &text,
                               4);
    const std::uint8_t bytes[] = {1, 2, 3};
    original.SetBlock(bytes, sizeof bytes);
    original.stamp = 99;
    KzTaliqEventQItem copy(original);
    EXPECT_EQ(copy.stamp, 0u);
    ASSERT_NE(copy.event.text1, nullptr);
    EXPECT_NE(copy.event.text1, original.event.text1);
    EXPECT_TRUE(copy.event.text1->Equals("hello"));
    EXPECT_EQ(copy.event.text2, nullptr);
    ASSERT_NE(copy.event.block, nullptr);
    EXPECT_NE(copy.event.block, original.event.block);
    EXPECT_EQ(copy.event.blockLength, 3u);
    EXPECT_EQ(copy.event.target, 4);
    copy = KzTaliqEventQItem();  // assigning frees what it held (AddressSanitizer sees a leak)
    EXPECT_EQ(copy.event.code, TALIQ_EVENT_EMPTY);
    EXPECT_EQ(copy.event.text1, nullptr);
    EXPECT_EQ(copy.event.target, -1);
}

// The ring takes 1023 records. The 1024th post returns 0x80000000, leaves the count as it was and
// does not call Notify.
TEST(EventRing, KeepsOrderAndRefusesAPostWhenFull) {
    CountingRing ring;
    for (std::int32_t i = 0; i < 1023; ++i) {
        ASSERT_EQ(PostCode(ring, TALIQ_EVENT_APP_NOTICE, i), 0u);
    }
    EXPECT_EQ(ring.Count(), 1023u);
    EXPECT_EQ(PostCode(ring, TALIQ_EVENT_APP_NOTICE, 5000), 0x80000000u);
    EXPECT_EQ(ring.Count(), 1023u);  // neither empty nor lost
    EXPECT_EQ(ring.notified, 1023);
    const std::vector<std::int32_t> values = DrainValues(ring);
    ASSERT_EQ(values.size(), 1023u);
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), 1022);
    EXPECT_EQ(ring.Count(), 0u);
}

// 3000 rounds of two posts and two pops carry both indexes around the ring many times. Stamps
// count posts in order from 0: round i posts stamps 2i and 2i+1, so the second pop of round 0 has
// stamp 1.
TEST(EventRing, IndexesWrapAroundTheRing) {
    CountingRing ring;
    KzTaliqEventQItem record;
    for (std::int32_t i = 0; i < 3000; ++i) {
        ASSERT_EQ(PostCode(ring, TALIQ_EVENT_APP_NOTICE, i), 0u);
        ASSERT_EQ(PostCode(ring, TALIQ_EVENT_APP_NOTICE, i + 1), 0u);
        ASSERT_TRUE(ring.Pop(record));
        ASSERT_EQ(record.event.a, i);
        ASSERT_TRUE(ring.Pop(record));
        ASSERT_EQ(record.stamp, static_cast<std::uint32_t>(2 * i + 1));
    }
    EXPECT_EQ(ring.Count(), 0u);
    EXPECT_FALSE(ring.Pop(record));
}

// A record with the same code and target that has not been read is overwritten in place. Value 9
// replaces 1 at the front, the count stays 2 and Notify is not called again. With another target
// it is an ordinary post.
TEST(EventRing, PostOrReplaceReplacesTheUnreadRecordInPlace) {
    CountingRing ring;
    PostCode(ring, TALIQ_EVENT_APP_NOTICE, 1, 3);
    PostCode(ring, TALIQ_EVENT_PROGRESS, 2, 3);
    EXPECT_EQ(
        ring.PostOrReplace(TALIQ_EVENT_APP_NOTICE, 9, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, 3),
        0u);
    EXPECT_EQ(ring.Count(), 2u);
    EXPECT_EQ(ring.notified, 2);
    // Another target is another record.
    ring.PostOrReplace(TALIQ_EVENT_APP_NOTICE, 4, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, 5);
    EXPECT_EQ(ring.notified, 3);
    EXPECT_EQ(DrainValues(ring), (std::vector<std::int32_t>{9, 2, 4}));
}

// Remove finds a record by its stamp. The outcome depends on where the record sits, as the inline
// notes show. A stamp that is no longer present gives 0x80000008. After removing stamps 3, 1 and 0
// from four records, draining gives -1 (the empty middle record) and then 2.
TEST(EventRing, RemoveHandlesOldestNewestAndMiddle) {
    CountingRing ring;
    for (std::int32_t i = 0; i < 4; ++i) {
        PostCode(ring, TALIQ_EVENT_APP_NOTICE, i);
    }
    KzTaliqEventQItem probe(TALIQ_EVENT_APP_NOTICE, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                            -1);
    probe.stamp = 3;  // the newest: the write index steps back
    EXPECT_EQ(ring.Remove(probe), 0u);
    EXPECT_EQ(ring.Count(), 3u);
    probe.stamp = 1;  // the middle: an empty record stays
    EXPECT_EQ(ring.Remove(probe), 0u);
    EXPECT_EQ(ring.Count(), 3u);
    probe.stamp = 0;  // the oldest: the read index moves on
    EXPECT_EQ(ring.Remove(probe), 0u);
    EXPECT_EQ(ring.Count(), 2u);
    EXPECT_EQ(ring.Remove(probe), 0x80000008u);
    EXPECT_EQ(DrainValues(ring), (std::vector<std::int32_t>{-1, 2}));
    PostCode(ring, TALIQ_EVENT_APP_NOTICE, 7);
    ring.Clear();
    EXPECT_EQ(ring.Count(), 0u);
}

// The application object's dispatch, with a notifier that records what it is
// handed, on a program of the machine.
std::vector<std::uint32_t> g_notified;
// Keeps the code of each record it is handed, in order, and returns 0.
std::uint32_t RecordingNotifier(const KzTaliqEventQItem& record) {
    g_notified.push_back(record.event.code);
    return 0;
}

using ApplicationObject = LibraryProgramTest;

// Filter returns 1 for the four device codes and 0 for the others. It passes every code except the
// empty one and the wake code on to the notifier.
TEST_P(ApplicationObject, FilterForwardsItsCodesAndDispatchSkipsEmptyRecords) {
    g_notified.clear();
    KzAppTaliq application(nullptr, RecordingNotifier);
    struct Case {
        std::uint32_t code;
        std::uint32_t filtered;
        bool forwarded;
    } cases[] = {
        {TALIQ_EVENT_EMPTY, 0, false},         {TALIQ_EVENT_PROGRESS, 0, true},
        {TALIQ_EVENT_APP_NOTICE, 0, true},     {TALIQ_EVENT_DEVICE_ARRIVED, 1, true},
        {TALIQ_EVENT_DEVICE_REMOVED, 1, true}, {TALIQ_EVENT_DEVICE_CONNECTED, 1, true},
        {TALIQ_EVENT_DEVICE_LOST, 1, true},    {TALIQ_EVENT_WAKE, 0, false},
    };
    for (const Case& c : cases) {
        g_notified.clear();
        KzTaliqEventQItem record;
        record.event.code = c.code;
        EXPECT_EQ(application.Filter(record, 0), c.filtered) << std::hex << c.code;
        EXPECT_EQ(g_notified.size(), c.forwarded ? 1u : 0u) << std::hex << c.code;
    }
    // Without a message queue the post is queued and Notify says so.
    g_notified.clear();
    // The application has no message queue, so Post returns 0x80000002, yet each record stays in
    // the ring.
    EXPECT_EQ(PostCode(application, TALIQ_EVENT_DEVICE_CONNECTED), 0x80000002u);
    EXPECT_EQ(PostCode(application, TALIQ_EVENT_APP_NOTICE), 0x80000002u);
    EXPECT_EQ(PostCode(application, TALIQ_EVENT_DEVICE_LOST), 0x80000002u);
    KzTaliqEventQItem middle(TALIQ_EVENT_APP_NOTICE, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             -1);
    middle.stamp = 1;
    // The middle record becomes empty, so Count still says 3.
    ASSERT_EQ(application.Remove(middle), 0u);
    // Any message other than TALIQ_MSG_DISPATCH returns 0 and leaves the ring as it is.
    // TALIQ_MSG_DISPATCH returns 1, hands the two real records to the notifier, skips the empty
    // one and leaves the ring empty.
    EXPECT_EQ(application.DispatchEvents(TALIQ_MSG_DISPATCH + 1, 0, 0), 0u);
    EXPECT_EQ(application.Count(), 3u);
    EXPECT_EQ(application.DispatchEvents(TALIQ_MSG_DISPATCH, 0, 0), 1u);
    EXPECT_EQ(g_notified,
              (std::vector<std::uint32_t>{TALIQ_EVENT_DEVICE_CONNECTED, TALIQ_EVENT_DEVICE_LOST}));
    EXPECT_EQ(application.Count(), 0u);
}

// Blanks outside quotes split the line. Quotes are dropped and join the text around them, and an
// empty argument is not kept. A quote left open runs to the end of the line. An argument of 1500
// characters is cut to TALIQ_MAX_ARGUMENT characters.
TEST_P(ApplicationObject, SplitsTheCommandLineAtBlanksOutsideQuotes) {
    KzAppTaliq application(nullptr, nullptr);
    const std::string longWord(1500, 'w');
    struct Case {
        std::string text;
        std::vector<std::string> arguments;
    } cases[] = {
        {"one \"two words\"   three", {"one", "two words", "three"}},
        {"  ", {}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\" x", {"x"}},
        {"tail\"open quote", {"tailopen quote"}},
        {longWord, {std::string(TALIQ_MAX_ARGUMENT, 'w')}},
    };
    for (const Case& c : cases) {
        application.SplitCommandLine(c.text.c_str());
        std::vector<std::string> got;
        for (std::uint32_t i = 0; i < application.Arguments().Count(); ++i) {
            got.push_back(application.Arguments().At(i).CStr());
        }
        EXPECT_EQ(got, c.arguments) << c.text.substr(0, 40);
    }
}

// A start-up whose device-manager start throws.
class FailingStart : public KzAppTaliq {
  public:
    // Uses TaliqClientNotify as the notifier. StartDeviceManager throws an int or a
    // std::runtime_error, so Startup's handling of both kinds of exception can be checked.
    FailingStart(bool integer) : KzAppTaliq(nullptr, TaliqClientNotify), integer_(integer) {}
    std::uint32_t StartDeviceManager() override {
        if (integer_) {
            throw 5;
        }
        throw std::runtime_error("no manager");
    }
    std::uint32_t StopDeviceManager() override { return 0; }

  private:
    bool integer_;
};

struct Heard {
    int kind, value1, value2, user;
    std::string text;
};
std::vector<Heard> g_heard;
// The record carries its text as an integer, which is turned back into a pointer here. A null text
// is recorded as "(none)" so it stays apart from an empty text.
void Listen(const TaliqClientRecord* record, int user) {
    const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(record->text));
    g_heard.push_back(
        {record->kind, record->value1, record->value2, user, text != nullptr ? text : "(none)"});
}

// For both kinds of exception, Startup returns KZ_E_STARTUP and calls each library callback once
// with kind 1, value1 0, value2 1 and the stored user value. The text is the runtime_error's
// message, or empty for the int.
TEST_P(ApplicationObject, AStartThatThrowsTellsBothCallbacks) {
    KzTaliqLibrary& library = TaliqLibrary();
    library.first.store(Listen);
    library.second.store(Listen);
    library.user.store(42);
    for (bool integer : {true, false}) {
        g_heard.clear();
        FailingStart application(integer);
        library.application.store(&application);
        EXPECT_EQ(application.Startup(), KZ_E_STARTUP);
        // The application object is destroyed at the end of each pass, so the library's pointer to
        // it is cleared first.
        library.application.store(nullptr);
        ASSERT_EQ(g_heard.size(), 2u);
        for (const Heard& h : g_heard) {
            EXPECT_EQ(h.kind, 1);
            EXPECT_EQ(h.value1, 0);
            EXPECT_EQ(h.value2, 1);
            EXPECT_EQ(h.user, 42);
            // Without string tables the result text is empty.
            EXPECT_EQ(h.text, integer ? "" : "Fatal Error Initializing Taliq");
        }
    }
    // The callbacks are cleared so that later tests do not reach Listen and g_heard.
    library.first.store(nullptr);
    library.second.store(nullptr);
}

// Instantiates the ApplicationObject tests with the parameters this macro supplies.
KZ_LIBRARY_WORD_SIZES(ApplicationObject);

}  // namespace

// The message layer: classes, windows, and messages between threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/tests/support/win32_fixture.h"

namespace {

// The test procedure answers kRecord with twice its wParam and records it. kQuitLoop makes the
// owner thread destroy its window and post quit code 3.
constexpr UINT kRecord = WM_APP + 1;
constexpr UINT kQuitLoop = WM_APP + 2;
constexpr char kClass[] = "KzTestWindow";

// What the window procedure of the test class saw, in order.
struct Journal {
    std::vector<std::string> entries;
    DWORD procThread = 0;
};

// Finds its Journal through GWLP_USERDATA. That pointer is null until WindowThread::Main stores
// it, so kRecord messages handled before then are answered but not recorded. Messages other than
// the two test ones go to DefWindowProcA.
LRESULT TestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* journal = reinterpret_cast<Journal*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
        case kRecord:
            if (journal != nullptr) {
                journal->entries.push_back(std::to_string(wParam));
                journal->procThread = GetCurrentThreadId();
            }
            // The answer is the doubled value: a Sender with value 10 gets 20, and a send of 4
            // gets 8.
            return static_cast<LRESULT>(wParam) * 2;
        case kQuitLoop:
            // The window is destroyed before the quit is posted, so after the loop ends the first
            // test finds IsWindow false. GetMessageA then returns 0, and msg.wParam holds 3, which
            // Main returns as the thread's exit code.
            DestroyWindow(window);
            PostQuitMessage(3);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

// Returns 0 when the class name is already registered, as the class test checks. The fixture
// registers in SetUp and unregisters in TearDown, so each test starts without the class.
ATOM RegisterTestClass() {
    WNDCLASSA c{};
    c.lpfnWndProc = TestProc;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = kClass;
    return RegisterClassA(&c);
}

// A user thread that owns one window and runs its message loop.
struct WindowThread {
    Journal journal;
    // Both events are manual-reset. ready starts unsignalled and is set once the window exists.
    // release starts signalled, so the loop runs at once unless a test resets it before Start.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HWND window = nullptr;
    int loopResult = 0;
    HANDLE thread = nullptr;

    // The window is created on this thread, which makes the thread its owner. The journal is
    // attached before ready is set, so every kRecord handled after Start returns is recorded. The
    // loop filters on this window only.
    static DWORD Main(LPVOID parameter) {
        auto* self = static_cast<WindowThread*>(parameter);
        self->window = CreateWindowExA(0, kClass, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                       GetModuleHandleA(nullptr), nullptr);
        SetWindowLongPtrA(self->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&self->journal));
        SetEvent(self->ready);
        WaitForSingleObject(self->release, INFINITE);
        MSG msg;
        int result;
        // GetMessageA answers a positive value for each message, 0 for WM_QUIT and -1 on error;
        // loopResult keeps whichever value ended the loop.
        while ((result = GetMessageA(&msg, self->window, 0, 0)) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        self->loopResult = result;
        return static_cast<DWORD>(msg.wParam);
    }
    void Start() {
        thread = CreateThread(nullptr, 0, Main, this, 0, nullptr);
        // Waits up to 10 s for ready, so window is set before the caller reads it; the wait's
        // result is not checked, and the tests assert window instead.
        WaitForSingleObject(ready, 10000);
    }
    DWORD Join() {
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeThread(thread, &code);
        return code;
    }
    ~WindowThread() {
        CloseHandle(thread);
        CloseHandle(ready);
        CloseHandle(release);
    }
};

// A user thread that sends kRecord with a value and keeps the answer.
struct Sender {
    HWND window;
    WPARAM value;
    // Stays -1 until SendMessageA returns, so a test reading it can tell whether the send
    // finished.
    LRESULT answer = -1;
    static DWORD Main(LPVOID p) {
        auto* s = static_cast<Sender*>(p);
        s->answer = SendMessageA(s->window, kRecord, s->value, 0);
        return 0;
    }
};

class MessagesTest : public Win32Fixture {
  protected:
    void SetUp() override { ASSERT_NE(RegisterTestClass(), 0); }
    void TearDown() override {
        EXPECT_TRUE(UnregisterClassA(kClass, GetModuleHandleA(nullptr)));
        Win32Fixture::TearDown();
    }
};

TEST_F(MessagesTest, PostedMessagesKeepTheirOrderAndASentOneAnswersItsSender) {
    WindowThread owner;
    ResetEvent(owner.release);  // the owner holds off its loop while both kinds queue up
    owner.Start();
    ASSERT_NE(owner.window, nullptr);
    EXPECT_TRUE(PostMessageA(owner.window, kRecord, 1, 0));
    EXPECT_TRUE(PostMessageA(owner.window, kRecord, 2, 0));
    // A sender waits for the answer, which the owner gives inside GetMessageA.
    Sender sender{owner.window, 10};
    HANDLE sending = CreateThread(nullptr, 0, Sender::Main, &sender, 0, nullptr);
    // SendMessageA is still blocked after 50 ms, because the owner is waiting on release and not
    // in GetMessageA.
    EXPECT_EQ(WaitForSingleObject(sending, 50), WAIT_TIMEOUT);  // no answer while the owner waits
    SetEvent(owner.release);
    ASSERT_EQ(WaitForSingleObject(sending, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(sender.answer, 20);
    // Sent from the test thread, so it is handled on the owner's thread inside its loop; after it,
    // the loop sees WM_QUIT.
    SendMessageA(owner.window, kQuitLoop, 0, 0);
    EXPECT_EQ(owner.Join(), 3u);
    EXPECT_EQ(owner.loopResult, 0);
    // The test does not fix where the sent 10 falls among the posted messages, so it is filtered
    // out and only the order of 1 and 2 is checked.
    std::vector<std::string> posted;
    for (const std::string& e : owner.journal.entries) {
        if (e != "10") {
            posted.push_back(e);
        }
    }
    EXPECT_EQ(posted, (std::vector<std::string>{"1", "2"}));
    // Three entries: the two posted values plus the sent one, recorded exactly once.
    EXPECT_EQ(owner.journal.entries.size(), 3u);
    EXPECT_FALSE(IsWindow(owner.window));
    CloseHandle(sending);
}

TEST_F(MessagesTest, OnlyTheOwnerDestroysAWindowAndItsProcedureRunsThere) {
    WindowThread owner;
    owner.Start();
    // The test thread does not own the window, so DestroyWindow is refused with
    // ERROR_ACCESS_DENIED.
    EXPECT_FALSE(DestroyWindow(owner.window));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The procedure runs on the owner thread, so procThread matches the thread that
    // GetWindowThreadProcessId names.
    EXPECT_EQ(SendMessageA(owner.window, kRecord, 4, 0), 8);
    DWORD processId = 0;
    const DWORD ownerThread = GetWindowThreadProcessId(owner.window, &processId);
    EXPECT_EQ(owner.journal.procThread, ownerThread);
    EXPECT_EQ(processId, process_.Id());
    // A window of another thread is no filter for this thread's GetMessageA.
    MSG msg;
    EXPECT_EQ(GetMessageA(&msg, owner.window, 0, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // Ends the owner's loop so Join finds the thread finished.
    SendMessageA(owner.window, kQuitLoop, 0, 0);
    owner.Join();
}

TEST_F(MessagesTest, AClassWithWindowsStaysAndANameIsTakenOnce) {
    // SetUp has already registered the class, so a second registration fails.
    EXPECT_EQ(RegisterTestClass(), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    HWND window = CreateWindowExA(0, kClass, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    // Unregistering is refused while a window of the class exists. Destroying the window
    // afterwards lets TearDown's UnregisterClassA succeed.
    EXPECT_FALSE(UnregisterClassA(kClass, GetModuleHandleA(nullptr)));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_EQ(
        CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
        nullptr);
}

// A sender whose target window's thread ends before handling its message
// gets 0, and does not wait forever.
TEST_F(MessagesTest, AMessageSentToAThreadThatEndsIsAnswered) {
    // An owner that creates a window but never reads its queue, so a message sent to it stays
    // unanswered until the thread ends.
    struct Owner {
        HWND window = nullptr;
        HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE end = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        static DWORD Main(LPVOID p) {
            auto* self = static_cast<Owner*>(p);
            self->window = CreateWindowExA(0, kClass, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                           GetModuleHandleA(nullptr), nullptr);
            SetEvent(self->created);
            WaitForSingleObject(self->end, INFINITE);  // never reads its queue
            return 0;
        }
    } owner;
    HANDLE thread = CreateThread(nullptr, 0, Owner::Main, &owner, 0, nullptr);
    WaitForSingleObject(owner.created, 10000);
    Sender sender{owner.window, 5};
    HANDLE sending = CreateThread(nullptr, 0, Sender::Main, &sender, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(sending, 50), WAIT_TIMEOUT);
    // The owner returns without handling the message, and the blocked SendMessageA then returns 0.
    SetEvent(owner.end);
    EXPECT_EQ(WaitForSingleObject(sending, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(sender.answer, 0);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(IsWindow(owner.window));  // a thread's windows end with it
    for (HANDLE h : {thread, sending, owner.created, owner.end}) {
        CloseHandle(h);
    }
}

}  // namespace

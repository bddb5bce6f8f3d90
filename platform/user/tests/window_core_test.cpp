// The window core: destroy order, subclassing and extra bytes, timers on the
// machine's clock, a WH_GETMESSAGE hook, a window of another process found by
// FindWindowW, and a message sent to a window of another thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/user/user.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

// The class each test registers in SetUp and removes in TearDown.
constexpr WCHAR kClass[] = u"KzCoreTest";
// These point at the running fixture's members during a test and are null otherwise. The window
// procedures are free functions, so they reach the log and the names only through these.
std::vector<std::string>* g_log = nullptr;
std::vector<HWND>* g_names = nullptr;

// Names a window by the order in which Make created it, so the first is "w0". An unknown window,
// or no test running, gives "?".
std::string Name(HWND window) {
    for (std::size_t i = 0; g_names != nullptr && i < g_names->size(); ++i) {
        if ((*g_names)[i] == window) {
            return "w" + std::to_string(i);
        }
    }
    return "?";
}

// Logs four kinds of message and passes every message on to DefWindowProcW, except WM_APP. WM_APP
// is answered with 7 so a test can see a result come back.
LRESULT LoggingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_log != nullptr) {
        switch (message) {
            case WM_DESTROY:
                g_log->push_back("destroy " + Name(window));
                break;
            case WM_NCDESTROY:
                g_log->push_back("ncdestroy " + Name(window));
                break;
            case WM_TIMER:
                g_log->push_back("timer " + std::to_string(wParam) + " at " +
                                 std::to_string(KzClockNowMs()));
                break;
            case WM_APP:
                g_log->push_back("app " + std::to_string(wParam));
                return 7;
            default:
                break;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class WindowCoreTest : public Win32Fixture {
  protected:
    void SetUp() override {
        g_log = &log_;
        g_names = &names_;
        WNDCLASSW c{};
        c.lpfnWndProc = LoggingProc;
        // There are two slots of extra bytes. Slot 0 holds a test's own value, and the slot at
        // sizeof(LONG_PTR) is where SubclassProc keeps the procedure it replaced.
        c.cbWndExtra = 2 * sizeof(LONG_PTR);
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = kClass;
        ASSERT_NE(RegisterClassW(&c), 0);
    }
    void TearDown() override {
        UnregisterClassW(kClass, GetModuleHandleW(nullptr));
        g_log = nullptr;
        g_names = nullptr;
        Win32Fixture::TearDown();
    }
    // Records every result in names_, even a failed creation, so that the names follow creation
    // order.
    HWND Make(HWND parent, DWORD style = WS_CHILD, int id = 0, LPCWSTR title = u"") {
        HWND w = CreateWindowExW(0, kClass, title, style, 0, 0, 10, 10, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
        names_.push_back(w);
        return w;
    }
    // Handles what is waiting without waiting.
    void Pump() {
        // PeekMessageW with PM_REMOVE never blocks, so the loop ends as soon as the queue is
        // empty.
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&m);
        }
    }
    std::vector<std::string> log_;
    std::vector<HWND> names_;
};

TEST_F(WindowCoreTest, DestroyGoesParentFirstAndNcDestroyChildrenFirst) {
    HWND top = Make(nullptr, WS_POPUP);
    HWND a = Make(top);
    HWND a1 = Make(a);
    HWND b = Make(top);
    HWND owned = Make(top, WS_POPUP);  // owned, not a child
    ASSERT_TRUE(top && a && a1 && b && owned);
    EXPECT_EQ(GetParent(a1), a);
    EXPECT_EQ(GetParent(owned), top);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), top);
    EXPECT_TRUE(IsChild(top, a1));
    EXPECT_FALSE(IsChild(top, owned));
    // Destroying the top handles the owned popup w4 first and completely. WM_DESTROY then goes
    // down the tree, parents first: w0, w1, w2, w3. WM_NCDESTROY follows children first, so w2
    // comes before its parent w1, then w3, and w0 comes last.
    ASSERT_TRUE(DestroyWindow(top));
    EXPECT_EQ(log_,
              (std::vector<std::string>{"destroy w4", "ncdestroy w4", "destroy w0", "destroy w1",
                                        "destroy w2", "destroy w3", "ncdestroy w2", "ncdestroy w1",
                                        "ncdestroy w3", "ncdestroy w0"}));
    for (HWND w : names_) {
        EXPECT_FALSE(IsWindow(w));
    }
}

// Finds the procedure it replaced in the second extra slot. For WM_APP it passes on wParam plus
// one and adds 100 to the answer, so sending 1 logs "app 2" and returns 100 + 7 = 107.
LRESULT SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, sizeof(LONG_PTR)));
    if (message == WM_APP) {
        return 100 + CallWindowProcW(previous, window, message, wParam + 1, lParam);
    }
    return CallWindowProcW(previous, window, message, wParam, lParam);
}

TEST_F(WindowCoreTest, ExtraBytesIdsTextsAndASubclass) {
    HWND top = Make(nullptr, WS_POPUP, 0, u"Top");
    HWND child = Make(top, WS_CHILD, 1234);
    EXPECT_EQ(GetDlgCtrlID(child), 1234);
    EXPECT_EQ(GetWindowLongPtrW(child, GWLP_ID), 1234);
    // Extra bytes: two slots and nothing past them.
    EXPECT_EQ(SetWindowLongPtrW(top, 0, 55), 0);
    EXPECT_EQ(GetWindowLongPtrW(top, 0), 55);
    SetLastError(0);
    // The index 2 * sizeof(LONG_PTR) is the first byte past both slots, so the read gives 0 with
    // ERROR_INVALID_INDEX. Clearing the error first ensures the code comes from this call.
    EXPECT_EQ(GetWindowLongPtrW(top, 2 * sizeof(LONG_PTR)), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    // 55 fits in byte 0. Reading from byte 1 spans the rest of slot 0 and the first byte of slot
    // 1, which is still zero here, so the value is 55 >> 8, which is 0.
    EXPECT_EQ(GetWindowLongPtrW(top, 1), 55 >> 8);  // an unaligned index reads the bytes there
    // Texts go through WM_SETTEXT and WM_GETTEXT; a short buffer gets what fits.
    WCHAR text[3];
    // A three-character buffer holds two characters and the terminating zero, so "Top" comes back
    // as "To" with a count of 2.
    EXPECT_EQ(GetWindowTextW(top, text, 3), 2);
    EXPECT_EQ(std::u16string(text), u"To");
    EXPECT_TRUE(SetWindowTextW(top, u"Renamed"));
    EXPECT_EQ(GetWindowTextLengthW(top), 7);
    // A subclass sees the message first and passes it on.
    const LONG_PTR original =
        SetWindowLongPtrW(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc));
    // SubclassProc reads the old procedure from this slot on each call, so it must be stored
    // before the first message is sent.
    SetWindowLongPtrW(top, sizeof(LONG_PTR), original);
    EXPECT_EQ(SendMessageW(top, WM_APP, 1, 0), 107);
    EXPECT_EQ(log_, std::vector<std::string>{"app 2"});
    // Setting a null procedure returns 0 and leaves SubclassProc in place.
    EXPECT_EQ(SetWindowLongPtrW(top, GWLP_WNDPROC, 0), 0);  // never a null procedure
    EXPECT_TRUE(DestroyWindow(top));
}

TEST_F(WindowCoreTest, ShowEnableAndFocusSendTheirMessagesOnAChangeOnly) {
    HWND top = Make(nullptr, WS_POPUP);
    HWND child = Make(top, WS_CHILD | WS_VISIBLE);
    EXPECT_FALSE(IsWindowVisible(child));  // its parent is hidden
    // ShowWindow returns whether the window was visible before, so the first call gives FALSE and
    // the second TRUE.
    EXPECT_FALSE(ShowWindow(top, SW_SHOW));
    EXPECT_TRUE(ShowWindow(top, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(child));
    // SetFocus returns the window that had the focus before, and no window had it.
    EXPECT_EQ(SetFocus(child), nullptr);
    EXPECT_EQ(GetFocus(), child);
    // EnableWindow returns TRUE only when the window was disabled before. Disabling an enabled
    // window therefore gives FALSE, and enabling it again gives TRUE.
    EXPECT_FALSE(EnableWindow(child, FALSE));
    EXPECT_FALSE(IsWindowEnabled(child));
    EXPECT_EQ(GetFocus(), nullptr);  // a disabled window loses the focus
    EXPECT_TRUE(EnableWindow(child, TRUE));
    EXPECT_TRUE(DestroyWindow(top));
}

TEST_F(WindowCoreTest, TimersFollowTheMachinesClockAndComeAfterPostedMessages) {
    HWND top = Make(nullptr, WS_POPUP);
    const ULONGLONG start = KzClockNowMs();
    ASSERT_EQ(SetTimer(top, 7, 50, nullptr), 7u);
    PostMessageW(top, WM_APP, 1, 0);
    MSG m;
    for (int i = 0; i < 3; ++i) {
        ASSERT_GT(GetMessageW(&m, nullptr, 0, 0), 0);
        DispatchMessageW(&m);
    }
    // Each WM_TIMER is stamped with KzClockNowMs, and the stamps must be exactly start + 50 and
    // start + 100. The WM_APP posted after SetTimer is still handled first.
    EXPECT_EQ(log_, (std::vector<std::string>{"app 1", "timer 7 at " + std::to_string(start + 50),
                                              "timer 7 at " + std::to_string(start + 100)}));
    EXPECT_TRUE(KillTimer(top, 7));
    // The second KillTimer finds no timer and fails.
    EXPECT_FALSE(KillTimer(top, 7));
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    // A timer dies with its window.
    SetTimer(top, 8, 10, nullptr);
    EXPECT_TRUE(DestroyWindow(top));
    Sleep(50);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

HHOOK g_hook = nullptr;
// Changes the wParam of a WM_APP from 1 to 99, but only when the message is being removed from the
// queue. Every message then goes on to the next hook.
LRESULT TabHook(int code, WPARAM wParam, LPARAM lParam) {
    auto* m = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && wParam == PM_REMOVE && m->message == WM_APP && m->wParam == 1) {
        m->wParam = 99;  // a hook may change what the loop then handles
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

TEST_F(WindowCoreTest, AGetMessageHookSeesAndChangesMessages) {
    HWND top = Make(nullptr, WS_POPUP);
    // Hook type 4 is refused and gives null.
    EXPECT_EQ(SetWindowsHookExW(4, TabHook, nullptr, GetCurrentThreadId()), nullptr);
    g_hook = SetWindowsHookExW(WH_GETMESSAGE, TabHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(g_hook, nullptr);
    PostMessageW(top, WM_APP, 1, 0);
    PostMessageW(top, WM_APP, 2, 0);
    Pump();
    // Only the first message is changed. After unhooking, the same post logs "app 1" unchanged,
    // and a second unhook fails.
    EXPECT_EQ(log_, (std::vector<std::string>{"app 99", "app 2"}));
    EXPECT_TRUE(UnhookWindowsHookEx(g_hook));
    EXPECT_FALSE(UnhookWindowsHookEx(g_hook));
    PostMessageW(top, WM_APP, 1, 0);
    Pump();
    EXPECT_EQ(log_.back(), "app 1");
    EXPECT_TRUE(DestroyWindow(top));
}

TEST_F(WindowCoreTest, FindWindowFindsAWindowOfAnotherProcess) {
    KzProcess other(u"other.exe", 32);
    HWND theirs = nullptr;
    DWORD otherId = 0;
    {
        // While the scope lives, the class and the window are created for other, as the process id
        // checked below confirms.
        KzProcessScope scope(&other);
        WNDCLASSW c{};
        c.lpfnWndProc = DefWindowProcW;
        c.lpszClassName = u"KzOtherClass";
        ASSERT_NE(RegisterClassW(&c), 0);
        theirs = CreateWindowExW(0, u"KzOtherClass", u"Their window", WS_POPUP, 0, 0, 1, 1, nullptr,
                                 nullptr, nullptr, nullptr);
        otherId = other.Id();
    }
    ASSERT_NE(theirs, nullptr);
    EXPECT_LT(reinterpret_cast<ULONG_PTR>(theirs), 0x100000000ULL);  // a 32-bit program holds it
    // FindWindowW matches the class name without case and finds another process's window by class
    // or by title. A title that does not match gives null and ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(FindWindowW(u"kzotherclass", nullptr), theirs);
    EXPECT_EQ(FindWindowW(nullptr, u"Their window"), theirs);
    EXPECT_EQ(FindWindowW(u"KzOtherClass", u"Another"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    DWORD processId = 0;
    GetWindowThreadProcessId(theirs, &processId);
    EXPECT_EQ(processId, otherId);
    {
        // The window is destroyed and the class unregistered under the same process that created
        // them.
        KzProcessScope scope(&other);
        EXPECT_TRUE(DestroyWindow(theirs));
        EXPECT_TRUE(UnregisterClassW(u"KzOtherClass", nullptr));
    }
}

}  // namespace

// Windows a thread leaves behind when it ends are destroyed as Windows does
// it: WM_DESTROY parents first, WM_NCDESTROY children first, on that thread,
// with their surfaces freed; and a thread posting to a window while its owner
// runs timers and a hook (the queues the sanitizer run watches).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/user/dialog_texture.h"
#include "platform/user/ui_driver.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

constexpr WCHAR kThreadEndClass[] = u"KzThreadEndTest";

// Logs WM_DESTROY and WM_NCDESTROY lines; the mutex is there because Add runs on the thread that
// owns the windows while the test thread reads the log afterwards.
struct Seen {
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<HWND> windows;
    void Add(HWND window, const char* what) {
        std::lock_guard<std::mutex> hold(lock);
        std::string name = "?";
        // Windows are named by their creation index (w0, w1, ...); a handle that is not listed
        // keeps the name "?".
        for (std::size_t i = 0; i < windows.size(); ++i) {
            if (windows[i] == window) {
                name = "w" + std::to_string(i);
            }
        }
        lines.push_back(std::string(what) + " " + name + " on " +
                        (GetCurrentThreadId() == owner ? "owner" : "another thread"));
    }
    // Set by the test body on the new thread, so lines show which thread delivered each destroy
    // message.
    DWORD owner = 0;
};
Seen* g_threadEndSeen = nullptr;

LRESULT SeenProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        g_threadEndSeen->Add(window, "destroy");
    } else if (message == WM_NCDESTROY) {
        g_threadEndSeen->Add(window, "ncdestroy");
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class ThreadEndTest : public Win32Fixture {
  protected:
    void SetUp() override {
        g_threadEndSeen = &seen_;
        WNDCLASSW c{};
        c.lpfnWndProc = SeenProc;
        c.lpszClassName = kThreadEndClass;
        ASSERT_NE(RegisterClassW(&c), 0);
    }
    void TearDown() override {
        UnregisterClassW(kThreadEndClass, nullptr);
        g_threadEndSeen = nullptr;
        Win32Fixture::TearDown();
    }
    // Runs `body` on a new user thread of the process and waits for its end.
    template <typename Body>
    void OnThread(Body body) {
        struct Call {
            Body* body;
        } call{&body};
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                (*static_cast<Call*>(p)->body)();
                return 0;
            },
            &call, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    Seen seen_;
};

TEST_F(ThreadEndTest, WindowsLeftAtAThreadsEndAreDestroyedInOrderOnThatThread) {
    std::vector<HWND> made;
    // The body creates w0 as the top window, w1 as its child, w2 as the grandchild and w3 as a
    // popup owned by w0, then returns without destroying any of them.
    OnThread([&] {
        seen_.owner = GetCurrentThreadId();
        auto make = [&](HWND parent, DWORD style) {
            HWND w = CreateWindowExW(0, kThreadEndClass, u"", style, 0, 0, 40, 30, parent, nullptr,
                                     nullptr, nullptr);
            seen_.windows.push_back(w);
            return w;
        };
        HWND top = make(nullptr, WS_POPUP | WS_VISIBLE);
        HWND child = make(top, WS_CHILD | WS_VISIBLE);
        make(child, WS_CHILD | WS_VISIBLE);
        make(top, WS_POPUP);  // owned by the top window: it goes first
        KzUserSetDialogTexture(child, true);
        // A picture gives every window its surface.
        EXPECT_EQ(KzGdiPictureOfWindow(top).width, 40);
        made = seen_.windows;
        for (HWND w : {top, child}) {
            EXPECT_TRUE(KzGdiHasWindowSurface(w));
        }
    });
    // The owned popup w3 is destroyed completely first; then WM_DESTROY runs parent first (w0, w1,
    // w2) and WM_NCDESTROY runs child first (w2, w1, w0), all on the thread that ended.
    EXPECT_EQ(seen_.lines,
              (std::vector<std::string>{"destroy w3 on owner", "ncdestroy w3 on owner",
                                        "destroy w0 on owner", "destroy w1 on owner",
                                        "destroy w2 on owner", "ncdestroy w2 on owner",
                                        "ncdestroy w1 on owner", "ncdestroy w0 on owner"}));
    for (HWND w : made) {
        EXPECT_FALSE(IsWindow(w));
        EXPECT_FALSE(KzGdiHasWindowSurface(w));
    }
    EXPECT_FALSE(KzUserHasDialogTexture(made[1]));
}

// A subclass that keeps WM_NCDESTROY to itself still leaves no surface behind.
LRESULT SwallowNcDestroy(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCDESTROY is swallowed without reaching DefWindowProcW; every other message still goes to
    // SeenProc.
    return message == WM_NCDESTROY ? 0 : SeenProc(window, message, wParam, lParam);
}

TEST_F(ThreadEndTest, ASurfaceGoesWithItsWindowWhateverTheProcedureDoes) {
    HWND top = CreateWindowExW(0, kThreadEndClass, u"", WS_POPUP | WS_VISIBLE, 0, 0, 8, 8, nullptr,
                               nullptr, nullptr, nullptr);
    SetWindowLongPtrW(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SwallowNcDestroy));
    KzGdiPictureOfWindow(top);
    EXPECT_TRUE(KzGdiHasWindowSurface(top));
    EXPECT_TRUE(DestroyWindow(top));
    EXPECT_FALSE(KzGdiHasWindowSurface(top));
}

std::atomic<int> g_hooked{0};
HHOOK g_threadEndHook = nullptr;
// Counts only HC_ACTION calls and always passes each message on down the hook chain.
LRESULT CountingHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        ++g_hooked;
    }
    return CallNextHookEx(g_threadEndHook, code, wParam, lParam);
}

std::atomic<int> g_posted{0};
LRESULT CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
        ++g_posted;
        // Returns wParam + 1, so the send with 41 comes back as 42.
        return static_cast<LRESULT>(wParam) + 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The owner thread keeps running timers while the other thread posts 50 messages and then sends
// one, so posted, sent and timer messages are all handled on the owner's thread.
TEST_F(ThreadEndTest, AnotherThreadPostsAndSendsWhileTheOwnerRunsTimersUnderAHook) {
    WNDCLASSW c{};
    c.lpfnWndProc = CountingProc;
    c.lpszClassName = u"KzCountingClass";
    ASSERT_NE(RegisterClassW(&c), 0);
    HWND window = CreateWindowExW(0, u"KzCountingClass", u"", WS_POPUP, 0, 0, 4, 4, nullptr,
                                  nullptr, nullptr, nullptr);
    g_posted = 0;
    g_hooked = 0;
    g_threadEndHook = SetWindowsHookExW(WH_GETMESSAGE, CountingHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(g_threadEndHook, nullptr);
    ASSERT_EQ(SetTimer(window, 1, 10, nullptr), 1u);
    constexpr int kPosts = 50;
    std::atomic<LRESULT> sent{0};
    std::pair<HWND, std::atomic<LRESULT>*> target(window, &sent);
    HANDLE poster = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* target = static_cast<std::pair<HWND, std::atomic<LRESULT>*>*>(p);
            for (int i = 0; i < kPosts; ++i) {
                PostMessageW(target->first, WM_APP, 0, 0);
                // Sleeps after posts 0, 10, 20, 30 and 40, so posts arrive while the owner's timer
                // loop is running.
                if (i % 10 == 0) {
                    Sleep(10);
                }
            }
            // A send waits until the owner's loop handles it.
            target->second->store(SendMessageW(target->first, WM_APP, 41, 0));
            return 0;
        },
        &target, 0, nullptr);
    ASSERT_NE(poster, nullptr);
    // The poster cannot finish until its SendMessageW is handled, so this loop of timer runs must
    // also deliver the send.
    while (WaitForSingleObject(poster, 0) != WAIT_OBJECT_0) {
        KzUiRunTimers(1);
    }
    // Delivers any posts still queued after the poster has finished.
    KzUiPump();
    CloseHandle(poster);
    // 50 posts plus one send reach the procedure, 51 in all.
    EXPECT_EQ(g_posted.load(), kPosts + 1);
    EXPECT_EQ(sent.load(), 42);
    // The count is a lower bound because timer messages pass the hook as well as the posts.
    EXPECT_GE(g_hooked.load(), kPosts);  // every posted message and timer went past the hook
    EXPECT_TRUE(UnhookWindowsHookEx(g_threadEndHook));
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterClassW(u"KzCountingClass", nullptr));
}

}  // namespace

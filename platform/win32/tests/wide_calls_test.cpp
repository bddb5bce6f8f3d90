// The W forms beside the A forms: UTF-16 text in, the same answers out, and
// the code-page conversions they share.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/io/unicode_string.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

class WideCallsTest : public Win32Fixture {};

TEST_F(WideCallsTest, ConversionsFollowTheCodePageCallsRules) {
    // "Aé€😀": 1, 2, 3 and 4 bytes of UTF-8; the last two UTF-16 units a pair.
    const char utf8[] = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::u16string utf16 = u"A\u00E9\u20AC\U0001F600";
    // The four characters take 1 + 1 + 1 + 2 units, plus 1 for the zero, which makes 6.
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0), 6);  // with the zero
    WCHAR wide[8];
    // CP_ACP gives the same units as CP_UTF8, because the conversions treat the ANSI page as
    // UTF-8.
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, utf8, -1, wide, 8), 6);
    EXPECT_EQ(std::u16string(wide), utf16);
    // The first 3 bytes are A and the two bytes of é, which make 2 units.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, 3, wide, 8), 2);  // no zero without -1
    // A buffer of 5 units cannot hold the 6 needed, so nothing is written.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 5), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    // The characters take 1 + 2 + 3 + 4 bytes, plus the zero, which makes 11.
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, utf16.c_str(), -1, nullptr, 0, nullptr, nullptr), 11);
    char narrow[16];
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, utf16.c_str(), -1, narrow, 16, nullptr, nullptr), 11);
    EXPECT_STREQ(narrow, utf8);

    // Ill-formed input: U+FFFD, or a refusal when the caller asks for one.
    const char broken[] = "a\xC3(\xED\xA0\x80\xC0\xAF";  // cut, surrogate, overlong
    std::vector<WCHAR> out(16);
    // Without MB_ERR_INVALID_CHARS the unreadable bytes become U+FFFD and the call succeeds. Only
    // the first three units are checked.
    const int units = MultiByteToWideChar(CP_UTF8, 0, broken, -1, out.data(), 16);
    ASSERT_GT(units, 0);
    EXPECT_EQ(out[0], u'a');
    EXPECT_EQ(out[1], u'\uFFFD');
    EXPECT_EQ(out[2], u'(');
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, broken, -1, out.data(), 16), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    // 0xD800 with no second half after it is a lone surrogate.
    const WCHAR lone[] = {u'x', 0xD800, u'y', 0};
    // x, the 3 bytes of U+FFFD, y and the zero make 6 bytes.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, narrow, 16, nullptr, nullptr), 6);
    EXPECT_STREQ(narrow, "x\xEF\xBF\xBDy");
    EXPECT_EQ(
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, narrow, 16, nullptr, nullptr),
        0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);

    // Code pages the machine does not have, and a default character for UTF-8.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, utf8, -1, wide, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Starts as TRUE so that the FALSE written by the call shows.
    BOOL usedDefault = TRUE;
    // CP_UTF8 refuses any default character, so this returns 0.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, utf16.c_str(), -1, narrow, 16, "?", nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, utf16.c_str(), -1, narrow, 16, "?", &usedDefault), 11);
    EXPECT_FALSE(usedDefault);
}

TEST_F(WideCallsTest, DiagnosticsAndVersionAnswerAlike) {
    std::vector<std::string> debugger;
    KzWinSetDebuggerSink([&](const std::string& text, bool) { debugger.push_back(text); });
    // The W and A forms reach the debugger sink as the same UTF-8 text. Each sink is cleared right
    // after use.
    OutputDebugStringW(u"Größe\n");
    OutputDebugStringA("Größe\n");
    KzWinSetDebuggerSink(nullptr);
    EXPECT_EQ(debugger, (std::vector<std::string>{"Größe\n", "Größe\n"}));

    std::string console;
    KzWinSetConsoleSink([&](const std::string& text, WORD) { console += text; });
    const std::u16string line = u"Tönë 2\n";
    DWORD written = 0;
    EXPECT_TRUE(WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), line.c_str(),
                              static_cast<DWORD>(line.size()), &written, nullptr));
    KzWinSetConsoleSink(nullptr);
    // The count written is in UTF-16 units: 7 for this line.
    EXPECT_EQ(written, line.size());
    EXPECT_EQ(console, "Tönë 2\n");

    // The answerer sees the text and caption as UTF-8 and answers IDNO to anything else, so IDOK
    // shows the W strings were converted.
    KzWinSetMessageBoxAnswerer([](const std::string& text, const std::string& caption, UINT) {
        return text == "Register Server failed ! (-101)" && caption == "ASIO Größe" ? IDOK : IDNO;
    });
    EXPECT_EQ(MessageBoxW(nullptr, u"Register Server failed ! (-101)", u"ASIO Größe", MB_OK), IDOK);
    KzWinSetMessageBoxAnswerer(nullptr);

    OSVERSIONINFOA narrow{};
    narrow.dwOSVersionInfoSize = sizeof narrow;
    OSVERSIONINFOW wide{};
    wide.dwOSVersionInfoSize = sizeof wide;
    ASSERT_TRUE(GetVersionExA(&narrow));
    ASSERT_TRUE(GetVersionExW(&wide));
    EXPECT_EQ(wide.dwMajorVersion, narrow.dwMajorVersion);
    EXPECT_EQ(wide.dwPlatformId, VER_PLATFORM_WIN32_NT);
    wide.dwOSVersionInfoSize = sizeof narrow;  // the A record's size is too small for the W one
    EXPECT_FALSE(GetVersionExW(&wide));
}

// What a W window's procedure sees of its creation.
struct Created {
    std::u16string className;
    std::u16string title;
    void* parameter = nullptr;
};

// Every window of this class must be created with a Created* as its creation parameter, because
// WM_CREATE writes through it unchecked.
LRESULT WideProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* created = static_cast<Created*>(create->lpCreateParams);
        // lpszClass holds the name as the creator spelled it, not as it was registered, as the
        // expectations below show.
        created->className = create->lpszClass;
        created->title = create->lpszName;
        created->parameter = create->lpCreateParams;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(WideCallsTest, AWideWindowClassAndItsWindowWorkAsTheNarrowOnes) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WideProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = u"Kz_Wide_Sink";
    ASSERT_NE(RegisterClassW(&windowClass), 0);
    // Class names match without regard to case, so this lower-case narrow name clashes with the
    // wide one.
    WNDCLASSA narrowClass{};
    narrowClass.lpfnWndProc = WideProcedure;
    narrowClass.hInstance = GetModuleHandleW(nullptr);
    narrowClass.lpszClassName = "kz_wide_sink";
    EXPECT_EQ(RegisterClassA(&narrowClass), 0);  // one name in both forms
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    Created created;
    // A third spelling still finds the class, and &created reaches WM_CREATE through
    // lpCreateParams.
    HWND window = CreateWindowExW(0, u"KZ_WIDE_SINK", u"Fenêtre", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), &created);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(created.className, u"KZ_WIDE_SINK");
    EXPECT_EQ(created.title, u"Fenêtre");
    EXPECT_EQ(created.parameter, &created);
    // SetWindowLongPtrW returns the previous value, 0 on a new window, and the A getter reads the
    // same slot.
    EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 42), 0);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 42);
    EXPECT_TRUE(PostMessageW(window, WM_APP + 1, 1, 2));
    MSG message{};
    ASSERT_TRUE(GetMessageW(&message, window, 0, 0));
    EXPECT_EQ(message.message, WM_APP + 1u);
    DispatchMessageW(&message);
    // Unregistering fails while a window of the class exists. After DestroyWindow it succeeds,
    // even under the lower-case spelling.
    EXPECT_FALSE(UnregisterClassW(u"Kz_Wide_Sink", GetModuleHandleW(nullptr)));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterClassW(u"kz_wide_sink", GetModuleHandleW(nullptr)));
}

}  // namespace

// Trace lines and debug output: the sink, the overflow text, hex dumps and
// assertion reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devmgr/support/kzdm_debug_output.h"
#include "devmgr/support/kzdm_trace.h"
#include "devmgr/tests/support/program_fixture.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/sync.h"

namespace {

// One line as the sink received it: the formatted text, copied into a string the vector owns, and
// the level it was traced at.
struct TraceLine {
    std::string text;
    std::uint32_t level;
};

// A trace sink whose context must point at a std::vector<TraceLine>; it appends each line in the
// order traced.
void Collect(const char* text, std::uint32_t level, void* context) {
    static_cast<std::vector<TraceLine>*>(context)->push_back({text, level});
}

// Runs as a program and catches debugger output: plain text is appended to debugger_, while each
// breakpoint adds one "!" to breakpoints_, so a test can count breaks apart from text.
class TraceTest : public ProgramTest {
  protected:
    TraceTest() {
        KzWinSetDebuggerSink([this](const std::string& text, bool breakpoint) {
            (breakpoint ? breakpoints_ : debugger_) += breakpoint ? "!" : text;
        });
    }
    // Removes every hook a test may have installed (debugger sink capturing this, message box
    // answerer capturing test locals, trace sink), so none outlives the fixture or its test.
    ~TraceTest() override {
        KzWinSetDebuggerSink(nullptr);
        KzWinSetMessageBoxAnswerer(nullptr);
        KzDMSetTraceSink(nullptr, nullptr);
    }
    std::string debugger_;
    std::string breakpoints_;
};

TEST_F(TraceTest, LinesReachTheSinkWithTheirLevelAndAnOverlongOneIsReplaced) {
    KzDMTrace(2, "dropped %d\n", 1);  // no sink yet
    std::vector<TraceLine> lines;
    KzDMSetTraceSink(Collect, &lines);
    KzDMTrace(1, "Creating KzDeviceDescription: %s\n", "x");
    // 1023 characters arrive whole, but 1024 do not fit, so the third line comes through as the
    // fixed overflow text rather than cut short.
    KzDMTrace(2, "%s", std::string(1023, 'a').c_str());
    KzDMTrace(0, "%s", std::string(1024, 'b').c_str());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Creating KzDeviceDescription: x\n");
    EXPECT_EQ(lines[0].level, 1u);
    EXPECT_EQ(lines[1].text.size(), 1023u);
    EXPECT_EQ(lines[2].text, "vsnprintf buffer overflow!");
}

TEST_F(TraceTest, AHexDumpOfSeventeenBytesPadsItsShortLastLine) {
    std::uint8_t data[17];
    for (int i = 0; i < 17; ++i) {
        data[i] = static_cast<std::uint8_t>('A' + i);
    }
    // Sixteen letters A to P fill the first dump line; the seventeenth byte becomes 0x07, which
    // the character column shows as a dot.
    data[16] = 0x07;
    KzDMHexDump("Seventeen", data, sizeof data);
    const std::size_t title = debugger_.find("Seventeen\n");
    ASSERT_NE(title, std::string::npos);
    EXPECT_EQ(debugger_.substr(0, 7), "KzDM: (");
    // title + 10 skips the title and its newline; the short last line pads 15 missing hex columns
    // of three characters plus one gap, 46 spaces, so its character column lines up.
    const std::string body = debugger_.substr(title + 10);
    EXPECT_EQ(body,
              "KzDM: 0000: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP\n"
              "KzDM: 0010: 07" +
                  std::string(15 * 3 + 1, ' ') + " .\n");
}

TEST_F(TraceTest, AnAssertionReportNamesTheFailureAndKeepsTheLastError) {
    std::string shown;
    KzWinSetMessageBoxAnswerer([&](const std::string& text, const std::string& caption, UINT type) {
        shown = caption + "|" + text;
        EXPECT_EQ(type & MB_TYPEMASK, MB_ABORTRETRYIGNORE);
        return IDRETRY;
    });
    // The report formats this error's text into the message, yet must leave the thread's last
    // error as it found it.
    SetLastError(ERROR_INVALID_HANDLE);
    KzDMAssertReport("count < 12", "kz_queue.cpp", 42, "queue overrun");
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(breakpoints_, "!");  // Retry breaks into the debugger
    // 52 characters: the 17-character caption, the separator and the 34-character opening of the
    // text.
    EXPECT_EQ(shown.substr(0, 52), "Assertion Failed!|**WARNING**: Assertion failed in: ");
    EXPECT_NE(shown.find("\tCond:\tcount < 12"), std::string::npos);
    EXPECT_NE(shown.find("\tLine:\t42 "), std::string::npos);
    EXPECT_NE(shown.find("\tWin32:\tThe handle is invalid."), std::string::npos);
    EXPECT_NE(shown.find("\tDescriptions:\nqueue overrun\n"), std::string::npos);
    EXPECT_NE(debugger_.find("**WARNING**"), std::string::npos);
}

TEST_F(TraceTest, AConsoleShowsTheLevelAsColour) {
    std::vector<std::pair<std::string, WORD>> written;
    KzWinSetConsoleSink(
        [&](const std::string& text, WORD attributes) { written.emplace_back(text, attributes); });
    // Each level gets its own attribute: 1 gives 2, 2 gives 4, 0 gives 7; console and sink are
    // removed before the check so a failure leaves no hook.
    KzDMSetConsole(GetStdHandle(STD_OUTPUT_HANDLE));
    KzDMDebugOutput("info\n", 1);
    KzDMDebugOutput("error\n", 2);
    KzDMDebugOutput("plain\n", 0);
    KzDMSetConsole(nullptr);
    KzWinSetConsoleSink(nullptr);
    EXPECT_EQ(written, (std::vector<std::pair<std::string, WORD>>{
                           {"info\n", 2}, {"error\n", 4}, {"plain\n", 7}}));
}

}  // namespace

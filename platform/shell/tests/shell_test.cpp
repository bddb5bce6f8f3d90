// The Control Panel host's order with a real applet module (its dialog from
// the module's resources, ended by a script), and the scripted file dialog.
#include <gtest/gtest.h>

#include <string>

#include "platform/files/sandbox.h"
#include "platform/module/tests/support/test_module_path.h"
#include "platform/shell/control_panel.h"
#include "platform/shell/file_dialog.h"
#include "platform/user/ui_driver.h"
#include "platform/win32/tests/support/win32_fixture.h"
#include "platform/win32/text_encoding.h"

namespace {

class ShellTest : public Win32Fixture {
  protected:
    ShellTest() : Win32Fixture(32) {}
    void SetUp() override {
        std::string why;
        // Each test opens a file sandbox and makes it active, so the C: paths the file dialog test
        // creates and checks go through it.
        ASSERT_TRUE(sandbox_.Open("", &why)) << why;
        KzFileSandboxSetActive(&sandbox_);
    }
    // Modal scripts, the answerer and the sandbox are reset, so one test's leftover script or
    // answerer cannot answer the next test's dialogs.
    void TearDown() override {
        KzFileSandboxSetActive(nullptr);
        KzUserClearModalScripts();
        KzShellSetFileDialogAnswerer(nullptr);
        Win32Fixture::TearDown();
    }
    KzFileSandbox sandbox_;
};

TEST_F(ShellTest, ControlRunDllDrivesTheAppletInTheHostsOrder) {
    const std::string applet = KzTestModulePath("kztestapplet.cpl");
    UINT shown = 0;
    // Runs when the applet's modal dialog opens. It reads the number in edit 2001, then clicks OK
    // so DialogBoxParamW returns.
    KzUserQueueModalScript([&](HWND dialog) {
        shown = GetDlgItemInt(dialog, 2001, nullptr, FALSE);
        KzUiClick(dialog, IDOK);
    });
    // Quoted file, index 0, text "16388". The applet answers CPL_STARTWPARMSW with 0, so
    // CPL_DBLCLK follows and the dialog shows 16388.
    Control_RunDLL(nullptr, nullptr, ("\"" + applet + "\",0,16388").c_str(), SW_SHOW);
    const KzControlPanelRun run = KzShellLastControlPanelRun();
    EXPECT_TRUE(run.loaded);
    // The applet reports one applet, so there is exactly one CPL_INQUIRE and one CPL_STOP.
    EXPECT_EQ(run.messages,
              (std::vector<std::string>{"CPL_INIT -> 1", "CPL_GETCOUNT -> 1", "CPL_INQUIRE -> 0",
                                        "CPL_STARTWPARMSW -> 0", "CPL_DBLCLK -> 0", "CPL_STOP -> 0",
                                        "CPL_EXIT -> 0"}));
    EXPECT_EQ(shown, 16388u);
    // Without a text after the index the host double-clicks straight away.
    KzUserQueueModalScript([](HWND dialog) { KzUiClick(dialog, IDOK); });
    Control_RunDLL(nullptr, nullptr, (applet + ",0").c_str(), SW_SHOW);
    // Six: the earlier sequence without CPL_STARTWPARMSW.
    EXPECT_EQ(KzShellLastControlPanelRun().messages.size(), 6u);
    // The file cannot be loaded, so no dialog opens and no script is needed; loaded stays false.
    Control_RunDLL(nullptr, nullptr, "missing.cpl,0", SW_SHOW);
    EXPECT_FALSE(KzShellLastControlPanelRun().loaded);
}

TEST_F(ShellTest, TheFileDialogIsAnsweredByTheScriptAndCancelledWithoutOne) {
    char buffer[256] = "";
    OPENFILENAMEA request{};
    request.lStructSize = sizeof request;
    request.lpstrFile = buffer;
    request.nMaxFile = sizeof buffer;
    request.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    // No answerer is installed yet, so this is a cancel and the extended error is 0.
    EXPECT_FALSE(GetOpenFileNameA(&request));
    EXPECT_EQ(CommDlgExtendedError(), 0u);

    // The file must really exist for the answer to pass the OFN_FILEMUSTEXIST check.
    HANDLE file = CreateFileW(u"C:\\curve.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    KzFileDialogRequest seen;
    KzShellSetFileDialogAnswerer([&](const KzFileDialogRequest& r) {
        seen = r;
        return std::optional<std::u16string>(u"C:\\curve.bin");
    });
    EXPECT_TRUE(GetOpenFileNameA(&request));
    EXPECT_EQ(std::string(buffer), "C:\\curve.bin");
    EXPECT_FALSE(seen.save);
    // A file that must exist and does not is no answer.
    KzShellSetFileDialogAnswerer(
        [](const KzFileDialogRequest&) { return std::optional<std::u16string>(u"C:\\none.bin"); });
    // This answer names a file that was never created, so Ask turns it into a cancel.
    EXPECT_FALSE(GetOpenFileNameA(&request));
    WCHAR small[4] = u"";
    OPENFILENAMEW save{};
    save.lpstrFile = small;
    save.nMaxFile = 4;
    // The none.bin answerer is still installed and this request has no flags, so the existence
    // check is skipped. "C:\none.bin" needs 12 units with its terminator against a capacity of 4,
    // which fails with FNERR_BUFFERTOOSMALL.
    EXPECT_FALSE(GetSaveFileNameW(&save));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    DeleteFileW(u"C:\\curve.bin");
}

}  // namespace

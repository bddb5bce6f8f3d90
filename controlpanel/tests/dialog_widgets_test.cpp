// The dialog base and the widgets over real controls: which user gestures
// and programmatic changes reach a widget's callback, the adapters'
// operations, the stores, posted events and modal ends.
#include <gtest/gtest.h>

#include <thread>

#include "controlpanel/main/kz_tab_controller.h"
#include "controlpanel/tests/support/test_dialog.h"
#include "controlpanel/widgets/kz_basic_adapters.h"
#include "controlpanel/widgets/kz_combo_adapter.h"
#include "controlpanel/widgets/kz_level_adapters.h"
#include "controlpanel/widgets/kz_tab_adapter.h"
#include "controlpanel/widgets/kz_widget_ptr.h"
#include "platform/user/ui_driver.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

// A dialog whose OnInitDialog wraps each control, and whose OK can be refused.
class TestDialog : public KzDialog {
  public:
    // Built from the test template in the process's own module with no owner, so the template must
    // be registered before any instance is created.
    TestDialog() : KzDialog(GetModuleHandleW(nullptr), kTestDialog, nullptr) {}
    // Read by OnOK; a test sets it false to make OK refuse to close the dialog.
    bool acceptOk = true;
    // Receives every callback of the wrapped controls as a text line; tests compare whole lines or
    // their first nine characters.
    CallbackLog log;

  protected:
    BOOL OnInitDialog(LRESULT* result) override {
        HWND w = Window();
        // The up-down gets the edit box as its buddy, which the edit-box test later reads back
        // through the adapter's Buddy().
        SendDlgItemMessageW(w, kTestUpDown, UDM_SETBUDDY,
                            reinterpret_cast<WPARAM>(GetDlgItem(w, kTestEdit)), 0);
        // UDM_SETRANGE takes the maximum in the low word and the minimum in the high word, so the
        // range is 1..16, the bounds the edit box clamps into.
        SendDlgItemMessageW(w, kTestUpDown, UDM_SETRANGE, 0, MAKELPARAM(16, 1));
        // Each control is wrapped and added to the dialog's store, where the loop below and the
        // tests fetch it by control id.
        Store().Add(new KzHWNDEditBoxAdapter(GetDlgItem(w, kTestEdit)));
        Store().Add(new KzHWNDComboBoxAdapter(GetDlgItem(w, kTestCombo)));
        Store().Add(new KzHWNDToggleAdapter(GetDlgItem(w, kTestCheck)));
        Store().Add(new KzHWNDSliderAdapter(GetDlgItem(w, kTestTrack), TTF_ABSOLUTE));
        Store().Add(new KzHWNDSliderAdapter(GetDlgItem(w, kTestEndOnlyTrack), TTF_ABSOLUTE));
        Store().Add(new KzHWNDCtrlAdapter(GetDlgItem(w, kTestPush)));
        Store().Add(new KzHWNDCtrlAdapter(GetDlgItem(w, kTestLabel)));
        Store().Add(new KzHWNDListViewAdapter(GetDlgItem(w, kTestList)));
        // Callbacks are set on these six controls only, so the label and the list view never log.
        for (int id :
             {kTestEdit, kTestCombo, kTestCheck, kTestTrack, kTestEndOnlyTrack, kTestPush}) {
            Store().GetWidget(id)->SetCallback(&CallbackLog::Record, &log);
        }
        // The base handler runs last, after the store is filled.
        return KzDialog::OnInitDialog(result);
    }
    // Returning FALSE refuses OK and leaves the dialog open; the modal test checks that the window
    // still exists right after the click.
    BOOL OnOK() override { return acceptOk ? TRUE : FALSE; }
};

class DialogWidgets : public Win32Fixture {
  protected:
    // Registering in the constructor, before SetUp, lets every template lookup in a test succeed;
    // the destructor unregisters after TearDown.
    DialogWidgets() : Win32Fixture(32) {
        KzUserRegisterResources(GetModuleHandleW(nullptr), &kTestResources);
    }
    ~DialogWidgets() override { KzUserRegisterResources(GetModuleHandleW(nullptr), nullptr); }
    void TearDown() override {
        // Drops modal scripts a test queued but never ran, so none of them runs in a later test's
        // DoModal.
        KzUserClearModalScripts();
        Win32Fixture::TearDown();
    }
    IKzWidget* W(TestDialog& d, int id) { return d.Store().GetWidget(id); }
};

// A check click, a push click, typing two characters and choosing a combo item give five lines in
// that order; typing yields two edit-box lines, whose second field is 1 where the check box's and
// combo box's is 0.
TEST_F(DialogWidgets, GesturesBecomeClickedOrChangedCallbacks) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create(true));
    HWND w = dialog.Window();
    SendDlgItemMessageW(w, kTestCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"one"));
    SendDlgItemMessageW(w, kTestCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"two"));
    // The edit box has the focus first: leaving it clamps its empty text into range.
    SetFocus(GetDlgItem(w, kTestCheck));
    // Clearing after the focus has moved keeps the edit box's clamp-on-leave line out of the
    // expected list.
    dialog.log.lines.clear();
    KzUiClick(w, kTestCheck);
    KzUiClick(w, kTestPush);
    KzUiType(w, kTestEdit, u"12");
    KzUiChoose(w, kTestCombo, 1);
    // Pumps so that any posted notifications reach the callbacks before the log is read.
    KzUiPump();
    EXPECT_EQ(dialog.log.lines,
              (std::vector<std::string>{"changed 0 2003", "clicked 0 2007", "changed 1 2001",
                                        "changed 1 2001", "changed 0 2002"}));
    dialog.Destroy();
}

// Both trackbars get the range 0..10 first. The same three-position drag then gives two lines on
// one and a single line on the end-only one.
TEST_F(DialogWidgets, TrackbarDragsNotifyEveryStepOrOnlyAMovedEnd) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create(true));
    HWND w = dialog.Window();
    for (int id : {kTestTrack, kTestEndOnlyTrack}) {
        SendDlgItemMessageW(w, id, TBM_SETRANGE, FALSE, MAKELPARAM(0, 10));
    }
    KzUiDragThumb(w, kTestTrack, {2, 3, 4});
    EXPECT_EQ(dialog.log.lines, (std::vector<std::string>{"changed 0 2004", "changed 0 2004"}));
    dialog.log.lines.clear();
    KzUiDragThumb(w, kTestEndOnlyTrack, {2, 3, 4});
    EXPECT_EQ(dialog.log.lines, std::vector<std::string>{"changed 0 2005"});
    dialog.log.lines.clear();
    // Back to where the drag began: nothing to report.
    KzUiDragThumb(w, kTestEndOnlyTrack, {6, 7, 6});
    EXPECT_TRUE(dialog.log.lines.empty());
    dialog.Destroy();
}

// For each control, setting its current value must log nothing, and setting a different one
// exactly one line. Traced for the combo box, with one item and no selection: GetValue gives -1,
// SetValue(-1) is silent, then -1 is not 0, so SetValue(0) selects the item and logs once.
TEST_F(DialogWidgets, ProgrammaticChangesFireOnceAndOnlyWhenTheValueChanges) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create(true));
    HWND w = dialog.Window();
    SendDlgItemMessageW(w, kTestCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"one"));
    SendDlgItemMessageW(w, kTestTrack, TBM_SETRANGE, FALSE, MAKELPARAM(0, 10));
    for (int id : {kTestCombo, kTestTrack, kTestCheck}) {
        dialog.log.lines.clear();
        W(dialog, id)->SetValue(W(dialog, id)->GetValue());
        EXPECT_TRUE(dialog.log.lines.empty()) << id;
        W(dialog, id)->SetValue(W(dialog, id)->GetValue() == 0 ? 1 : 0);
        EXPECT_EQ(dialog.log.lines.size(), 1u) << id;
        EXPECT_EQ(dialog.log.lines[0].substr(0, 9), "changed 0") << id;
    }
    // SaveRestoreValue puts the remembered value back.
    IKzWidget* check = W(dialog, kTestCheck);
    // Passing false saves the current value and true restores it. The check compares the widget's
    // value with the button's own state, so the restored value must have reached the control.
    check->SaveRestoreValue(false);
    check->SetValue(1 - check->GetValue());
    check->SaveRestoreValue(true);
    EXPECT_EQ(check->GetValue(), IsDlgButtonChecked(w, kTestCheck) == BST_CHECKED ? 1 : 0);
    dialog.Destroy();
}

// The length is in-out: the buffer's size in characters going in, the text's need with its
// terminator coming out, which is 6 for "Label".
TEST_F(DialogWidgets, GetTextGivesTheTextOnlyWhenItFitsWhole) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create(true));
    IKzWidget* label = W(dialog, kTestLabel);
    WCHAR buffer[8] = u"xxxxxxx";
    std::uint32_t length = 5;  // "Label" needs 6
    // With room for only 5, nothing is copied and the buffer's first character is zeroed, so the
    // caller never sees cut-off text.
    label->GetText(buffer, &length);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(buffer[0], 0);
    length = 6;
    label->GetText(buffer, &length);
    EXPECT_EQ(std::u16string(buffer), u"Label");
    length = 0;
    // A null buffer with length 0 asks only for the size.
    label->GetText(nullptr, &length);
    EXPECT_EQ(length, 6u);
    dialog.Destroy();
    // A widget whose control is gone answers its defaults.
    length = 8;
    // An adapter over a null window gives length 0, id 0 and not visible. The null widget in the
    // store test differs, with an id of -1.
    KzHWNDCtrlAdapter gone(nullptr);
    gone.GetText(buffer, &length);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(gone.GetID(), 0);
    EXPECT_FALSE(gone.IsVisible());
}

// INSERT with -1 appends and with 0 puts the item first, so the list is first, alpha, beta with
// data 33, 11, 22. FIND's first argument picks the key: 1 searches item data (22 is at 2; 99 is
// absent, so -1), and 0 searches text.
TEST_F(DialogWidgets, ComboCommandsEditTheListAndRenamingKeepsTheSelection) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create(true));
    IKzWidget* combo = W(dialog, kTestCombo);
    auto text = [](const char16_t* t) { return reinterpret_cast<std::uintptr_t>(t); };
    EXPECT_EQ(combo->Command(KZ_COMBO_INSERT, -1, 0, 0, 0, text(u"alpha"), 11), 1);
    EXPECT_EQ(combo->Command(KZ_COMBO_INSERT, -1, 0, 0, 0, text(u"beta"), 22), 1);
    EXPECT_EQ(combo->Command(KZ_COMBO_INSERT, 0, 0, 0, 0, text(u"first"), 33), 1);
    EXPECT_EQ(combo->Command(KZ_COMBO_COUNT, 0, 0, 0, 0, 0, 0), 3);
    EXPECT_EQ(combo->Command(KZ_COMBO_FIND, 1, 0, 0, 0, 0, 22), 2);
    EXPECT_EQ(combo->Command(KZ_COMBO_FIND, 1, 0, 0, 0, 0, 99), -1);
    EXPECT_EQ(combo->Command(KZ_COMBO_FIND, 0, 0, 0, 0, text(u"alpha"), 0), 1);
    WCHAR read[8] = {};
    std::uintptr_t data = 0;
    // READ of item 1 into 8 characters writes both its text and its data word.
    EXPECT_EQ(combo->Command(KZ_COMBO_READ, 1, 8, 0, 0, reinterpret_cast<std::uintptr_t>(read),
                             reinterpret_cast<std::uintptr_t>(&data)),
              1);
    EXPECT_EQ(std::u16string(read), u"alpha");
    EXPECT_EQ(data, 11u);
    // Too small a buffer stays empty.
    EXPECT_EQ(combo->Command(KZ_COMBO_READ, 1, 5, 0, 0, reinterpret_cast<std::uintptr_t>(read), 0),
              1);
    EXPECT_EQ(read[0], 0);
    combo->SetValue(2);
    dialog.log.lines.clear();
    // Renaming the selected item returns 0, keeps index 2 selected and its data 22 findable, and
    // logs no change.
    EXPECT_EQ(combo->Command(KZ_COMBO_RENAME, 2, 0, 0, 0, text(u"beta two"), 0), 0);
    EXPECT_EQ(combo->GetValue(), 2);
    EXPECT_TRUE(dialog.log.lines.empty());
    EXPECT_EQ(combo->Command(KZ_COMBO_FIND, 1, 0, 0, 0, 0, 22), 2);
    // DELETE with -1 empties the list, after which the value is -1.
    EXPECT_EQ(combo->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(combo->Command(KZ_COMBO_COUNT, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(combo->GetValue(), -1);
    dialog.Destroy();
}

TEST_F(DialogWidgets, TabsOfPagesAreHiddenAndShownInTheirSavedOrder) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create(true));
    HWND tab = GetDlgItem(dialog.Window(), kTestTab);
    std::vector<HWND> pages;
    for (int id : {kTestPage1, kTestPage2, kTestPage3}) {
        // Each page is a hidden static whose handle is kept as its tab's lParam; inserting at 9,
        // past the end, adds the three tabs in page order.
        HWND page =
            CreateWindowExW(0, WC_STATICW, u"", WS_CHILD, 0, 0, 10, 10, dialog.Window(),
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        pages.push_back(page);
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_PARAM;
        item.pszText = const_cast<LPWSTR>(u"Page");
        item.lParam = reinterpret_cast<LPARAM>(page);
        SendMessageW(tab, TCM_INSERTITEMW, 9, reinterpret_cast<LPARAM>(&item));
    }
    KzHWNDTabAdapter widget(tab);
    auto show = [&](bool on, int id) {
        return widget.Command(KZ_TAB_SHOW_PAGE, on, id, 0, 0, 0, 0);
    };
    // Unknown page ids give -1 whether showing or hiding. Page 2 and then page 1 are hidden, then
    // shown again page 1 first, yet the read-back order is 1, 2, 3: a re-shown tab returns to its
    // saved place.
    EXPECT_EQ(show(false, 9999), -1);  // not shown while every tab is
    EXPECT_EQ(show(true, kTestPage2), 1);
    EXPECT_EQ(show(false, kTestPage2), 0);
    EXPECT_EQ(show(false, kTestPage2), 0);  // not shown, and not every tab is
    EXPECT_EQ(show(false, kTestPage1), 0);
    EXPECT_EQ(show(true, 9999), -1);
    EXPECT_EQ(show(true, kTestPage1), 0);
    EXPECT_EQ(show(true, kTestPage2), 0);
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
        TCITEMW item{};
        item.mask = TCIF_PARAM;
        SendMessageW(tab, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        order.push_back(GetDlgCtrlID(reinterpret_cast<HWND>(item.lParam)));
    }
    EXPECT_EQ(order, (std::vector<int>{kTestPage1, kTestPage2, kTestPage3}));
    // SetValue(1) selects the second tab. Show(true) then shows that tab's page and not the first
    // one, and Show(false) hides the page along with the tab control.
    widget.SetValue(1);
    widget.Show(true);
    EXPECT_TRUE(IsWindowVisible(pages[1]));
    EXPECT_FALSE(IsWindowVisible(pages[0]));
    widget.Show(false);
    EXPECT_FALSE(IsWindowVisible(pages[1]));
    EXPECT_FALSE(IsWindowVisible(tab));
    dialog.Destroy();
}

TEST_F(DialogWidgets, ASliderSticksToItsDefaultPositionAndCtrlClickReturnsToIt) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create(true));
    HWND track = GetDlgItem(dialog.Window(), kTestTrack);
    SendMessageW(track, TBM_SETRANGE, FALSE, MAKELPARAM(0, 100));
    IKzWidget* slider = W(dialog, kTestTrack);
    // The cast holds because OnInitDialog wrapped this trackbar in a slider adapter; HandleMessage
    // returns true for a message it swallows.
    auto* adapter = static_cast<KzHWNDSliderAdapter*>(slider);
    // Stickiness 0: a Ctrl+click does nothing, and is swallowed.
    slider->SetValue(30);
    dialog.log.lines.clear();
    LRESULT result = 1;
    EXPECT_TRUE(adapter->HandleMessage(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, 0, &result));
    EXPECT_EQ(slider->GetValue(), 30);
    EXPECT_TRUE(dialog.log.lines.empty());
    // Sets default 50 with stickiness 6; after that, the same Ctrl+click moves the thumb to 50 and
    // logs once.
    EXPECT_EQ(slider->Command(KZ_SLIDER_DEFAULT, 50, 6, 0, 0, 0, 0), 1);
    EXPECT_TRUE(adapter->HandleMessage(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, 0, &result));
    EXPECT_EQ(slider->GetValue(), 50);
    EXPECT_EQ(dialog.log.lines, std::vector<std::string>{"changed 0 2004"});
    // At the default, moves closer than the stickiness are swallowed.
    EXPECT_TRUE(adapter->HandleMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(100, 5), &result));
    EXPECT_TRUE(adapter->HandleMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(105, 5), &result));
    EXPECT_FALSE(adapter->HandleMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(106, 5), &result));
    // A plain click without Ctrl is left to the trackbar.
    EXPECT_FALSE(adapter->HandleMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0, &result));
    dialog.Destroy();
}

TEST_F(DialogWidgets, TheEditBoxClampsIntoItsBuddysRangeWhenItLosesTheFocus) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create(true));
    HWND w = dialog.Window();
    auto* edit = static_cast<KzHWNDEditBoxAdapter*>(W(dialog, kTestEdit));
    EXPECT_EQ(edit->Buddy(), GetDlgItem(w, kTestUpDown));
    // 40 lies outside the up-down's 1..16. The clamp to 16 happens only when the focus leaves the
    // edit box, and it logs as a change.
    edit->SetValue(40);
    dialog.log.lines.clear();
    // Focus moves from the edit box to the check box: the value comes into 1..16.
    SetFocus(GetDlgItem(w, kTestEdit));
    SetFocus(GetDlgItem(w, kTestCheck));
    EXPECT_EQ(edit->GetValue(), 16);
    EXPECT_EQ(dialog.log.lines.back(), "changed 0 2001");
    // Hiding the edit box hides its up-down too.
    edit->Show(false);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, kTestUpDown)));
    // A second adapter on the same control leaves the first one's subclass alone.
    KzHWNDEditBoxAdapter second(GetDlgItem(w, kTestEdit));
    // The second adapter reads the clamped 16; the focus round trip after it has to run with both
    // adapters on the control.
    EXPECT_EQ(second.GetValue(), 16);
    SetFocus(GetDlgItem(w, kTestEdit));
    SetFocus(GetDlgItem(w, kTestCheck));
    dialog.Destroy();
}

TEST_F(DialogWidgets, ListViewCommandsKeepItemsByTheirParameter) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create(true));
    IKzWidget* list = W(dialog, kTestList);
    // INSERT with -1 appends items keyed by the given parameter, 70 then 80. FIND by parameter 80
    // gives index 1, and READ_PARAM of item 0 writes 70.
    EXPECT_EQ(list->Command(KZ_LIST_INSERT, -1, 0, 0, 0, 70, 0), 1);
    EXPECT_EQ(list->Command(KZ_LIST_INSERT, -1, 0, 0, 0, 80, 0), 1);
    EXPECT_EQ(list->Command(KZ_LIST_FIND, 0, 0, 0, 0, 80, 0), 1);
    LPARAM param = 0;
    EXPECT_NE(
        list->Command(KZ_LIST_READ_PARAM, 0, 0, 0, 0, reinterpret_cast<std::uintptr_t>(&param), 0),
        0);
    EXPECT_EQ(param, 70);
    EXPECT_NE(
        list->Command(KZ_LIST_SET_TEXT, 1, 1, 0, 0, reinterpret_cast<std::uintptr_t>(u"x"), 0), 0);
    // DELETE with -1 removes every item.
    EXPECT_EQ(list->Command(KZ_LIST_DELETE, -1, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(list->Command(KZ_LIST_FIND, 0, 0, 0, 0, 80, 0), 0);
    dialog.Destroy();
}

TEST_F(DialogWidgets, ModalOkCanBeRefusedAndEscapeCancels) {
    TestDialog dialog;
    dialog.acceptOk = false;
    bool openAfterOk = false;
    // The queued script runs inside DoModal's loop with the dialog's window. OK is clicked but
    // refused, and Escape then ends the run as IDCANCEL, after which Window() is null.
    KzUserQueueModalScript([&](HWND w) {
        KzUiClick(w, IDOK);
        openAfterOk = IsWindow(w) != FALSE;
        // Create is refused while the modal run is active.
        EXPECT_FALSE(dialog.Create(false));
        KzUiPressKey(w, VK_ESCAPE);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(openAfterOk);
    EXPECT_EQ(dialog.Window(), nullptr);
}

// Keeps each event's code and four words in arrival order so a test can compare them whole.
struct Heard : IKzEventHandler {
    std::vector<std::vector<KzEventWord>> events;
    void HandleEvent(KzEventWord code, KzEventWord a, KzEventWord b, KzEventWord c,
                     KzEventWord d) override {
        events.push_back({code, a, b, c, d});
    }
};

TEST_F(DialogWidgets, PostedEventsReachTheHandlerOnTheUiThread) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create(true));
    // Without a handler the record is freed unread (LeakSanitizer would see it otherwise).
    EXPECT_TRUE(dialog.PostEvent(1, 2, 3, 4, 5));
    KzUiPump();
    Heard heard;
    EXPECT_EQ(dialog.SetEventHandler(&heard), nullptr);
    KzProcess* process = &process_;
    // The posting thread enters the fixture's process through KzProcessScope. The event is handled
    // not there but when the UI thread pumps after the join.
    std::thread poster([&] {
        KzProcessScope scope(process);
        EXPECT_TRUE(dialog.PostEvent(KZ_EVENT_DEVICE_CHANGE, 1, 0, ~KzEventWord{0}, 7));
    });
    poster.join();
    KzUiPump();
    ASSERT_EQ(heard.events.size(), 1u);
    // The all-ones word shows that every bit of a word survives the trip.
    EXPECT_EQ(heard.events[0],
              (std::vector<KzEventWord>{KZ_EVENT_DEVICE_CHANGE, 1, 0, ~KzEventWord{0}, 7}));
    // Records still queued when the window goes are freed with it; a post
    // after that is refused and its record freed.
    EXPECT_TRUE(dialog.PostEvent(9, 0, 0, 0, 0));
    dialog.Destroy();
    // After Destroy, the post returns false, and the queued event 9 never reached the handler.
    EXPECT_FALSE(dialog.PostEvent(9, 0, 0, 0, 0));
    EXPECT_EQ(heard.events.size(), 1u);
    EXPECT_EQ(dialog.SetEventHandler(nullptr), &heard);
}

TEST_F(DialogWidgets, StoresKeepOneWidgetPerIdAndLeaveSubStoresAlone) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create(true));
    HWND label = GetDlgItem(dialog.Window(), kTestLabel);
    auto sub = std::make_unique<KzHWNDWidgetStore>();
    {
        KzHWNDWidgetStore store;
        // A second adapter over the same control is refused. A sub-store id already used by a
        // widget is ignored, while 77 is kept.
        EXPECT_TRUE(store.Add(new KzHWNDCtrlAdapter(label)));
        EXPECT_FALSE(store.Add(new KzHWNDCtrlAdapter(label)));
        store.AddSubStore(sub.get(), kTestLabel);  // the id is a widget's
        EXPECT_EQ(store.GetSubStore(kTestLabel), nullptr);
        store.AddSubStore(sub.get(), 77);
        EXPECT_EQ(store.GetSubStore(77), sub.get());
        EXPECT_EQ(store.GetWidget(5), nullptr);
    }
    // The sub-store outlives the store it was added to, so destroying that store leaves it alone.
    EXPECT_EQ(sub->GetWidget(1), nullptr);  // still usable
    // The null widget stands in for a missing one.
    KzWidgetPtr missing(dialog.Store().GetWidget(4242));
    EXPECT_EQ(missing->GetID(), -1);
    EXPECT_FALSE(missing->IsVisible());
    EXPECT_EQ(missing->Command(1, 0, 0, 0, 0, 0, 0), -1);
    std::uint32_t length = 9;
    missing->GetText(nullptr, &length);
    EXPECT_EQ(length, 0u);
    dialog.Destroy();
}

TEST_F(DialogWidgets, CentringKeepsTheDialogInsideTheWorkArea) {
    // Centred on its owner, then shifted back onto the screen.
    TestDialog owner;
    ASSERT_TRUE(owner.Create(true));
    // The owner is moved far right and down, so centring on it would push the child past the edges
    // checked below.
    SetWindowPos(owner.Window(), nullptr, 1800, 900, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    KzDialog child(GetModuleHandleW(nullptr), kTestDialog, owner.Window());
    ASSERT_TRUE(child.Create(true));
    child.CenterOnOwner();
    RECT placed{};
    GetWindowRect(child.Window(), &placed);
    EXPECT_LE(placed.right, 1920);
    EXPECT_LE(placed.bottom, 1040);
    child.Destroy();
    // Larger than the work area: its top-left corner wins.
    KzDialog huge(GetModuleHandleW(nullptr), kTestHugeDialog, nullptr);
    ASSERT_TRUE(huge.Create(true));
    huge.CenterOnOwner();
    GetWindowRect(huge.Window(), &placed);
    EXPECT_EQ(placed.left, 0);
    EXPECT_EQ(placed.top, 0);
    huge.Destroy();
    owner.Destroy();
}

// Elapsed(now, 2000) is false on its first call, which sets the start; a true result restarts the
// count. From 1000, 3001 is 2001 on and true, 4000 is 999 after 3001 and false, and 5002 is 2001
// after 3001 and true. A start of 2^32 - 256 wraps: 1279 is 1535 on and false, and 3839 is 4095 on
// and true.
TEST(TabControllerElapsed, CountsFromTheFirstCallAndSurvivesTheWrap) {
    struct Case {
        std::uint32_t first;
        std::vector<std::pair<std::uint32_t, bool>> calls;
    };
    const Case cases[] = {
        {1000, {{3001, true}, {4000, false}, {5002, true}}},
        {0xFFFFFFFFu - 255, {{1536 - 256 - 1, false}}},
        {0xFFFFFFFFu - 255, {{4096 - 256 - 1, true}}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh controller, so each one starts uncounted.
        KzPlainTabController page(nullptr, 102);
        EXPECT_FALSE(page.Elapsed(c.first, 2000));
        for (const auto& [now, expected] : c.calls) {
            EXPECT_EQ(page.Elapsed(now, 2000), expected) << c.first << " " << now;
        }
    }
}

}  // namespace

/*
 * Runs the Inputs & Recording page for the unit's routing mode and monitor level through the
 * shared KzQeMIDIQuery. Attach fills the routing combo from the four-entry mode table and hooks
 * the widget and notice callbacks. OnDeviceChanged reads both values from the unit and sets the
 * controls. Each change the user makes is sent to the unit at once and marks the page modified.
 * The busy_ counter makes OnWidgetEvent ignore the changes the controller makes itself. The clip
 * lamp is triggered from the MIDI listener thread and advanced by Poll on the UI thread.
 */
#include "controlpanel/catrixqe/kz_qe_record_tab_controller.h"

#include <iterator>

#include "controlpanel/catrixqe/kz_qe_midi_query.h"
#include "controlpanel/main/kz_main_dlg_controller.h"
#include "controlpanel/widgets/kz_basic_adapters.h"
#include "controlpanel/widgets/kz_combo_adapter.h"
#include "controlpanel/widgets/kz_picture_adapters.h"
#include "devmgr/control/kz_service_ids.h"
#include "devmgr/kmsg/kz_asio_service.h"
#include "shared/kz_result.h"

namespace {

// The table index is the routing-mode value itself: the combo's selection is sent as the mode, and
// a queried mode selects the combo item. Reordering entries therefore changes what the unit is
// told.
constexpr KzQeRoutingMode kModes[] = {
    {u"Send Processed Guitar", u"DriverRoutingRecProcess", "Processed instrument input", false},
    {u"Send Clean Guitar", u"DriverRoutingRecClean", "Unprocessed instrument input", false},
    {u"Send Clean Guitar, Re-Amp Playback", u"DriverRoutingRecClnReamp",
     "Unprocessed instrument input", true},
    {u"Send Re-Amp Playback", u"DriverRoutingReampPlay", "Processed computer output (re-amp mode)",
     true},
};
// Bounds every direct index into kModes (4 here).
constexpr std::int32_t kModeCount = static_cast<std::int32_t>(std::size(kModes));

// A result counts as failed only when its top bit is set, so any code with that bit clear is
// treated as success.
bool QeRecordFailed(std::uint32_t result) {
    return (result & 0x80000000u) != 0;
}

// Widens byte by byte, each char becoming the UTF-16 unit of the same value, and stops at 63
// characters so the terminator always fits. A 70-character string keeps its first 63.
void SetCell(KzWidgetPtr& list, int row, int column, const char* narrow) {
    WCHAR text[64];
    std::size_t i = 0;
    for (; i + 1 < std::size(text) && narrow[i] != '\0'; ++i) {
        text[i] = static_cast<unsigned char>(narrow[i]);
    }
    text[i] = 0;
    list->Command(KZ_LIST_SET_TEXT, row, column, 0, 0, reinterpret_cast<std::uintptr_t>(text), 0);
}

}  // namespace

// Any value outside 0-3, such as -1 from a failed query, yields mode 0's entry, so callers need
// not check the range first.
const KzQeRoutingMode& KzQeRouting(std::int32_t mode) {
    return mode >= 0 && mode < kModeCount ? kModes[mode] : kModes[0];
}

void KzQeRecordTabController::Attach(IKzWidgetStore* store) {
    // Raised so that the combo edits below, which may report changes, are ignored by
    // OnWidgetEvent.
    ++busy_;
    routing_ = store->GetWidget(KZ_ID_QE_ROUTING);
    picture_ = store->GetWidget(KZ_ID_QE_PICTURE);
    sends_ = store->GetWidget(KZ_ID_QE_SENDS);
    level_ = store->GetWidget(KZ_ID_QE_MONITOR_LEVEL);
    notice_ = store->GetWidget(KZ_ID_QE_NOTICE);
    clip_.Bind(store->GetWidget(KZ_ID_QE_CLIP));
    routing_->SetCallback(&KzQeRecordTabController::OnWidgetEvent, this);
    level_->SetCallback(&KzQeRecordTabController::OnWidgetEvent, this);
    // Clears every item first, so attaching again does not duplicate the four entries.
    routing_->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    for (const KzQeRoutingMode& mode : kModes) {
        routing_->Command(KZ_COMBO_INSERT, -1, 0, 0, 0, reinterpret_cast<std::uintptr_t>(mode.text),
                          0);
    }
    if (KzQeMIDIQuery* query = KzQeQuery()) {
        // The notice callback is called on the listener thread with this controller as context
        // (OnClipNotice).
        query->SetNoticeCallback(&KzQeRecordTabController::OnClipNotice, this);
    }
    // Stays hidden until OnDeviceChanged finds that the unit did not answer.
    notice_->Show(false);
    --busy_;
}

void KzQeRecordTabController::Detach() {
    // Unhooks both widget callbacks and the notice callback, so that neither UI events nor
    // listener notices reach the controller after it is detached.
    routing_->SetCallback(nullptr, nullptr);
    level_->SetCallback(nullptr, nullptr);
    if (KzQeMIDIQuery* query = KzQeQuery()) {
        query->SetNoticeCallback(nullptr, nullptr);
    }
}

void KzQeRecordTabController::OnClipNotice(void* context) {
    if (auto* page = static_cast<KzQeRecordTabController*>(context)) {
        // Only the lamp's Trigger runs here; drawing happens in Poll on the UI thread.
        page->clip_.Trigger();
    }
}

void KzQeRecordTabController::Poll(std::uint32_t ticks) {
    // The lamp advances only while the page is available and active.
    if (available_ && active_) {
        clip_.Poll(ticks);
    }
}

void KzQeRecordTabController::ApplyOrRevert(bool apply) {
    // Nothing to do when nothing changed since the last apply, revert or device read.
    if (!available_ || modified_ == 0) {
        return;
    }
    // Apply (true) passes false, which saves the current values as the new restore point; revert
    // passes true, which restores them.
    routing_->SaveRestoreValue(!apply);
    level_->SaveRestoreValue(!apply);
    modified_ = 0;
    owner_->UpdateApplyButtons();
}

void KzQeRecordTabController::OnWidgetEvent(std::uint32_t event, std::uint32_t, IKzWidget* widget,
                                            void* context) {
    auto* page = static_cast<KzQeRecordTabController*>(context);
    // Drops the controller's own updates (busy_ raised) and every event other than a change, then
    // dispatches by widget identity.
    if (page == nullptr || page->busy_ > 0 || event != KZ_WIDGET_CHANGED) {
        return;
    }
    if (widget == page->routing_.Raw()) {
        page->OnRoutingChanged();
    } else if (widget == page->level_.Raw()) {
        page->OnMonitorLevelChanged();
    }
}

void KzQeRecordTabController::Modified() {
    modified_ = 1;
    owner_->UpdateApplyButtons();
}

void KzQeRecordTabController::ShowPicture(std::int32_t mode) {
    picture_->Command(KZ_PICTURE_LOAD, 0, 0, 0, 0,
                      reinterpret_cast<std::uintptr_t>(KzQeRouting(mode).picture), 0);
}

void KzQeRecordTabController::ShowRecordSends(std::int32_t mode) {
    // Clears all rows first; with no current device the list stays empty.
    sends_->Command(KZ_LIST_DELETE, -1, 0, 0, 0, 0, 0);
    if (owner_->CurrentDevice() == nullptr) {
        return;
    }
    sends_->Command(KZ_LIST_INSERT, -1, 0, 0, 0, 0, 0);
    SetCell(sends_, 0, 0, "1-2");
    SetCell(sends_, 0, 1, KzQeRouting(mode).send);
}

void KzQeRecordTabController::OnRoutingChanged() {
    // A selection outside 0-3, such as -1 with nothing selected, skips the picture and the send
    // but still marks the page modified.
    const std::int32_t mode = routing_->GetValue();
    if (mode >= 0 && mode < kModeCount) {
        ShowPicture(mode);
        KzQeMIDIQuery* query = KzQeQuery();
        const std::uint32_t sent =
            query != nullptr ? query->SetRoutingMode(static_cast<std::uint32_t>(mode)) : KZ_E_FAIL;
        // The driver re-amps only when the unit took the new routing.
        if (!QeRecordFailed(sent)) {
            if (auto* asio = static_cast<KzASIOService*>(owner_->Service(KZ_SERVICE_ASIO))) {
                asio->SetReampMode(kModes[mode].reamp);
            }
        }
        ShowRecordSends(mode);
    }
    Modified();
}

void KzQeRecordTabController::OnMonitorLevelChanged() {
    std::int32_t level = level_->GetValue();
    // Clamped to 0..32767 before sending: -5 becomes 0 and 40000 becomes 32767. The send result is
    // not checked.
    level = level < 0 ? 0 : (level > KZ_QE_MAX_LEVEL ? KZ_QE_MAX_LEVEL : level);
    if (KzQeMIDIQuery* query = KzQeQuery()) {
        query->SetMonitorLevel(static_cast<std::uint32_t>(level));
    }
    Modified();
}

void KzQeRecordTabController::OnDeviceChanged() {
    if (!available_) {
        return;
    }
    // Keeps the SetValue calls below from being handled as user changes and sent back to the unit.
    ++busy_;
    KzQeMIDIQuery* query = KzQeQuery();
    if (query != nullptr) {
        // Clears the error here so the check at the end reflects only the two queries made below.
        query->ClearLastError();
    }
    std::int32_t mode = query != nullptr ? query->GetRoutingMode() : -1;
    if (mode < 0 || mode >= kModeCount) {
        mode = 0;
    }
    routing_->SetValue(mode);
    // Makes the value just read the restore point for a later revert.
    routing_->SaveRestoreValue(false);
    ShowPicture(mode);
    ShowRecordSends(mode);

    std::int32_t level = query != nullptr ? query->GetMonitorLevel() : -1;
    if (level < 0 || level > KZ_QE_MAX_LEVEL) {
        level = 0;
    }
    level_->SetValue(level);
    level_->SaveRestoreValue(false);
    modified_ = 0;
    owner_->UpdateApplyButtons();

    // If either query failed, or there is no query, the notice is shown and both controls are
    // disabled. They still show the fallback value 0.
    const bool failed = query == nullptr || query->GetLastError() != 0;
    notice_->Show(failed);
    routing_->Enable(!failed);
    level_->Enable(!failed);
    --busy_;
}

/*
 * The Driver page controller reads and writes the driver's audio and ASIO services, which it looks
 * up through its owner by service id on each use. Attach binds the page's widgets by control id
 * and routes change notifications from the six editable ones to OnWidgetEvent. OnDeviceChanged
 * rebuilds lists, texts, picture and selections for the current device. Poll, gated by Elapsed
 * against a 2000 ms interval, refreshes the texts, the LED and the stream state. busy_ is raised
 * around every update the code itself makes, so the notifications those updates cause do not write
 * back to the driver. modified_ records which groups the user changed, and ApplyOrRevert saves or
 * restores only those groups.
 */
#include "controlpanel/main/kz_driver_tab_controller.h"

#include <cstdio>
#include <cstring>

#include "controlpanel/main/kz_device_models.h"
#include "controlpanel/main/kz_main_dlg_controller.h"
#include "controlpanel/mixer/kz_level_laws.h"
#include "controlpanel/widgets/kz_combo_adapter.h"
#include "controlpanel/widgets/kz_picture_adapters.h"
#include "devmgr/command/kz_command_results.h"
#include "devmgr/control/kz_service_ids.h"
#include "devmgr/kmsg/kz_asio_service.h"
#include "devmgr/services/kz_command_services.h"
#include "shared/kz_device_ids.h"

namespace {

// The ASIO buffer sizes offered, in frames. Each list filled here holds only nonzero values, which
// lets SelectedData use 0 for "nothing chosen".
constexpr std::uint32_t kAsioBufferSizes[] = {128, 256, 512, 1024, 2048, 4096};
constexpr std::uint32_t kAsioBitDepths[] = {16, 24, 32};
constexpr std::uint32_t kPollIntervalMs = 2000;
// The buffer slider's fallback value. A driver value above kMostPpu is shown as kMostPpu.
constexpr std::uint32_t kDefaultPpu = 2;
constexpr std::uint32_t kMostPpu = 6;
constexpr std::uint32_t kAsioNameRoom = 256;

// Only the top bit decides failure, so a nonzero result without that bit still counts as success.
bool DriverTabFailed(std::uint32_t result) {
    return (result & 0x80000000u) != 0;
}

// Widens each byte to one WCHAR with no code-page conversion. It truncates to N-1 characters and
// always terminates; for example, N = 4 turns "abcdef" into "abc".
template <std::size_t N>
void Copy(WCHAR (&to)[N], const char* narrow) {
    std::size_t i = 0;
    for (; i + 1 < N && narrow[i] != '\0'; ++i) {
        to[i] = static_cast<unsigned char>(narrow[i]);
    }
    to[i] = 0;
}

// Walks both strings until a mismatch or a shared terminator, so both must be null-terminated.
bool Same(const WCHAR* a, const WCHAR* b) {
    for (std::size_t i = 0;; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
        if (a[i] == 0) {
            return true;
        }
    }
}

// Uses the same truncation rule as Copy: at most N-1 characters, always terminated.
template <std::size_t N>
void CopyWide(WCHAR (&to)[N], const WCHAR* from) {
    std::size_t i = 0;
    for (; i + 1 < N && from[i] != 0; ++i) {
        to[i] = from[i];
    }
    to[i] = 0;
}

// Inserts at the end (-1) with the number itself as item data. This lets SelectByData and
// SelectedData work by value and not by text; for example, the item "48000 Hz" carries 48000.
void Append(KzWidgetPtr& combo, const char* format, std::uint32_t value) {
    char narrow[32];
    std::snprintf(narrow, sizeof narrow, format, value);
    WCHAR text[32];
    Copy(text, narrow);
    combo->Command(KZ_COMBO_INSERT, -1, 0, 0, 0, reinterpret_cast<std::uintptr_t>(text), value);
}

void SelectByData(KzWidgetPtr& combo, std::uint32_t value) {
    combo->SetValue(combo->Command(KZ_COMBO_FIND, 1, 0, 0, 0, 0, value));
}

// Gives 0 when nothing is selected or when reading the item data fails.
std::uint32_t SelectedData(KzWidgetPtr& combo) {
    const int index = combo->GetValue();
    if (index < 0) {
        return 0;
    }
    std::uintptr_t data = 0;
    if (combo->Command(KZ_COMBO_READ, index, 0, 0, 0, 0, reinterpret_cast<std::uintptr_t>(&data)) !=
        1) {
        return 0;
    }
    return static_cast<std::uint32_t>(data);
}

// A rate as the driver reports it, as a whole number of hertz: a value that
// is not a number or out of range gives 0 rather than an undefined conversion.
std::uint32_t RateOf(float rate) {
    // KzTruncate drops the fraction, so 44100.0f gives 44100. Zero or a negative rate gives 0.
    const std::int32_t whole = KzTruncate(rate);
    return whole > 0 ? static_cast<std::uint32_t>(whole) : 0;
}

}  // namespace

void KzAsioClientText(KzASIOService* asio, WCHAR (&text)[256]) {
    // The buffer starts zeroed, so a service that writes nothing leaves an empty name, which shows
    // as "Connected".
    char name[kAsioNameRoom] = {};
    if (asio == nullptr || DriverTabFailed(asio->GetAsioClientName(name, sizeof name))) {
        Copy(text, "(none)");
        return;
    }
    // The name is read only within its room, whatever the service left in it.
    name[sizeof name - 1] = '\0';
    Copy(text, name[0] != '\0' ? name : "Connected");
}

bool IsZ5FamilyPid(std::uint16_t productId) {
    return productId == KZ_PID_CATRIX_Z5 || productId == KZ_PID_CATRIX_Z5_LIVE ||
           productId == KZ_PID_CATRIX_Z5_PRO;
}

KzDriverTabController::KzDriverTabController(KzMainDlgController* owner, std::uint32_t dialogId)
    : KzTabController(owner, dialogId) {}

// Looked up on each call, so it turns null as soon as the owner drops the service.
KzBwAudioService* KzDriverTabController::Audio() const {
    return static_cast<KzBwAudioService*>(owner_->Service(KZ_SERVICE_BW_AUDIO));
}

KzASIOService* KzDriverTabController::Asio() const {
    return static_cast<KzASIOService*>(owner_->Service(KZ_SERVICE_ASIO));
}

std::uint16_t KzDriverTabController::ProductId() const {
    const KzDeviceDescription* device = owner_->CurrentDevice();
    return device != nullptr ? device->productId : 0;
}

void KzDriverTabController::Attach(IKzWidgetStore* store) {
    // Attach only binds widgets and sets no values. The two-level counter still lets it nest
    // inside other updates that raise busy_.
    ++busy_;
    formatText_ = store->GetWidget(1032);
    formatLabel_ = store->GetWidget(1047);
    lock_ = store->GetWidget(1004);
    rate_ = store->GetWidget(1001);
    depth_ = store->GetWidget(1043);
    clientText_ = store->GetWidget(1033);
    asioSize_ = store->GetWidget(1042);
    asioDepth_ = store->GetWidget(1006);
    converter_ = store->GetWidget(1034);
    converterText_ = store->GetWidget(1119);
    buffer_ = store->GetWidget(1003);
    picture_ = store->GetWidget(1035);
    bufferGroup_ = store->GetWidget(1040);
    // Only these six widgets get the callback. The texts, the LED, the picture and the group box
    // never report changes.
    for (KzWidgetPtr* w : {&lock_, &rate_, &depth_, &asioSize_, &asioDepth_, &buffer_}) {
        (*w)->SetCallback(&KzDriverTabController::OnWidgetEvent, this);
    }
    --busy_;
}

void KzDriverTabController::Detach() {
    for (KzWidgetPtr* w : {&lock_, &rate_, &depth_, &asioSize_, &asioDepth_, &buffer_}) {
        (*w)->SetCallback(nullptr, nullptr);
    }
}

void KzDriverTabController::FillFormatLists() {
    // Without a selected device or a known model, the lists are left as they were.
    const KzDeviceModelRow* row =
        owner_->CurrentDevice() != nullptr ? KzFindDeviceModel(ProductId()) : nullptr;
    if (row == nullptr) {
        return;
    }
    rate_->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    // Rates and depths come from the model's row up to the first KZ_LIST_END. For example, a Tawny
    // row lists four rates and only "32 bit".
    for (std::uint32_t rate : row->rates) {
        if (rate == KZ_LIST_END) {
            break;
        }
        Append(rate_, "%u Hz", rate);
    }
    depth_->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    for (std::uint32_t depth : row->depths) {
        if (depth == KZ_LIST_END) {
            break;
        }
        Append(depth_, "%u bit", depth);
    }
    asioSize_->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    for (std::uint32_t size : kAsioBufferSizes) {
        Append(asioSize_, "%u", size);
    }
    asioDepth_->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    for (std::uint32_t depth : kAsioBitDepths) {
        Append(asioDepth_, "%u bit", depth);
    }
}

void KzDriverTabController::GetFormatText(WCHAR (&text)[256]) {
    text[0] = 0;
    KzBwAudioService* audio = Audio();
    if (audio == nullptr) {
        Copy(text, "(unknown)");
        return;
    }
    // The current format is asked for only while the stream runs. If the query fails the text is
    // "(unknown)"; when stopped, text stays empty and becomes "(inactive)" below.
    if (streamActive_ != 0) {
        KzAudioFormat format{};
        if (DriverTabFailed(audio->GetAudioFormat(&format))) {
            Copy(text, "(unknown)");
        } else {
            char narrow[64];
            std::snprintf(narrow, sizeof narrow, "%u Hz; %u bit", RateOf(format.sampleRate),
                          format.bitsPerSample);
            Copy(text, narrow);
        }
    }
    if (text[0] == 0) {
        Copy(text, "(inactive)");
    }
}

void KzDriverTabController::GetAsioClientText(WCHAR (&text)[256]) {
    KzAsioClientText(Asio(), text);
}

void KzDriverTabController::UpdateConverterLed() {
    // A missing service or a failed read leaves the LED off.
    std::uint8_t state = 0;
    if (KzBwAudioService* audio = Audio();
        audio != nullptr && DriverTabFailed(audio->GetSampleRateConverterState(&state))) {
        state = 0;
    }
    converter_->SetValue(state != 0 ? 1 : 0);
}

bool KzDriverTabController::ReadStreamState() {
    std::uint8_t active = 0;
    KzBwAudioService* audio = Audio();
    // A failed read is reported as a stopped stream.
    if (audio == nullptr || DriverTabFailed(audio->GetStreamState(&active))) {
        return false;
    }
    return active != 0;
}

void KzDriverTabController::RefreshFormatControls() {
    KzBwAudioService* audio = Audio();
    // The lock, rate and depth controls are editable only while no stream runs and the audio
    // service exists.
    const bool editable = streamActive_ == 0 && audio != nullptr;
    for (KzWidgetPtr* w : {&lock_, &rate_, &depth_}) {
        (*w)->Enable(editable);
    }
    if (audio == nullptr) {
        return;
    }
    std::uint8_t lock = 0;
    if (DriverTabFailed(audio->GetForceFormat(&lock))) {
        lock = 0;
    }
    lock_->SetValue(lock != 0 ? 1 : 0);
    KzAudioFormat format{};
    // These are fallbacks for when the default-format read fails. SelectByData then picks 48000 Hz
    // and 24 bit, if those items exist.
    std::uint32_t rate = 48000;
    std::uint32_t bits = 24;
    if (!DriverTabFailed(audio->GetDefaultAudioFormat(&format))) {
        rate = RateOf(format.sampleRate);
        bits = format.bitsPerSample;
    }
    SelectByData(rate_, rate);
    SelectByData(depth_, bits);
    // The controls take the driver's values as their remembered ones only while no format edit is
    // pending. Otherwise Cancel still restores the values from before the edit.
    if ((modified_ & kFormatGroup) == 0) {
        for (KzWidgetPtr* w : {&lock_, &rate_, &depth_}) {
            (*w)->SaveRestoreValue(false);
        }
    }
}

void KzDriverTabController::OnDeviceChanged() {
    // available_ is tested first, so a page that is not available never touches its widgets.
    if (!available_) {
        return;
    }
    ++busy_;
    const bool selected = owner_->CurrentDevice() != nullptr;
    const bool qe = selected && IsQeFamilyPid(ProductId());
    const bool z5 = selected && IsZ5FamilyPid(ProductId());
    // QE and Z5 units show the USB picture and hide the converter LED. Other models hide the
    // picture and show the LED only when a device is selected.
    if (qe || z5) {
        picture_->Command(KZ_PICTURE_LOAD, 0, 0, 0, 0, reinterpret_cast<std::uintptr_t>(u"QeUSB"),
                          0);
        picture_->Show(true);
        bufferGroup_->SetText(u"USB Audio Streaming");
        converter_->Show(false);
        converterText_->Show(false);
    } else {
        picture_->Show(false);
        // In a static control's text, "&&" shows as a single "&".
        bufferGroup_->SetText(u"Quellfast && USB Audio Streaming");
        if (selected) {
            converter_->Show(true);
            converterText_->Show(true);
        }
    }
    FillFormatLists();
    // The streamed-format text and its label are hidden for QE units only, not for Z5.
    formatText_->Show(!qe);
    formatLabel_->Show(!qe);
    streamActive_ = ReadStreamState() ? 1 : 0;

    GetAsioClientText(shownClient_);
    clientText_->SetText(shownClient_);

    KzASIOService* asio = Asio();
    asioSize_->Enable(asio != nullptr);
    asioDepth_->Enable(asio != nullptr);
    if (asio != nullptr) {
        std::uint32_t bits = 32;
        std::uint32_t frames = 1024;
        // If the service leaves these untouched, 1024 frames and 32 bit are selected.
        asio->GetAsioPreferedFormat(&bits, &frames);
        SelectByData(asioSize_, frames);
        asioSize_->SaveRestoreValue(false);
        SelectByData(asioDepth_, bits);
        asioDepth_->SaveRestoreValue(false);
    }

    GetFormatText(shownFormat_);
    formatText_->SetText(shownFormat_);

    RefreshFormatControls();
    // Saved again without the modified_ check in RefreshFormatControls. The new device's values
    // replace any pending edit, since modified_ is cleared below.
    for (KzWidgetPtr* w : {&lock_, &rate_, &depth_}) {
        (*w)->SaveRestoreValue(false);
    }

    KzBwAudioService* audio = Audio();
    buffer_->Enable(audio != nullptr);
    picture_->Enable(audio != nullptr);
    if (audio != nullptr) {
        std::uint32_t ppu = kDefaultPpu;
        if (DriverTabFailed(audio->GetPPU(&ppu))) {
            ppu = kDefaultPpu;
        }
        // The value is clamped to the slider's top; for example, a driver PPU of 9 shows as 6.
        buffer_->SetValue(static_cast<int>(ppu > kMostPpu ? kMostPpu : ppu));
        buffer_->SaveRestoreValue(false);
    }
    UpdateConverterLed();
    // A device change discards every pending group before the Apply buttons are updated.
    modified_ = 0;
    owner_->UpdateApplyButtons();
    --busy_;
}

void KzDriverTabController::Poll(std::uint32_t ticks) {
    if (!available_ || !Elapsed(ticks, kPollIntervalMs)) {
        return;
    }
    ++busy_;
    WCHAR text[256];
    GetFormatText(text);
    // Texts are rewritten only when they differ from what is shown.
    if (!Same(text, shownFormat_)) {
        CopyWide(shownFormat_, text);
        formatText_->SetText(shownFormat_);
    }
    GetAsioClientText(text);
    if (!Same(text, shownClient_)) {
        CopyWide(shownClient_, text);
        clientText_->SetText(shownClient_);
    }
    UpdateConverterLed();
    const std::uint8_t active = ReadStreamState() ? 1 : 0;
    // Only a start or stop of the stream clears the format group.
    if (active != streamActive_) {
        // The stream started or stopped: the driver's format wins over an
        // unapplied choice.
        streamActive_ = active;
        modified_ &= ~kFormatGroup;
        owner_->UpdateApplyButtons();
    }
    // Runs on every poll, inside busy_, so re-selecting the driver's values does not trigger
    // writes.
    RefreshFormatControls();
    --busy_;
}

void KzDriverTabController::OnWidgetEvent(std::uint32_t event, std::uint32_t, IKzWidget* widget,
                                          void* context) {
    auto* page = static_cast<KzDriverTabController*>(context);
    // A busy_ count of 1 or more means the change came from code, not the user, so it is ignored.
    if (page == nullptr || page->busy_ >= 1 || event != KZ_WIDGET_CHANGED) {
        return;
    }
    if (widget == page->rate_.Raw() || widget == page->depth_.Raw()) {
        page->OnDefaultFormatChanged();
    } else if (widget == page->lock_.Raw()) {
        page->OnLockFormatChanged();
    } else if (widget == page->asioSize_.Raw() || widget == page->asioDepth_.Raw()) {
        page->OnAsioFormatChanged();
    } else if (widget == page->buffer_.Raw()) {
        page->OnBufferSizeChanged();
    } else {
        // A widget outside the four groups returns here and leaves the Apply buttons alone.
        return;
    }
    page->owner_->UpdateApplyButtons();
}

void KzDriverTabController::OnDefaultFormatChanged() {
    if (KzBwAudioService* audio = Audio(); audio != nullptr) {
        const std::uint32_t rate = SelectedData(rate_);
        const std::uint32_t bits = SelectedData(depth_);
        // A missing selection (0) skips the write, but the group is still marked modified.
        if (rate != 0 && bits != 0) {
            KzAudioFormat format{};
            format.sampleRate = static_cast<float>(rate);
            format.bitsPerSample = bits;
            audio->SetDefaultAudioFormat(&format);
        }
    }
    modified_ |= kFormatGroup;
}

void KzDriverTabController::OnLockFormatChanged() {
    if (KzBwAudioService* audio = Audio(); audio != nullptr) {
        // Any positive checkbox state counts as locked.
        audio->SetForceFormat(lock_->GetValue() > 0 ? 1 : 0);
    }
    modified_ |= kFormatGroup;
}

void KzDriverTabController::OnAsioFormatChanged() {
    if (KzASIOService* asio = Asio(); asio != nullptr) {
        const std::uint32_t frames = SelectedData(asioSize_);
        const std::uint32_t bits = SelectedData(asioDepth_);
        if (frames != 0 && bits != 0) {
            asio->SetAsioPreferedFormat(bits, frames);
        }
    }
    modified_ |= kAsioGroup;
}

void KzDriverTabController::OnBufferSizeChanged() {
    if (KzBwAudioService* audio = Audio(); audio != nullptr) {
        // The slider position is written to the driver as the PPU value unchanged.
        audio->SetPPU(static_cast<std::uint32_t>(buffer_->GetValue()));
    }
    modified_ |= kBufferGroup;
}

void KzDriverTabController::ApplyOrRevert(bool apply) {
    if (!available_) {
        return;
    }
    const std::uint32_t groups = modified_;
    if ((groups & kFormatGroup) != 0) {
        // Apply saves the current values as remembered; revert restores the remembered ones. busy_
        // is not raised here, so a restore's own notification writes the restored value back to
        // the driver.
        for (KzWidgetPtr* w : {&lock_, &rate_, &depth_}) {
            (*w)->SaveRestoreValue(!apply);
        }
    }
    if ((groups & kAsioGroup) != 0) {
        asioSize_->SaveRestoreValue(!apply);
        asioDepth_->SaveRestoreValue(!apply);
    }
    if ((groups & kBufferGroup) != 0) {
        buffer_->SaveRestoreValue(!apply);
    }
    // Cleared after the restores, so the group bits set by their notifications are dropped as
    // well.
    modified_ = 0;
    owner_->UpdateApplyButtons();
}

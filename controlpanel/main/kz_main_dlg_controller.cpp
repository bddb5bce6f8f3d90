// The main dialog controller: device list, selection, services, tabs and
// the pages' Apply and Cancel.
#include "controlpanel/main/kz_main_dlg_controller.h"

#include <cstdio>

#include "controlpanel/catrixqe/kz_qe_midi_query.h"
#include "controlpanel/catrixqe/kz_qe_record_tab_controller.h"
#include "controlpanel/main/kz_current_device.h"
#include "controlpanel/main/kz_device_models.h"
#include "controlpanel/main/kz_driver_tab_controller.h"
#include "controlpanel/main/kz_monitor_tab_controller.h"
#include "controlpanel/main/kz_record_tab_controller.h"
#include "controlpanel/main/kz_tawny_record_tab_controller.h"
#include "controlpanel/midi/kz_midi_tab_controller.h"
#include "controlpanel/mixer/kz_driver_messages.h"
#include "controlpanel/widgets/kz_combo_adapter.h"
#include "controlpanel/widgets/kz_picture_adapters.h"
#include "controlpanel/widgets/kz_tab_adapter.h"
#include "devmgr/kmsg/kz_direct_midi.h"
#include "devmgr/kmsg/kz_driver_message_service.h"
#include "devmgr/services/kz_command_services.h"
#include "shared/kz_device_ids.h"

namespace {

// The services the pages use, in the order they are acquired.
constexpr std::uint32_t kServiceOrder[] = {KZ_SERVICE_ASIO,
                                           KZ_SERVICE_TORVEL,
                                           KZ_SERVICE_BW_AUDIO,
                                           KZ_SERVICE_DIRECT_MIDI,
                                           KZ_SERVICE_STUDIOCATRIX_CONFIG,
                                           KZ_SERVICE_KEV,
                                           KZ_SERVICE_DRIVER_MESSAGE};

constexpr std::uint32_t kGuitarPortFamily = 7;

// The family is bits 16 to 22 of the type code: a typeCode of 0x00070123 gives (0x00070123 >> 16)
// & 0x7F = 7, which is kGuitarPortFamily, so Init and OnDeviceListChanged skip that device.
std::uint32_t Family(const KzDeviceDescription* d) {
    return (static_cast<std::uint32_t>(d->typeCode) >> 16) & 0x7F;
}

// The description's name widened character by character, at most 255 characters.
std::u16string WidenName(const char* name) {
    std::u16string wide;
    // Stops at the terminator or after 255 characters. Each byte becomes the UTF-16 unit of the
    // same value, so multibyte text is not decoded.
    for (std::size_t i = 0; name[i] != 0 && i < 255; ++i) {
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(name[i])));
    }
    return wide;
}

// The top bit marks failure: 0x80000005 fails, while 0 and 1 succeed.
bool MainDlgFailed(std::uint32_t result) {
    return (result & 0x80000000u) != 0;
}

std::u16string Widen(const char* ascii) {
    return WidenName(ascii);
}

}  // namespace

// One controller per id of KZ_PAGE_ORDER, in that order, so Page(index) follows it. Ids without a
// class of their own get a KzPlainTabController.
KzMainDlgController::KzMainDlgController() {
    for (std::uint32_t id : KZ_PAGE_ORDER) {
        if (id == KZ_PAGE_DRIVER) {
            pages_.push_back(std::make_unique<KzDriverTabController>(this, id));
        } else if (id == KZ_PAGE_RECORD) {
            pages_.push_back(std::make_unique<KzRecordTabController>(this, id));
        } else if (id == KZ_PAGE_MONITOR) {
            pages_.push_back(std::make_unique<KzMonitorTabController>(this, id));
        } else if (id == KZ_PAGE_QE_RECORD) {
            pages_.push_back(std::make_unique<KzQeRecordTabController>(this, id));
        } else if (id == KZ_PAGE_MIDI) {
            pages_.push_back(std::make_unique<KzMIDITabController>(this, id));
        } else if (id == KZ_PAGE_TAWNY_RECORD) {
            pages_.push_back(std::make_unique<KzTawnyRecordTabController>(this, id));
        } else {
            pages_.push_back(std::make_unique<KzPlainTabController>(this, id));
        }
    }
    // ProbeQornApp and ProbeLumoraApp later try these named semaphores with a zero timeout to tell
    // whether the other application holds them.
    qorn_.Create(1, u"QornMutex");
    lumora_.Create(1, u"LumoraMutex");
}

KzMainDlgController::~KzMainDlgController() = default;

void KzMainDlgController::Init(IKzWidgetStore* mainStore, IKzEventQueue* queue,
                               std::uint16_t productId) {
    // While busy_ is raised, OnWidgetEvent ignores the combo and tab callbacks that filling them
    // fires. It is lowered again at the end.
    ++busy_;
    KzQeQueryCreate();
    // Installs this controller as the queue's handler and keeps the old one, which Teardown
    // restores.
    previousHandler_ = queue != nullptr ? queue->SetEventHandler(this) : nullptr;
    queue_.store(queue);
    productId_ = productId;
    current_ = nullptr;
    services_.fill(nullptr);
    manager_ = GetDeviceManager();
    ProbeQornApp();
    ProbeLumoraApp();

    tab_ = mainStore->GetWidget(KZ_ID_TAB);
    combo_ = mainStore->GetWidget(KZ_ID_DEVICE_COMBO);
    picture_ = mainStore->GetWidget(KZ_ID_PICTURE);
    noDevices_ = mainStore->GetWidget(KZ_ID_NO_DEVICES);
    driverVersion_ = mainStore->GetWidget(KZ_ID_DRIVER_VERSION);
    esn_ = mainStore->GetWidget(KZ_ID_ESN);
    apply_ = mainStore->GetWidget(KZ_ID_APPLY);
    revert_ = mainStore->GetWidget(KZ_ID_REVERT);
    // Revert stays hidden, but UpdateApplyButtons still enables it along with Apply.
    revert_->Show(false);
    for (KzWidgetPtr* w : {&apply_, &combo_, &tab_, &revert_}) {
        (*w)->SetCallback(&KzMainDlgController::OnWidgetEvent, this);
    }
    // A page whose dialog id has no sub-store stays unattached.
    for (auto& page : pages_) {
        if (IKzWidgetStore* sub = mainStore->GetSubStore(static_cast<int>(page->DialogId()))) {
            page->Attach(sub);
        }
    }

    // Deletes every row (index -1) before the device manager's list is read.
    combo_->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    KzDeviceDescription* preselected = nullptr;
    if (manager_ != nullptr) {
        for (std::uint32_t i = 0, n = manager_->GetNumDevices(); i < n; ++i) {
            KzDeviceDescription* d = manager_->GetDevice(i);
            if (d == nullptr || Family(d) == kGuitarPortFamily) {
                continue;
            }
            AppendDevice(d);
            // If several listed devices share the requested product id, the last one becomes
            // preselected.
            if (productId != 0 && d->productId == productId) {
                preselected = d;
            }
        }
    }
    const int count = combo_->Command(KZ_COMBO_COUNT, 0, 0, 0, 0, 0, 0);
    int chosen = -1;
    if (count > 0) {
        if (preselected != nullptr) {
            chosen = combo_->Command(KZ_COMBO_FIND, 1, 0, 0, 0, 0,
                                     reinterpret_cast<std::uintptr_t>(preselected));
        } else {
            // Without a preselection, picks the row whose product id ranks earliest in
            // KzPreferredProductIds. Only a strictly better rank replaces the choice, and row 0 is
            // used when nothing matches. With preferred [A,B,C] and rows B, C, A: row 0 takes rank
            // 1, row 1 can only test rank 0, and row 2 takes rank 0, so row 2 wins.
            chosen = 0;
            std::size_t best = KzPreferredProductIds().size();
            for (int i = 0; i < count; ++i) {
                std::uintptr_t data = 0;
                combo_->Command(KZ_COMBO_READ, i, 0, 0, 0, 0,
                                reinterpret_cast<std::uintptr_t>(&data));
                const auto* d = reinterpret_cast<const KzDeviceDescription*>(data);
                const auto preferred = KzPreferredProductIds();
                for (std::size_t rank = 0; d != nullptr && rank < best; ++rank) {
                    if (preferred[rank] == d->productId) {
                        best = rank;
                        chosen = i;
                        break;
                    }
                }
            }
        }
    }
    // chosen is still -1 when the combo is empty, so SelectDevice reads no row and ends with no
    // current device.
    combo_->SetValue(chosen);
    SelectDevice();
    if (manager_ != nullptr) {
        // Registered only once the list is built. Teardown removes it before it forgets the queue.
        manager_->AddDeviceChangeCallback(&KzMainDlgController::OnDeviceListChanged, this);
    }
    UpdateApplyButtons();
    --busy_;
}

void KzMainDlgController::AppendDevice(KzDeviceDescription* description) {
    // When an earlier row has the same product id, both that row and the new one show uniqueName.
    // Otherwise the plain name is shown.
    const std::u16string text = MarkSharedProductIds(description)
                                    ? WidenName(description->uniqueName)
                                    : WidenName(description->name);
    combo_->Command(KZ_COMBO_INSERT, -1, 0, 0, 0, reinterpret_cast<std::uintptr_t>(text.c_str()),
                    reinterpret_cast<std::uintptr_t>(description));
}

// Renames every listed row with the same product id to its unique name and reports whether there
// was any.
bool KzMainDlgController::MarkSharedProductIds(KzDeviceDescription* description) {
    bool shared = false;
    const int count = combo_->Command(KZ_COMBO_COUNT, 0, 0, 0, 0, 0, 0);
    for (int i = 0; i < count; ++i) {
        std::uintptr_t data = 0;
        combo_->Command(KZ_COMBO_READ, i, 0, 0, 0, 0, reinterpret_cast<std::uintptr_t>(&data));
        auto* other = reinterpret_cast<KzDeviceDescription*>(data);
        if (other != nullptr && other->productId == description->productId) {
            const std::u16string unique = WidenName(other->uniqueName);
            combo_->Command(KZ_COMBO_RENAME, i, 0, 0, 0,
                            reinterpret_cast<std::uintptr_t>(unique.c_str()), 0);
            shared = true;
        }
    }
    return shared;
}

void KzMainDlgController::SelectDevice() {
    // Reverts every page's pending edits before the selection is read.
    Cancel();
    const int selected = combo_->GetValue();
    std::uintptr_t data = 0;
    if (selected >= 0) {
        combo_->Command(KZ_COMBO_READ, selected, 0, 0, 0, 0,
                        reinterpret_cast<std::uintptr_t>(&data));
    }
    auto* description = reinterpret_cast<KzDeviceDescription*>(data);
    // Services are swapped only when the selection names another device. Reselecting the same
    // device keeps them but still refreshes the UI.
    if (description != current_) {
        ReleaseServices();
        current_ = description;
        AcquireServices();
    }
    // Hidden here; RefreshDeviceUI shows it again only for a known model.
    tab_->Show(false);
    RefreshDeviceUI();
}

void KzMainDlgController::AcquireServices() {
    if (current_ == nullptr) {
        return;
    }
    // Fills the slots in kServiceOrder. Null results are kept, and ReleaseServices skips them.
    for (std::uint32_t id : kServiceOrder) {
        services_[id] = current_->AcquireService(id, nullptr);
    }
    // The driver-message service is opened only when the device reports a controller.
    if (auto* messages = static_cast<KzDriverMessageService*>(services_[KZ_SERVICE_DRIVER_MESSAGE]);
        messages != nullptr && current_->HasController()) {
        messages->Open(nullptr);
    }
    // The pages' driver-message wrappers speak to the selected device.
    KzSetDriverMessageService(
        static_cast<KzDriverMessageService*>(services_[KZ_SERVICE_DRIVER_MESSAGE]));
    // Publishes the device and its service table for code outside this controller, such as the
    // MIDI settings dialog's KzAppletDevice lookups.
    KzSetAppletDevice(current_, services_.data(), KZ_SERVICE_COUNT);
    // The CatrixQe units' settings travel as system-exclusive messages on service 1.
    if (KzQeMIDIQuery* query = KzQeQuery();
        query != nullptr && IsQeFamilyPid(current_->productId)) {
        query->Attach(static_cast<KzDirectMidiService*>(services_[KZ_SERVICE_DIRECT_MIDI]));
    }
}

void KzMainDlgController::ReleaseServices() {
    if (current_ == nullptr) {
        return;
    }
    // The published pointers are cleared and the query detached before any service is released, so
    // nothing reaches a released service.
    KzSetDriverMessageService(nullptr);
    KzSetAppletDevice(nullptr, nullptr, 0);
    if (KzQeMIDIQuery* query = KzQeQuery()) {
        query->Detach();  // its input closes before the service goes
    }
    for (std::uint32_t id : kServiceOrder) {
        if (services_[id] == nullptr) {
            continue;
        }
        if (id == KZ_SERVICE_DRIVER_MESSAGE) {
            static_cast<KzDriverMessageService*>(services_[id])->Close();
        }
        current_->ReleaseService(id);
        services_[id] = nullptr;
    }
}

void KzMainDlgController::RefreshDeviceUI() {
    // Guards against the tab's SetValue below firing OnWidgetEvent and activating a tab a second
    // time.
    ++busy_;
    const int count = combo_->Command(KZ_COMBO_COUNT, 0, 0, 0, 0, 0, 0);
    noDevices_->Show(count == 0);
    combo_->Show(count > 0);
    const KzDeviceModelRow* row =
        current_ != nullptr ? KzFindDeviceModel(current_->productId) : nullptr;
    // With no device, or a product id missing from the model table, the info fields are cleared;
    // the pages are still told of the change below.
    if (row == nullptr) {
        tab_->Show(false);
        picture_->Show(false);
        driverVersion_->SetText(u"");
        esn_->SetText(u"");
    } else {
        // Each page's availability comes from the model row, and the tab control shows or hides
        // that page to match.
        for (auto& page : pages_) {
            const bool available = KzModelHasPage(*row, page->DialogId());
            page->SetAvailable(available);
            tab_->Command(KZ_TAB_SHOW_PAGE, available ? 1 : 0, static_cast<int>(page->DialogId()),
                          0, 0, 0, 0);
        }
        // Selects the first visible tab, and ActivateTab(0) activates the first available page.
        tab_->SetValue(0);
        ActivateTab(0);
        tab_->Show(true);
        picture_->Command(KZ_PICTURE_LOAD, 0, 0, 0, 0,
                          reinterpret_cast<std::uintptr_t>(row->picture), 0);
        picture_->Show(true);
        esn_->SetText(GetESNText().c_str());
        // Without a device manager, the driver version text is left as it was.
        if (manager_ != nullptr) {
            KzVersion version;
            manager_->GetDeviceDriverVersion(version, current_->vendorId, current_->productId);
            char text[KZ_VERSION_TEXT_SIZE] = {};
            KzVersion::Format(version.Value(), text, 6);
            driverVersion_->SetText(Widen(text).c_str());
        }
    }
    for (auto& page : pages_) {
        page->OnDeviceChanged();
    }
    UpdateApplyButtons();
    --busy_;
}

// tabIndex counts only available pages. With pages [A unavailable, B, C], index 1 skips A, gives B
// position 0 and activates C.
void KzMainDlgController::ActivateTab(int tabIndex) {
    int counted = 0;
    for (auto& page : pages_) {
        if (page->IsAvailable()) {
            page->SetActive(counted == tabIndex);
            ++counted;
        } else {
            page->SetActive(false);
        }
    }
}

void KzMainDlgController::UpdateApplyButtons() {
    bool modified = false;
    for (auto& page : pages_) {
        // Apply and Revert are enabled when any page reports a modification.
        modified = modified || page->IsModified();
    }
    apply_->Enable(modified);
    revert_->Enable(modified);
}

void KzMainDlgController::Apply() {
    for (auto& page : pages_) {
        // true applies each page; Cancel passes false to revert. Cancel does not refresh the
        // buttons itself.
        page->ApplyOrRevert(true);
    }
    UpdateApplyButtons();
}

void KzMainDlgController::Cancel() {
    for (auto& page : pages_) {
        page->ApplyOrRevert(false);
    }
}

std::u16string KzMainDlgController::GetESNText() {
    // These two product ids show "None" without reading memory.
    if (current_ != nullptr &&
        (current_->productId == KZ_PID_W51_1 || current_->productId == KZ_PID_W51_2)) {
        return u"None";
    }
    auto* memory = static_cast<KzTorvelService*>(services_[KZ_SERVICE_TORVEL]);
    if (memory == nullptr) {
        return u"(unknown)";
    }
    std::uint8_t bytes[4] = {};
    std::uint32_t length = 4;
    // Reads 4 bytes at 0x80D0 through the torvel service. A failed or short read gives "Error!".
    if (MainDlgFailed(memory->ReadMemory(0x80D0, bytes, &length)) || length != 4) {
        return u"Error!";
    }
    // Little-endian: the bytes 0x39, 0x30, 0, 0 give 12345.
    const std::uint32_t value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                (static_cast<std::uint32_t>(bytes[3]) << 24);
    // All ones is invalid. Any other non-zero value is also invalid when the low four bits of the
    // byte at 0x80C2 are set, but not when that read fails. Zero is shown as "0".
    bool invalid = value == 0xFFFFFFFF;
    if (value != 0 && value != 0xFFFFFFFF) {
        std::uint8_t flags = 0;
        std::uint32_t one = 1;
        if (!MainDlgFailed(memory->ReadMemory(0x80C2, &flags, &one)) && (flags & 0x0F) != 0) {
            invalid = true;
        }
    }
    if (invalid) {
        return u"Invalid!";
    }
    char text[16] = {};
    // The largest value has 10 digits, which fits in 16 characters.
    std::snprintf(text, sizeof text, "%u", value);
    return Widen(text);
}

void KzMainDlgController::ProbeQornApp() {
    // A zero-timeout wait that fails counts as the application running. A wait that succeeds is
    // released at once, so the probe never keeps the semaphore.
    qornRunning_ = !qorn_.Wait(0);
    if (!qornRunning_) {
        qorn_.Release();
    }
}

void KzMainDlgController::ProbeLumoraApp() {
    lumoraRunning_ = !lumora_.Wait(0);
    if (!lumoraRunning_) {
        lumora_.Release();
    }
}

void KzMainDlgController::OnDeviceListChanged(KzDeviceDescription* description,
                                              std::uint8_t connected, void* context) {
    // Runs on the monitor thread, so it touches no widget. It only posts the connected flag in a
    // and the description in c, and the UI thread handles them in HandleEvent.
    auto* self = static_cast<KzMainDlgController*>(context);
    if (description == nullptr || Family(description) == kGuitarPortFamily) {
        return;
    }
    // Once Teardown's exchange has nulled queue_, late callbacks post nothing.
    if (IKzEventQueue* queue = self->queue_.load()) {
        queue->PostEvent(KZ_EVENT_DEVICE_CHANGE, connected != 0 ? 1 : 0, 0,
                         reinterpret_cast<KzEventWord>(description), 0);
    }
}

void KzMainDlgController::HandleEvent(KzEventWord code, KzEventWord a, KzEventWord b, KzEventWord c,
                                      KzEventWord d) {
    if (code == KZ_EVENT_DEVICE_CHANGE) {
        auto* description = reinterpret_cast<KzDeviceDescription*>(c);
        // Looks up the row by its item-data pointer.
        const int listed = combo_->Command(KZ_COMBO_FIND, 1, 0, 0, 0, 0, c);
        // On arrival the device is appended only if it is not listed yet. Row 0 is selected only
        // when no device is current, and that row need not be the new device.
        if (a != 0) {
            if (listed < 0 && description != nullptr) {
                AppendDevice(description);
            }
            if (current_ == nullptr) {
                combo_->SetValue(0);
                SelectDevice();
            }
        } else {
            // On removal the row is deleted. If it was the current device, its services are
            // released while current_ still points at it, and then row 0, if any, is selected.
            if (listed >= 0) {
                combo_->Command(KZ_COMBO_DELETE, listed, 0, 0, 0, 0, 0);
            }
            if (description == current_ && current_ != nullptr) {
                ReleaseServices();
                current_ = nullptr;
                combo_->SetValue(0);
                SelectDevice();
            }
        }
    }
    // Every event, device changes included, reaches every page after the combo has been updated.
    for (auto& page : pages_) {
        page->OnEvent(code, a, b, c, d);
    }
}

void KzMainDlgController::PostEvent(KzEventWord code, KzEventWord a, KzEventWord b, KzEventWord c,
                                    KzEventWord d) {
    if (IKzEventQueue* queue = queue_.load()) {
        queue->PostEvent(code, a, b, c, d);
    }
}

void KzMainDlgController::OnWidgetEvent(std::uint32_t event, std::uint32_t, IKzWidget* widget,
                                        void* context) {
    auto* self = static_cast<KzMainDlgController*>(context);
    // Ignores callbacks fired during Init and RefreshDeviceUI.
    if (self->busy_ > 0) {
        return;
    }
    if (event == KZ_WIDGET_CHANGED) {
        if (widget == self->tab_.Raw()) {
            self->ActivateTab(self->tab_->GetValue());
        } else if (widget == self->combo_.Raw()) {
            self->SelectDevice();
        }
    } else if (event == KZ_WIDGET_CLICKED && widget == self->apply_.Raw()) {
        self->Apply();
    }
    // Revert is hidden and does nothing.
}

// Called on each timer tick. It probes both applications again, then polls every page.
void KzMainDlgController::Tick(std::uint32_t tickCount) {
    ProbeQornApp();
    ProbeLumoraApp();
    for (auto& page : pages_) {
        page->Poll(tickCount);
    }
}

// Order matters: the device callback is removed, the pages are detached, the old queue handler is
// restored, the services are released (which detaches the query), the widget callbacks are
// cleared, and the query is destroyed last.
void KzMainDlgController::Teardown() {
    // The callback goes first: once it is removed no monitor thread posts
    // again, so the queue can be forgotten safely.
    if (manager_ != nullptr) {
        manager_->RemoveDeviceChangeCallback(&KzMainDlgController::OnDeviceListChanged, this);
        manager_ = nullptr;
    }
    for (auto& page : pages_) {
        page->Detach();
    }
    if (IKzEventQueue* queue = queue_.exchange(nullptr)) {
        queue->SetEventHandler(previousHandler_);
    }
    ReleaseServices();
    current_ = nullptr;
    for (KzWidgetPtr* w : {&apply_, &revert_, &combo_, &tab_}) {
        (*w)->SetCallback(nullptr, nullptr);
    }
    // Pairs with KzQeQueryCreate in Init.
    KzQeQueryDestroy();
}

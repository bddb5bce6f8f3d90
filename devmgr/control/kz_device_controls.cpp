// Which ids each control class offers, its filter description name, its
// serial-number text, and the factory.
#include "devmgr/control/kz_device_controls.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "devmgr/device/kz_device_description.h"
#include "devmgr/device/kz_scrambled_name.h"
#include "devmgr/kmsg/kz_channel_services.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_property_sets.h"
#include "shared/kz_quarrow_interface.h"
#include "shared/kz_user_results.h"

namespace {

// Linear search of a product-id group; an empty list answers false.
bool OneOf(std::uint16_t productId, std::initializer_list<std::uint16_t> ids) {
    for (std::uint16_t id : ids) {
        if (id == productId) {
            return true;
        }
    }
    return false;
}

// The lists hold KZ_SERVICE_* values, so {0, 1, 2, 3, 5} means torvel, direct MIDI, BW audio, SP
// and meter system.
bool InSet(std::uint32_t id, std::initializer_list<std::uint32_t> ids) {
    for (std::uint32_t offered : ids) {
        if (offered == id) {
            return true;
        }
    }
    return false;
}

// A longer name is cut to what the field holds, always terminated.
void CopyName(char (&to)[256], const char* from) {
    // strnlen stops at 255, so a 300-character name keeps 255 characters and to[255] is the
    // terminator; a null source gives an empty name.
    std::size_t length = 0;
    if (from != nullptr) {
        length = strnlen(from, sizeof to - 1);
        std::memcpy(to, from, length);
    }
    to[length] = '\0';
}

// The per-model suffixes of the older control's filter names, stored
// scrambled, each with its own stored length.
auto g_velloqRoan = KzScrambleName("Velloq Roan", 0xAD);
auto g_velloqSorrel = KzScrambleName("Velloq Sorrel", 0x96);
auto g_roan = KzScrambleName("Roan", 0xCB);
auto g_sorrel = KzScrambleName("Sorrel", 0xE4);

// N, the stored array's size, is passed as the length to unscramble.
template <std::size_t N>
const char* Suffix(std::array<char, N>& stored) {
    return UnscrambleTypeName(stored.data(), static_cast<std::uint32_t>(N));
}

}  // namespace

KzBrenControl::KzBrenControl(std::uint16_t productId)
    : KzCommandControl(client_, nullptr), productId_(productId) {
    // A product id not named here leaves filterName_ empty, as it was zero-initialized.
    if (productId == KZ_PID_BRENLOW) {
        CopyName(filterName_, "Brenlow");
    } else if (productId == KZ_PID_VELLOQ_ROAN) {
        CopyName(filterName_, (std::string("Kezmar ") + Suffix(g_velloqRoan)).c_str());
    } else if (productId == KZ_PID_VELLOQ_SORREL) {
        CopyName(filterName_, (std::string("Kezmar ") + Suffix(g_velloqSorrel)).c_str());
    } else if (productId == KZ_PID_ROAN) {
        CopyName(filterName_, (std::string("Kezmar ") + Suffix(g_roan)).c_str());
    } else if (productId == KZ_PID_SORREL) {
        CopyName(filterName_, (std::string("Kezmar ") + Suffix(g_sorrel)).c_str());
    }
    // The name is settled before any service that finds the filter through plan.filterName is
    // offered.
    OfferCommandServices();
    KzChannelPlan plan;
    plan.filterName = filterName_;
    plan.midiSet = &KSPROPSETID_KzMidi;
    plan.meters = true;
    OfferChannelServices(plan);
}

// Brenlow offers ids 0, 1, 2, 3 and 5; every other product offers 0 through 6, KEV included.
bool KzBrenControl::HasService(std::uint32_t id) {
    if (productId_ == KZ_PID_BRENLOW) {
        return InSet(id, {0, 1, 2, 3, 5});
    }
    return id <= 6;
}

bool KzBrenControl::OpenClient() {
    return client_.Open(productId_) == KZ_CLIENT_OK;
}

void KzBrenControl::CloseClient() {
    client_.Close();
}

KzBrenControl2::KzBrenControl2(std::uint16_t productId, std::uint32_t clientId)
    : KzCommandControl(client_, &client_), productId_(productId), clientId_(clientId) {
    if (productId == KZ_PID_BRENLOW) {
        CopyName(filterName_, "Brenlow");
    } else {
        // The name comes from the device type derived from the product id, after the same "Kezmar
        // " prefix.
        CopyName(filterName_,
                 (std::string("Kezmar ") + DeviceTypeName(DeviceTypeFromPID(productId))).c_str());
    }
    OfferCommandServices();
    // The Catrix Z5 Live and Pro and the Jalo5 reach their modelling guitar's port raw.
    const bool orsel =
        OneOf(productId, {KZ_PID_CATRIX_Z5_LIVE, KZ_PID_CATRIX_Z5_PRO, KZ_PID_CATRIX_JALO5});
    KzChannelPlan plan;
    plan.filterName = filterName_;
    plan.clientId = clientId;
    // Units outside the orsel group get the set KzMidiSetForClient picks for the client id;
    // KzQeControl passes false where this passes true.
    plan.midiSet = orsel ? &KSPROPSETID_KzOrselMidi : KzMidiSetForClient(clientId, true);
    plan.orselMidi = orsel;
    plan.meters = plan.spFactory = plan.asio = plan.debug = plan.driverMessage = true;
    OfferChannelServices(plan);
}

bool KzBrenControl2::HasService(std::uint32_t id) {
    // For this group the set is fixed; others decide direct MIDI and KEV by product below.
    // Example: a Catrix Z5 asking for id 1 gets false, a Sorrel asking for id 6 gets true.
    if (OneOf(productId_, {KZ_PID_BRENLOW, KZ_PID_VELLOQ_BIRCHEN, KZ_PID_VELLOQ_ASHEN,
                           KZ_PID_VELLOQ_WREN, KZ_PID_WREN})) {
        return InSet(id, {0, 1, 2, 3, 5, 7, 8, 9, 11});
    }
    if (id == KZ_SERVICE_DIRECT_MIDI) {
        // These units reach their modelling-guitar MIDI through the port description.
        return !OneOf(productId_, {KZ_PID_CATRIX_Z5, KZ_PID_CATRIX_Z5_LIVE, KZ_PID_CATRIX_Z5_PRO,
                                   KZ_PID_CATRIX_JALO5});
    }
    if (id == KZ_SERVICE_KEV) {
        return !OneOf(productId_, {KZ_PID_VELLOQ_ROAN, KZ_PID_ROAN});
    }
    return InSet(id, {0, 2, 3, 4, 5, 7, 8, 9, 11});
}

bool KzBrenControl2::OpenClient() {
    // Opened by filter description name, where KzBrenControl opens by product id.
    return client_.Open(filterName_) == KZ_CLIENT_OK;
}

void KzBrenControl2::CloseClient() {
    client_.Close();
}

KzQeControl::KzQeControl(const char* descriptionName, std::uint32_t clientId)
    : KzCommandControl(client_, &client_), clientId_(clientId) {
    CopyName(filterName_, descriptionName);
    OfferCommandServices();
    // With nothrow new a failed allocation leaves torvel_ null; the table entry is then null, so
    // acquiring id 0 answers KZ_E_NO_SERVICE and GetESNString answers KZ_E_FAIL.
    torvel_.reset(new (std::nothrow) KzQeTorvelSvcImpl(filterName_));
    SetService(KZ_SERVICE_TORVEL, torvel_.get());
    KzChannelPlan plan;
    plan.filterName = filterName_;
    plan.clientId = clientId;
    plan.midiSet = KzMidiSetForClient(clientId, false);
    plan.meters = plan.spFactory = plan.asio = plan.debug = plan.driverMessage = true;
    OfferChannelServices(plan);
}

bool KzQeControl::HasService(std::uint32_t id) {
    // No SP (3), configuration (4), KEV (6) or driver-message (11) service for these units.
    return InSet(id, {0, 1, 2, 5, 7, 8, 9});
}

bool KzQeControl::UsesCommandClient(std::uint32_t id) const {
    return id == KZ_SERVICE_BW_AUDIO;
}

bool KzQeControl::OpenClient() {
    return client_.Open(filterName_) == KZ_CLIENT_OK;
}

void KzQeControl::CloseClient() {
    client_.Close();
}

KzQeControl::~KzQeControl() {
    // The table's entry goes before the object it names.
    SetService(KZ_SERVICE_TORVEL, nullptr);
}

std::uint32_t KzQeControl::GetESNString(char* text) {
    if (text == nullptr) {
        return KZ_E_INVALIDARG;
    }
    // Emptied first, so a result without a read leaves an empty string.
    text[0] = '\0';
    return torvel_ != nullptr ? KzReadSerialText(*torvel_, text) : KZ_E_FAIL;
}

KzQuarrowControl::KzQuarrowControl()
    : torvel_(new (std::nothrow) KzZdTorvelSvcImpl),
      midi_(new (std::nothrow) KzZdDirectMidiServiceWin) {
    // Either allocation may fail and leave its entry null, which acquiring answers with
    // KZ_E_NO_SERVICE.
    SetService(KZ_SERVICE_TORVEL, torvel_.get());
    SetService(KZ_SERVICE_DIRECT_MIDI, midi_.get());
}

KzQuarrowControl::~KzQuarrowControl() {
    SetService(KZ_SERVICE_TORVEL, nullptr);
    SetService(KZ_SERVICE_DIRECT_MIDI, nullptr);
}

bool KzQuarrowControl::HasService(std::uint32_t id) {
    return id == KZ_SERVICE_TORVEL || id == KZ_SERVICE_DIRECT_MIDI;
}

std::uint32_t KzQuarrowControl::GetESNString(char* text) {
    if (text == nullptr) {
        return KZ_E_INVALIDARG;
    }
    text[0] = '\0';
    if (torvel_ == nullptr) {
        return KZ_E_FAIL;
    }
    // Eight bytes and seven more; the sixteenth stays 0, so the text ends inside the buffer.
    std::uint8_t bytes[16] = {};
    // The length is in and out: the first read may change it, so it is set to 7 again before the
    // second read, which runs only after the first succeeded.
    std::uint32_t length = 8;
    std::uint32_t result = torvel_->ReadMemory(KZ_QUARROW_SERIAL_ADDRESS, bytes, &length);
    if (!KzFailed(result)) {
        length = 7;
        result = torvel_->ReadMemory(KZ_QUARROW_SERIAL_ADDRESS_2, bytes + 8, &length);
    }
    // Bytes 0 to 7 come from the first read and 8 to 14 from the second; the cap of 15 keeps byte
    // 15, always 0, outside the text. A 0 byte earlier ends it sooner.
    const std::size_t count = strnlen(reinterpret_cast<const char*>(bytes), sizeof bytes - 1);
    std::memcpy(text, bytes, count);
    text[count] = '\0';
    return result;
}

KzQeLiveQoControl::KzQeLiveQoControl(const char* descriptionName) {
    CopyName(filterName_, descriptionName);
    KzChannelPlan plan;
    plan.filterName = filterName_;
    plan.midiSet = &KSPROPSETID_KzOrselMidi;
    plan.orselMidi = true;
    // Only the direct-MIDI entry of the channel services is put in the table.
    channels_ = std::make_unique<KzChannelServices>(plan);
    SetService(KZ_SERVICE_DIRECT_MIDI, channels_->Service(KZ_SERVICE_DIRECT_MIDI));
}

void KzQeLiveQoControl::OnServiceReleased(std::uint32_t id) {
    // The base runs this after DropUse lowered the count, so the count passed is the one left; 0
    // means the last user is gone.
    channels_->OnReleased(id, UseCount(id));
}

bool KzQeLiveQoControl::HasService(std::uint32_t id) {
    return id == KZ_SERVICE_DIRECT_MIDI;
}

std::uint32_t KzQeLiveQoControl::GetESNString(char* text) {
    text[0] = '\0';
    return KZ_E_NOTIMPL;
}

bool CreateDeviceController(KzDeviceDescription* description, std::uint32_t clientId) {
    if (description == nullptr) {
        return false;
    }
    // The old control is taken off before the new one is chosen.
    description->SetController(nullptr);
    const std::uint16_t pid = description->productId;
    KzDeviceControlBase* control = nullptr;
    if (OneOf(pid, {KZ_PID_CATRIXQE, KZ_PID_CATRIXQE_PRO, KZ_PID_BASS_CATRIXQE,
                    KZ_PID_BASS_CATRIXQE_PRO, KZ_PID_W51_1, KZ_PID_W51_2})) {
        control = new KzQeControl(description->name, clientId);
    } else if (OneOf(pid, {KZ_PID_CATRIXQE_LIVE, KZ_PID_BASS_CATRIXQE_LIVE, KZ_PID_CATRIX_Z5_LIVE,
                           KZ_PID_CATRIX_Z5_PRO, KZ_PID_CATRIX_JALO5})) {
        const KzDeviceType type = description->typeCode;
        // The Live-class products split by the description's type code: the Catrix RY family or
        // that single type code gets KzBrenControl2, the orsel family the port-description
        // control, any other type KzQeControl.
        if (KzDeviceFamily(type) == KZ_DEVFAMILY_CATRIX_RY || type == 0x140002) {
            control = new KzBrenControl2(pid, clientId);
        } else if (KzDeviceFamily(type) == KZ_DEVFAMILY_ORSEL) {
            control = new KzQeLiveQoControl(description->name);
        } else {
            control = new KzQeControl(description->name, clientId);
        }
    } else if (OneOf(pid, {KZ_PID_VELLOQ_ROAN, KZ_PID_VELLOQ_SORREL, KZ_PID_BRENLOW})) {
        // Below the minimum the older proxy control is used; for example 0x02080960 is below
        // 0x02080961 and takes KzBrenControl.
        if (description->driverVersion.Value() < KZ_BREN_CONTROL2_MIN_VERSION) {
            control = new KzBrenControl(pid);
        } else {
            control = new KzBrenControl2(pid, clientId);  // a missing version included
        }
    } else if (pid == KZ_PID_QUARROW) {
        control = new KzQuarrowControl();
    } else {
        // Every product id not named above, unknown ones included, gets the current driver's
        // control.
        control = new KzBrenControl2(pid, clientId);
    }
    // Reached for every non-null description, so the answer here is always true.
    description->SetController(control);
    return true;
}

// The kernel-message and ASIO services of a device control.
#include "devmgr/kmsg/kz_channel_services.h"

#include "devmgr/kmsg/kz_asio_service.h"
#include "devmgr/kmsg/kz_debug_service.h"
#include "devmgr/kmsg/kz_direct_midi.h"
#include "devmgr/kmsg/kz_driver_message_service.h"
#include "devmgr/kmsg/kz_meter_io.h"
#include "devmgr/kmsg/kz_sp_factory.h"
#include "shared/kz_client_ids.h"
#include "shared/kz_property_sets.h"
#include "shared/kz_user_results.h"

namespace {

// The client id that, besides the Control Panel's, takes the second MIDI set on some controls.
constexpr std::uint32_t kSecondMidiClient = 0x7D01000F;

}  // namespace

const GUID* KzMidiSetForClient(std::uint32_t clientId, bool alsoClientIdF) {
    // For example, the Control Panel's id gets the second MIDI set whatever the flag says.
    // kSecondMidiClient gets it only when alsoClientIdF is true, and every other id gets
    // KSPROPSETID_KzMidi.
    if (clientId == KZ_CLIENTID_CONTROL_PANEL || (alsoClientIdF && clientId == kSecondMidiClient)) {
        return &KSPROPSETID_KzMidi2;
    }
    return &KSPROPSETID_KzMidi;
}

KzChannelServices::KzChannelServices(const KzChannelPlan& plan) {
    const char* name = plan.filterName;
    // The driver-message service is built first so that the MIDI service below can be linked to
    // it. When the plan has none, Link receives null.
    if (plan.driverMessage) {
        driverMessage_ =
            std::make_unique<KzDrvMsgService_Win>(name, KSPROPSETID_KzDriverMessage, plan.clientId);
    }
    if (plan.midiSet != nullptr) {
        if (plan.orselMidi) {
            // The Orsel MIDI variant is never linked to the driver-message service; only
            // KzQeMIDISvcImpl is.
            midi_ = std::make_unique<KzQeOrselMIDISvcImpl>(name, *plan.midiSet);
        } else {
            midi_ = std::make_unique<KzQeMIDISvcImpl>(name, *plan.midiSet);
            midi_->Link(driverMessage_.get());
        }
    }
    if (plan.meters) {
        meters_ = std::make_unique<KzMeterIO>(name, KSPROPSETID_KzMeters);
    }
    if (plan.spFactory) {
        spFactory_ = std::make_unique<KzSPFactoryServiceImpl>(name, KSPROPSETID_KzSpFactory);
    }
    if (plan.asio) {
        // The ASIO service receives only the filter name and uses its own property set.
        asio_ = std::make_unique<KzASIOSvcImpl>(name);
    }
    if (plan.debug) {
        debug_ = std::make_unique<KzDebugSvcImpl>(name, KSPROPSETID_KzDebug);
    }
}

// midi_ is unlinked and destroyed before driverMessage_, so the MIDI service never holds a pointer
// to a destroyed driver-message service.
KzChannelServices::~KzChannelServices() {
    if (midi_ != nullptr) {
        midi_->Link(nullptr);  // the dispatch goes before either object
    }
    midi_.reset();
    driverMessage_.reset();
}

// Returns null both for unknown ids and for services this control's plan did not create.
KzBaseService* KzChannelServices::Service(std::uint32_t id) const {
    switch (id) {
        case KZ_SERVICE_DIRECT_MIDI:
            return midi_.get();
        case KZ_SERVICE_METER_SYSTEM:
            return meters_.get();
        case KZ_SERVICE_SP_FACTORY:
            return spFactory_.get();
        case KZ_SERVICE_ASIO:
            return asio_.get();
        case KZ_SERVICE_DEBUG:
            return debug_.get();
        case KZ_SERVICE_DRIVER_MESSAGE:
            return driverMessage_.get();
        default:
            return nullptr;
    }
}

std::uint32_t KzChannelServices::OnAcquired(std::uint32_t id) {
    // Only starting the meters can fail. Every other id, or a control without meters, succeeds
    // with 0.
    if (id == KZ_SERVICE_METER_SYSTEM && meters_ != nullptr && !meters_->StartMeters()) {
        return KZ_E_NO_SERVICE;
    }
    return 0;
}

void KzChannelServices::OnReleased(std::uint32_t id, std::int32_t usersLeft) {
    // Services are released only when the last user lets go; a release while others remain does
    // nothing.
    if (usersLeft > 0) {
        return;
    }
    switch (id) {
        case KZ_SERVICE_DIRECT_MIDI:
            if (midi_ != nullptr) {
                midi_->Release();
            }
            break;
        case KZ_SERVICE_METER_SYSTEM:
            if (meters_ != nullptr) {
                meters_->Close();
            }
            break;
        case KZ_SERVICE_SP_FACTORY:
            if (spFactory_ != nullptr) {
                spFactory_->Release();
            }
            break;
        case KZ_SERVICE_DEBUG:
            if (debug_ != nullptr) {
                debug_->Release();
            }
            break;
        case KZ_SERVICE_DRIVER_MESSAGE:
            // Kept while the MIDI service still sends and receives through it.
            if (driverMessage_ != nullptr && (midi_ == nullptr || !midi_->InUse())) {
                driverMessage_->Release();
            }
            break;
        default:
            break;  // id 8 opens its filter for each request
    }
}

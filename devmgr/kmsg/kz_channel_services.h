// The services a device control serves over the driver's kernel-message
// channels and its ASIO property set (ids 1, 5, 7, 8, 9 and 11): made with
// the control, each with the control's filter description name and its own
// property set, and deleted with it. The MIDI service is linked to the
// driver-message service where the control has both, and unlinked (its
// dispatch removed) before either is deleted.
//
// Acquiring id 5 connects the meters (a failure refuses the service). The
// release step of an id runs when its last user gives it back: a service
// still held by another user keeps its connection.
#pragma once

#include <cstdint>
#include <memory>

#include "devmgr/control/kz_service_ids.h"
#include "platform/ks/ks.h"

class KzQeMIDISvcImpl;
class KzMeterIO;
class KzSPFactoryServiceImpl;
class KzASIOSvcImpl;
class KzDebugSvcImpl;
class KzDrvMsgService_Win;

struct KzChannelPlan {
    const char* filterName = "";
    std::uint32_t clientId = 0;
    const GUID* midiSet = nullptr;  // null: no MIDI service
    bool orselMidi = false;         // the raw variant on the modelling-guitar port
    bool meters = false;
    bool spFactory = false;
    bool asio = false;
    bool debug = false;
    bool driverMessage = false;
};

class KzChannelServices {
  public:
    explicit KzChannelServices(const KzChannelPlan& plan);
    ~KzChannelServices();
    KzChannelServices(const KzChannelServices&) = delete;
    KzChannelServices& operator=(const KzChannelServices&) = delete;

    // The object of an id, viewed as the service (null when the control has none).
    KzBaseService* Service(std::uint32_t id) const;
    // After the id's use count went up: 0, or a failure that undoes it.
    std::uint32_t OnAcquired(std::uint32_t id);
    // After a use went; `usersLeft` is the id's count now.
    void OnReleased(std::uint32_t id, std::int32_t usersLeft);

  private:
    std::unique_ptr<KzDrvMsgService_Win> driverMessage_;
    std::unique_ptr<KzQeMIDISvcImpl> midi_;
    std::unique_ptr<KzMeterIO> meters_;
    std::unique_ptr<KzSPFactoryServiceImpl> spFactory_;
    std::unique_ptr<KzASIOSvcImpl> asio_;
    std::unique_ptr<KzDebugSvcImpl> debug_;
};

// The MIDI property set of a control's direct-MIDI service by client id: KSPROPSETID_KzMidi2
// for the Control Panel (and for client id 0x7D01000F where `alsoClientIdF`), else
// KSPROPSETID_KzMidi.
const GUID* KzMidiSetForClient(std::uint32_t clientId, bool alsoClientIdF);

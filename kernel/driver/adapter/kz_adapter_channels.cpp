// KzAdapterChannels: making, routing and ending the adapter's channels.
#include "kernel/driver/adapter/kz_adapter_channels.h"

#include "kernel/driver/channels/kz_debug_channel.h"
#include "kernel/driver/channels/kz_meter_channel.h"
#include "kernel/driver/channels/kz_midi_channel.h"
#include "kernel/driver/channels/kz_pipe_channel.h"
#include "kernel/driver/sessions/kz_sp_session_server.h"
#include "shared/kz_property_sets.h"

void KzAdapterChannels::Create(KzUsbDevice* device) {
    // Each channel comes from non-paged pool; a failed allocation leaves its pointer null, and
    // ForSet then answers null for that set.
    midi_ = new (NonPagedPool) KzMidiChannel(device, KZ_MIDI_CHANNEL_PORT);
    midi2_ = new (NonPagedPool) KzMidiChannel(device, KZ_MIDI2_CHANNEL_PORT);
    meters_ = new (NonPagedPool) KzMeterChannel(device);
    // The pipe is made without the device; it is bound only in Start.
    pipe_ = new (NonPagedPool) KzPipeChannel();
}

void KzAdapterChannels::Start(KzUsbDevice* device) {
    // Nulling the pointer after the delete keeps StopDevice, ShutdownAll and Destroy from touching
    // the freed pipe.
    if (pipe_ != nullptr && !pipe_->Bind(device)) {
        delete pipe_;  // without its reader the set answers as unknown
        pipe_ = nullptr;
    }
    // The debug channel belongs to the whole driver and may not exist; this device only binds to
    // it.
    if (KzDebugChannel* debug = KzDebugChannel::Driverwide()) {
        debug->BindDevice(device);
    }
}

void KzAdapterChannels::ShutdownAll(KzUsbDevice* device) {
    // The casts give the braced list one element type; channels that were never made are skipped.
    for (KzKMsgChannel* channel :
         {static_cast<KzKMsgChannel*>(midi_), static_cast<KzKMsgChannel*>(midi2_),
          static_cast<KzKMsgChannel*>(meters_), static_cast<KzKMsgChannel*>(pipe_)}) {
        if (channel != nullptr) {
            channel->Shutdown();
        }
    }
    if (KzDebugChannel* debug = KzDebugChannel::Driverwide()) {
        debug->UnbindDevice(device);
        debug->ShutdownChannel();  // the first removal ends it
    }
    if (KzSPSessionServer* sessions = KzSPSessionServer::Driverwide()) {
        sessions->Shutdown();  // no new sessions; those that exist stay until unload
    }
}

void KzAdapterChannels::StopDevice() {
    if (pipe_ != nullptr) {
        pipe_->OnDeviceStop();
    }
}

void KzAdapterChannels::Destroy() {
    // Deleted in the reverse order of Create; the pointers are nulled so a second Destroy, such as
    // the destructor's after an explicit call, deletes nothing.
    delete pipe_;
    delete meters_;
    delete midi2_;
    delete midi_;
    pipe_ = nullptr;
    meters_ = nullptr;
    midi2_ = nullptr;
    midi_ = nullptr;
}

KzKMsgChannel* KzAdapterChannels::ForSet(const GUID& set) const {
    // The first four sets map to channels this object owns, any of which may be null; the debug
    // and session sets map to driver-wide objects, which may also be null.
    if (set == KSPROPSETID_KzMidi) {
        return midi_;
    }
    if (set == KSPROPSETID_KzMidi2) {
        return midi2_;
    }
    if (set == KSPROPSETID_KzMeters) {
        return meters_;
    }
    if (set == KSPROPSETID_KzOrselMidi) {
        return pipe_;
    }
    if (set == KSPROPSETID_KzDebug) {
        return KzDebugChannel::Driverwide();
    }
    if (set == KSPROPSETID_KzSpFactory) {
        return KzSPSessionServer::Driverwide();
    }
    return nullptr;
}

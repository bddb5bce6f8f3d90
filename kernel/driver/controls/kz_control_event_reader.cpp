// KzControlEventReader: the event pipe's reader, the maps and their store.
#include "kernel/driver/controls/kz_control_event_reader.h"

#include <cstring>

#include "kernel/driver/midi/kz_midi_port_manager.h"
#include "kernel/driver/midi/kz_midi_router.h"
#include "kernel/driver/usb/kz_usb_device.h"

// The map is told whether the model has a keyboard, which decides how ProcessEvent reads each
// 2-byte event; the store is set up from the same caps.
KzControlEventReader::KzControlEventReader(const KzDeviceCaps& caps)
    : KzUsbRingReader(KZ_CONTROL_EVENT_READER_SHAPE),
      caps_(caps),
      map_(caps.hasKeyboard != 0),
      store_(caps) {}

KzControlEventReader::~KzControlEventReader() {
    KzUsbRingReader::Stop();
}

// When the registry has no valid maps, the store's default set is filled in and written back; only
// the keyboard set records the defaults version, otherwise savedMapVersion_ keeps what Load left
// in it.
void KzControlEventReader::LoadOrRestoreMaps() {
    mapMutex_.Wait();
    if (!store_.Load(&map_.Maps(), &savedMapVersion_)) {
        KzFillDefaultEventMaps(store_.DefaultSet(), &map_.Maps());
        store_.Save(map_.Maps());
        if (store_.DefaultSet() == KzEventMapSet::Keyboard) {
            savedMapVersion_ = KZ_EVENT_MAP_DEFAULTS_VERSION;
        }
    }
    // Set only once maps are in place, so Stop never writes back maps that were not loaded.
    loaded_ = true;
    mapMutex_.Release();
}

bool KzControlEventReader::Start(KzUsbDevice* device) {
    // device_ is kept before the maps load so Deliver can send octave requests once the thread
    // runs.
    device_ = device;
    LoadOrRestoreMaps();
    bool running = false;
    // Models with the MIDI-in reader get no thread, so Start returns false for them even when the
    // maps load.
    if (!caps_.hasMidiInReader && device != nullptr) {
        running = KzUsbRingReader::Start(device, nullptr);
    }
    // The keyboard initialisation goes out whether or not the thread started.
    if (caps_.hasKeyboard && device != nullptr) {
        for (USHORT value : KZ_KEYBOARD_INIT_VALUES) {
            device->VendorChannel().SendKeyboardInit(value);
        }
    }
    return running;
}

void KzControlEventReader::BindMidi(KzMidiRouter* router, KzMidiPortManager* ports) {
    router_.store(router);
    ports_.store(ports);
}

// The maps are saved before the transfer stops; the MIDI objects are unbound afterwards, so
// outputs produced from then on are dropped by SendOutputs.
void KzControlEventReader::Stop() {
    mapMutex_.Wait();
    if (loaded_) {
        store_.Save(map_.Maps());
    }
    mapMutex_.Release();
    StopAll();
    KzUsbRingReader::Stop();
    BindMidi(nullptr, nullptr);
    device_ = nullptr;
}

UsbPipe* KzControlEventReader::PipeOf(KzUsbDevice* device) const {
    return device->ControlEventPipe();
}

void KzControlEventReader::Deliver(const UCHAR* bytes, ULONG length) {
    // Each ring record is one event of exactly two bytes; anything else is ignored.
    if (length != 2) {
        return;
    }
    mapMutex_.Wait();
    map_.ProcessEvent(bytes[0], bytes[1]);
    SendOutputs();
    // The octave flag is taken under the mutex, but the vendor request goes out after the release,
    // so the mutex is not held across device I/O.
    const bool octaveChanged = map_.TakeOctaveChanged();
    const std::int32_t octave = map_.Octave();
    mapMutex_.Release();
    if (octaveChanged && device_ != nullptr && !Gone()) {
        // One bit per octave: bit 0 for -3 up to bit 6 for +3.
        device_->VendorChannel().SendEventRequest(static_cast<USHORT>(1u << (octave + 3)));
    }
}

void KzControlEventReader::SendOutputs() {
    KzMidiRouter* router = router_.load();
    KzMidiPortManager* ports = ports_.load();
    // Readiness is checked once per call: with no router, no port manager, no device or a stopping
    // manager nothing is sent, yet the outputs are still cleared.
    const bool deviceReady =
        router != nullptr && ports != nullptr && ports->HasDevice() && !ports->IsStopping();
    for (std::uint32_t i = 0; i < KZ_CONTROL_OUTPUTS && deviceReady; ++i) {
        const KzControlOutput& output = map_.Output(i);
        // Outputs of zero or one byte are skipped; ClearOutputs leaves unused ones at length 0.
        if (output.length <= 1) {
            continue;
        }
        // Capture outputs go to the router as type 1, client outputs as type 4; any other type is
        // dropped.
        if (output.type == KZ_EVENT_TYPE_CAPTURE) {
            router->ParseControlEventBytes(KZ_CONTROL_TO_CAPTURE_PINS, output.data, output.length);
        } else if (output.type == KZ_EVENT_TYPE_CLIENTS) {
            router->ParseControlEventBytes(KZ_CONTROL_TO_CLIENTS, output.data, output.length);
        }
    }
    map_.ClearOutputs();
}

// Unlike Deliver this neither clears nor sends the outputs: they collect until FlushControls, and
// a later event writing the same output replaces an earlier one.
void KzControlEventReader::ButtonEvent(std::uint32_t button, std::uint32_t state) {
    mapMutex_.Wait();
    map_.ButtonEvent(button, state);
    mapMutex_.Release();
}

void KzControlEventReader::AnalogEvent(std::uint32_t control, std::uint32_t value) {
    mapMutex_.Wait();
    map_.AnalogEvent(control, value);
    mapMutex_.Release();
}

void KzControlEventReader::FlushControls() {
    mapMutex_.Wait();
    SendOutputs();
    mapMutex_.Release();
}

NTSTATUS KzControlEventReader::ReadEntry(std::uint32_t index, bool secondary,
                                         KzEventMapEntry* entry) {
    if (entry == nullptr || index >= KZ_EVMAP_ENTRIES) {
        return STATUS_INVALID_PARAMETER;
    }
    mapMutex_.Wait();
    const KzEventMaps& maps = map_.Maps();
    *entry = secondary ? maps.secondary[index] : maps.primary[index];
    mapMutex_.Release();
    return STATUS_SUCCESS;
}

NTSTATUS KzControlEventReader::SaveEntry(std::uint32_t index, const KzEventMapEntry* entry,
                                         bool secondary) {
    if (entry == nullptr || index >= KZ_EVMAP_ENTRIES) {
        return STATUS_INVALID_PARAMETER;
    }
    mapMutex_.Wait();
    KzEventMaps& maps = map_.Maps();
    (secondary ? maps.secondary[index] : maps.primary[index]) = *entry;
    mapMutex_.Release();
    // The in-memory entry is replaced under the mutex; the registry write follows outside it.
    store_.SaveEntry(index, *entry, secondary);
    return STATUS_SUCCESS;
}

// The register reads take the mutex because keyboard events rewrite the registers one byte at a
// time.
std::uint16_t KzControlEventReader::RegisterA() {
    mapMutex_.Wait();
    const std::uint16_t value = map_.RegisterA();
    mapMutex_.Release();
    return value;
}

std::uint16_t KzControlEventReader::RegisterB() {
    mapMutex_.Wait();
    const std::uint16_t value = map_.RegisterB();
    mapMutex_.Release();
    return value;
}

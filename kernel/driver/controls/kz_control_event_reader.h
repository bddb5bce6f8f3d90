// KzControlEventReader: the controls of the models with knobs, keys, pedals
// or a keyboard. A transfer keeps running on the interrupt IN pipe (8-byte
// reports of four 2-byte events); the reader's thread takes one event at a
// time from the ring, turns it into up to four MIDI messages through the
// KzControlMap and hands them to the MIDI router from port 2 (output type 1
// to the MIDI capture pins, type 2 to the clients). It owns the two event
// maps, kept per model in the registry and restored from the defaults when
// missing or outdated.
//
// On models whose events come through the model control (the MIDI-in
// reader's models) no thread runs: the model control drives the map through
// KzControlMapLink and ends with FlushControls.
//
// The map is driven by one thread at a time and its entries are replaced by
// the legacy requests meanwhile: both go through mapMutex_.
#pragma once

#include <atomic>

#include "kernel/driver/controls/kz_control_map.h"
#include "kernel/driver/controls/kz_event_map_store.h"
#include "kernel/driver/device_caps.h"
#include "kernel/driver/model/kz_model_control_links.h"
#include "kernel/driver/readers/kz_usb_ring_reader.h"
#include "platform/kit/kernel_mutex.h"

class KzMidiRouter;
class KzMidiPortManager;

// The keyboard's initialisation values, sent in this order at each start.
inline constexpr USHORT KZ_KEYBOARD_INIT_VALUES[5] = {0x78, 0x5C, 0x5D, 0x5E, 0x5F};
// Router message types of the outputs.
inline constexpr std::uint32_t KZ_CONTROL_TO_CAPTURE_PINS = 1;
inline constexpr std::uint32_t KZ_CONTROL_TO_CLIENTS = 4;

class KzControlEventReader final : public KzUsbRingReader, public KzControlMapLink {
  public:
    explicit KzControlEventReader(const KzDeviceCaps& caps);
    ~KzControlEventReader() override;

    // Loads the maps (the defaults, written back, when the registry has none
    // valid) and, unless the model has the MIDI-in reader, starts the thread;
    // on keyboard models sends the keyboard initialisation. True when the
    // thread runs.
    bool Start(KzUsbDevice* device);
    // The objects the outputs go through (null: none; outputs are dropped).
    void BindMidi(KzMidiRouter* router, KzMidiPortManager* ports);
    // Saves the maps, then stops the transfer and the thread.
    void Stop();

    // --- the legacy requests ----------------------------------------------------------------
    // STATUS_INVALID_PARAMETER for an index above 105 or a null entry.
    NTSTATUS ReadEntry(std::uint32_t index, bool secondary, KzEventMapEntry* entry);
    // Replaces an entry and writes its values (SaveEntry / SaveEntrySecondary).
    NTSTATUS SaveEntry(std::uint32_t index, const KzEventMapEntry* entry, bool secondary);
    std::uint16_t RegisterA();
    std::uint16_t RegisterB();

    // --- KzControlMapLink: the model control's events ----------------------------------------
    void ButtonEvent(std::uint32_t button, std::uint32_t state) override;
    void AnalogEvent(std::uint32_t control, std::uint32_t value) override;
    void FlushControls() override;

    std::uint32_t SavedMapVersion() const { return savedMapVersion_; }
    const KzEventMapStore& Store() const { return store_; }

  protected:
    UsbPipe* PipeOf(KzUsbDevice* device) const override;
    void Deliver(const UCHAR* bytes, ULONG length) override;

  private:
    void LoadOrRestoreMaps();
    // Sends the pending outputs and clears them (mapMutex_ held).
    void SendOutputs();

    const KzDeviceCaps caps_;
    KzControlMap map_;
    KzEventMapStore store_;
    KernelMutex mapMutex_;
    std::atomic<KzMidiRouter*> router_{nullptr};
    std::atomic<KzMidiPortManager*> ports_{nullptr};
    KzUsbDevice* device_ = nullptr;
    std::uint32_t savedMapVersion_ = 0;
    bool loaded_ = false;
};

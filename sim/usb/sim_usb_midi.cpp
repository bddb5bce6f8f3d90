// The simulated devices' MIDI and device-message pipes.
#include "sim/usb/sim_usb_midi.h"

#include "sim/usb/sim_usb_device.h"

// Packet sizes by pipe layout. Layout 0 has only the 8-byte event endpoint, and only when
// controlEvents is set. Layout 1 has the MIDI pair, plus the second pair when orselPort is set.
// Layout 2 has the bulk pair: 512 bytes at high speed, 64 at full. Every other endpoint answers 0,
// which KzSimPacedLength reads as "no pacing".
std::uint32_t KzSimMaxPacket(const KzSimUsbModel& model, std::uint8_t endpointAddress) {
    const bool high = model.speed == KzUsbSpeed::High;
    switch (model.pipeLayout) {
        case 0:
            return model.controlEvents && endpointAddress == KZ_SIM_EP_EVENTS ? 8 : 0;
        case 1:
            if (endpointAddress == KZ_SIM_EP_MIDI_OUT || endpointAddress == KZ_SIM_EP_MIDI_IN) {
                // With the second port pair, both MIDI pairs report 16 bytes whatever
                // midiPacketSize holds.
                return model.orselPort ? 16 : model.midiPacketSize;
            }
            if (model.orselPort &&
                (endpointAddress == KZ_SIM_EP_MIDI2_OUT || endpointAddress == KZ_SIM_EP_MIDI2_IN)) {
                return 16;
            }
            return 0;
        case 2:
            return endpointAddress == KZ_SIM_EP_BULK_OUT || endpointAddress == KZ_SIM_EP_BULK_IN
                       ? (high ? 512 : 64)
                       : 0;
        default:
            return 0;
    }
}

std::uint32_t KzSimPacedLength(const KzSimUsbModel& model, std::uint8_t endpointAddress,
                               std::uint32_t length) {
    const std::uint32_t packet = KzSimMaxPacket(model, endpointAddress);
    // Clamps to one packet. For example, 100 bytes on a full-speed bulk IN pipe give 64, 40 bytes
    // stay 40, and a packet size of 0 leaves the length as it is.
    return packet != 0 && packet < length ? packet : length;
}

std::uint8_t KzSimMidiInEndpoint(const KzSimUsbModel& model) {
    return model.pipeLayout == 1   ? KZ_SIM_EP_MIDI_IN
           : model.pipeLayout == 2 ? KZ_SIM_EP_BULK_IN
                                   : 0;
}

std::uint8_t KzSimMidiOutEndpoint(const KzSimUsbModel& model) {
    return model.pipeLayout == 1   ? KZ_SIM_EP_MIDI_OUT
           : model.pipeLayout == 2 ? KZ_SIM_EP_BULK_OUT
                                   : 0;
}

// On layout 0 the endpoint is 0, so the bytes are dropped. An empty span is never queued.
void KzSimFeedMidiIn(KzSimUsbDevice& device, std::span<const std::uint8_t> bytes) {
    const std::uint8_t endpoint = KzSimMidiInEndpoint(device.Model());
    if (endpoint != 0 && !bytes.empty()) {
        device.PushIn(endpoint, bytes);
    }
}

std::vector<std::uint8_t> KzSimTakeMidiOut(KzSimUsbDevice& device) {
    const std::uint8_t endpoint = KzSimMidiOutEndpoint(device.Model());
    // With no MIDI OUT endpoint the device is not asked and the result is empty.
    return endpoint != 0 ? device.TakeOut(endpoint) : std::vector<std::uint8_t>{};
}

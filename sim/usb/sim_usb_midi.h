// What each simulated device does with its MIDI and device-message pipes:
// which endpoints carry the MIDI a test (or the runner) feeds in and the
// MIDI the driver sends out, and how much one transfer carries at most.
//
// The devices pace their IN pipes as the wire does: one transfer carries at
// most one packet of the endpoint (its wMaxPacketSize), so bytes queued with
// PushIn arrive in packets of that size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/usb/sim_usb_models.h"

class KzSimUsbDevice;

// wMaxPacketSize of an endpoint of the model (0 for one it does not have;
// the isochronous endpoints are not paced here).
std::uint32_t KzSimMaxPacket(const KzSimUsbModel& model, std::uint8_t endpointAddress);
// The bytes one transfer of `length` carries at most on that endpoint: one
// packet (the whole length on an endpoint without a packet size here).
std::uint32_t KzSimPacedLength(const KzSimUsbModel& model, std::uint8_t endpointAddress,
                               std::uint32_t length);

// The endpoint whose IN transfers carry the device's MIDI input: the polled
// MIDI IN pipe (0x84) of layout 1, the bulk IN pipe (0x81) that the MIDI-in
// reader of layout 2 reads; 0 when the model has neither.
std::uint8_t KzSimMidiInEndpoint(const KzSimUsbModel& model);
// The endpoint that takes the driver's MIDI out: 0x03 on layout 1, the bulk
// OUT pipe 0x01 on layout 2; 0 when the model has neither.
std::uint8_t KzSimMidiOutEndpoint(const KzSimUsbModel& model);

// Feeds bytes into the device's MIDI input (nothing on a model without one).
void KzSimFeedMidiIn(KzSimUsbDevice& device, std::span<const std::uint8_t> bytes);
// What reached the device's MIDI OUT pipe since the last call.
std::vector<std::uint8_t> KzSimTakeMidiOut(KzSimUsbDevice& device);

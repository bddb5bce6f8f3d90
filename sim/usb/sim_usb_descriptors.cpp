#include "sim/usb/sim_usb_descriptors.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <tuple>
#include <utility>

#include "shared/kz_device_ids.h"

namespace {

void Put16(std::vector<UCHAR>& out, std::uint16_t value) {
    out.push_back(static_cast<UCHAR>(value & 0xFF));
    out.push_back(static_cast<UCHAR>(value >> 8));
}

void Endpoint(std::vector<UCHAR>& out, UCHAR address, UCHAR attributes, std::uint16_t maxPacket,
              UCHAR interval) {
    out.insert(out.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, address, attributes});
    Put16(out, maxPacket);
    out.push_back(interval);
}

void Interface(std::vector<UCHAR>& out, UCHAR number, UCHAR alternate, UCHAR endpoints) {
    out.insert(out.end(), {9, USB_INTERFACE_DESCRIPTOR_TYPE, number, alternate, endpoints, 0xFF,
                           static_cast<UCHAR>(number == 0 ? 0x02 : 0x03), 0, 0});
}

// What of a model its descriptors read: a model a test makes may share a product id with another
// and differ in anything else.
auto DescriptorKey(const KzSimUsbModel& model) {
    return std::make_tuple(model.productId, model.speed, model.pipeLayout, model.controlEvents,
                           model.orselPort, model.midiPacketSize, model.streamAltSetting,
                           model.altSetting2);
}

}  // namespace

// Each buffer is reserved to its final length first: a device is made for every input of the fuzz
// targets that start a fresh driver, and growing them a few bytes at a time was a score of
// allocations a device.
KzSimUsbDescriptors KzSimBuildDescriptors(const KzSimUsbModel& model) {
    KzSimUsbDescriptors built;
    std::vector<UCHAR>& deviceDescriptor = built.device;
    std::vector<UCHAR>& configurationDescriptor = built.configuration;
    constexpr std::size_t kInterfaceBytes = 9;
    constexpr std::size_t kEndpointBytes = 7;
    constexpr std::size_t kMostControlEndpoints = 4;
    const bool high = model.speed == KzUsbSpeed::High;
    deviceDescriptor.reserve(18);
    deviceDescriptor = {18, USB_DEVICE_DESCRIPTOR_TYPE};
    Put16(deviceDescriptor, high ? 0x0200 : 0x0110);
    deviceDescriptor.insert(deviceDescriptor.end(), {0xFF, 0x00, 0x00, 64});
    Put16(deviceDescriptor, KZ_USB_VENDOR_ID);
    Put16(deviceDescriptor, model.productId);
    Put16(deviceDescriptor, KZ_SIM_DEVICE_REVISION);
    deviceDescriptor.insert(deviceDescriptor.end(), {0, 0, 0, 1});

    // Interface 0: every alternate setting carries both isochronous endpoints.
    std::vector<UCHAR> body;
    const UCHAR isoOut = model.pipeLayout == 2 ? KZ_SIM_EP_ISO_OUT_B : KZ_SIM_EP_ISO_OUT_A;
    const UCHAR isoIn = model.pipeLayout == 2 ? KZ_SIM_EP_ISO_IN_B : KZ_SIM_EP_ISO_IN_A;
    // Full speed: one packet of up to 1023 bytes a frame; high speed: three
    // transactions of 1024 bytes a microframe.
    const std::uint16_t isoPacket = high ? (1024 | (2 << 11)) : 1023;
    const UCHAR settings =
        static_cast<UCHAR>(std::max<unsigned>({4u, model.streamAltSetting, model.altSetting2}) + 1);
    body.reserve(settings * (kInterfaceBytes + 2 * kEndpointBytes) + kInterfaceBytes +
                 kMostControlEndpoints * kEndpointBytes);
    for (UCHAR alt = 0; alt < settings; ++alt) {
        Interface(body, KZ_SIM_STREAM_INTERFACE, alt, 2);
        Endpoint(body, isoOut, USB_ENDPOINT_TYPE_ISOCHRONOUS | 0x04, isoPacket, 1);
        Endpoint(body, isoIn, USB_ENDPOINT_TYPE_ISOCHRONOUS | 0x04, isoPacket, 1);
    }
    // Interface 1: the pipes of the layout, when it has any.
    std::vector<UCHAR> control;
    control.reserve(kMostControlEndpoints * kEndpointBytes);
    UCHAR controlEndpoints = 0;
    if (model.pipeLayout == 0 && model.controlEvents) {
        Endpoint(control, KZ_SIM_EP_EVENTS, USB_ENDPOINT_TYPE_INTERRUPT, 8, high ? 4 : 1);
        controlEndpoints = 1;
    } else if (model.pipeLayout == 1) {
        const auto midi = static_cast<std::uint16_t>(model.orselPort ? 16 : model.midiPacketSize);
        Endpoint(control, KZ_SIM_EP_MIDI_OUT, USB_ENDPOINT_TYPE_BULK, midi, 0);
        Endpoint(control, KZ_SIM_EP_MIDI_IN, USB_ENDPOINT_TYPE_BULK, midi, 0);
        controlEndpoints = 2;
        if (model.orselPort) {
            Endpoint(control, KZ_SIM_EP_MIDI2_OUT, USB_ENDPOINT_TYPE_BULK, 16, 0);
            Endpoint(control, KZ_SIM_EP_MIDI2_IN, USB_ENDPOINT_TYPE_BULK, 16, 0);
            controlEndpoints = 4;
        }
    } else if (model.pipeLayout == 2) {
        Endpoint(control, KZ_SIM_EP_BULK_OUT, USB_ENDPOINT_TYPE_BULK, high ? 512 : 64, 0);
        Endpoint(control, KZ_SIM_EP_BULK_IN, USB_ENDPOINT_TYPE_BULK, high ? 512 : 64, 0);
        controlEndpoints = 2;
    }
    if (controlEndpoints != 0) {
        Interface(body, KZ_SIM_CONTROL_INTERFACE, 0, controlEndpoints);
        body.insert(body.end(), control.begin(), control.end());
    }
    configurationDescriptor.reserve(9 + body.size());
    configurationDescriptor = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE};
    Put16(configurationDescriptor, static_cast<std::uint16_t>(9 + body.size()));
    configurationDescriptor.insert(configurationDescriptor.end(),
                                   {static_cast<UCHAR>(controlEndpoints != 0 ? 2 : 1), 1, 0,
                                    USB_CONFIG_BUS_POWERED | USB_CONFIG_REMOTE_WAKEUP, 250});
    configurationDescriptor.insert(configurationDescriptor.end(), body.begin(), body.end());
    return built;
}

// A device is made for every input of the fuzz targets that start a fresh driver, and building
// its descriptors a few bytes at a time was two fifths of its making; a process sees a handful of
// models. A deque keeps each set where it is as more are added.
const KzSimUsbDescriptors& KzSimDescriptorsOf(const KzSimUsbModel& model) {
    using Key = decltype(DescriptorKey(model));
    static std::mutex lock;
    static auto* const built = new std::deque<std::pair<Key, KzSimUsbDescriptors>>;
    const Key key = DescriptorKey(model);
    std::lock_guard guard(lock);
    for (const auto& [known, descriptors] : *built) {
        if (known == key) {
            return descriptors;
        }
    }
    built->emplace_back(key, KzSimBuildDescriptors(model));
    return built->back().second;
}

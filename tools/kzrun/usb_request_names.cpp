/*
 * Names each USB request record that the simulated device logged. KzNameUsbRequest sorts the
 * records by kind. Control requests are split by the type bits of bmRequestType: standard ones are
 * named by Standard, and the device's vendor request is named by Vendor after its operation byte.
 * Every other record falls back to KzSimDescribeRecord. Codes that have no name come out in hex
 * rather than failing.
 */
#include "tools/kzrun/usb_request_names.h"

#include <cstdio>

#include "sim/usb/sim_usb_plug.h"

namespace {

// The device's vendor request (bRequest) and its operations, the low byte of
// wValue, as the device protocol names them.
constexpr unsigned KZ_VENDOR_REQUEST = 0x67;
constexpr unsigned KZ_VREQ_CONTROL = 0x01;
constexpr unsigned KZ_VREQ_CONTROL_INDEXED = 0x02;
constexpr unsigned KZ_VREQ_FIRMWARE_STATUS = 0x11;
constexpr unsigned KZ_VREQ_BUSY_STATUS = 0x12;
constexpr unsigned KZ_VREQ_MEMORY_DATA = 0x13;
constexpr unsigned KZ_VREQ_MEMORY_READ = 0x21;
constexpr unsigned KZ_VREQ_MEMORY_WRITE = 0x22;

// %0*X takes digits as the field width, so Hex(0x2, 2) gives "0x02" and Hex(0x80, 4) gives
// "0x0080"; 16 bytes hold "0x", eight hex digits and the terminator.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// type is the high byte of GET_DESCRIPTOR's wValue. Types not listed return null, and the caller
// then prints them in hex.
const char* DescriptorName(unsigned type) {
    switch (type) {
        case 1:
            return "device";
        case 2:
            return "configuration";
        case 3:
            return "string";
        case 4:
            return "interface";
        case 5:
            return "endpoint";
        default:
            return nullptr;
    }
}

// The low five bits of bmRequestType are the recipient: 0 is the device, 2 an endpoint. Only
// device selector 1 and endpoint selector 0 have names, e.g. requestType 0x02 with selector 0
// gives "endpoint halt", while selector 1 sent to an endpoint is printed in hex.
const char* FeatureName(unsigned selector, unsigned requestType) {
    if ((requestType & 0x1F) == 0 && selector == 1) {
        return "remote wake-up";
    }
    if ((requestType & 0x1F) == 2 && selector == 0) {
        return "endpoint halt";
    }
    return nullptr;
}

std::string Standard(const KzSimUsbRecord& r) {
    switch (r.request) {
        case 0x00:
            return "GET_STATUS";
        case 0x01:
        // CLEAR_FEATURE (1) and SET_FEATURE (3) share one naming path, with wValue as the feature
        // selector.
        case 0x03: {
            const char* feature = FeatureName(r.value, r.requestType);
            return std::string(r.request == 0x01 ? "CLEAR_FEATURE(" : "SET_FEATURE(") +
                   (feature != nullptr ? feature : Hex(r.value, 4)) + ")";
        }
        case 0x06: {
            // e.g. wValue 0x0200 gives type 2, and with a length of 9 the name is
            // "GET_DESCRIPTOR(configuration), 9 bytes".
            const char* type = DescriptorName(r.value >> 8);
            return std::string("GET_DESCRIPTOR(") +
                   (type != nullptr ? type : Hex(r.value >> 8, 2)) + "), " +
                   std::to_string(r.length) + " bytes";
        }
        case 0x08:
            return "GET_CONFIGURATION";
        case 0x0A:
            return "GET_INTERFACE";
        default:
            return "standard request " + Hex(r.request, 2);
    }
}

// What the control ids of KZ_VREQ_CONTROL mean on the device.
const char* ControlName(unsigned id) {
    switch (id) {
        case 0x00:
            return "MIDI off";
        case 0x01:
            return "MIDI on";
        case 0x02:
            return "LEDs";
        case 0x03:
            return "start-up attenuation";
        case 0x04:
            return "switch B off";
        case 0x05:
            return "switch B on";
        case 0x06:
            return "meter bytes";
        case 0x07:
            return "event request";
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:
            return "input selection";
        case 0x0C:
            return "switch A off";
        case 0x0D:
            return "switch A on";
        case 0x0E:
            return "keyboard";
        default:
            return nullptr;
    }
}

// wValue carries the operation in its low byte and an argument in its high byte. e.g. wValue
// 0x0201 with wIndex 2 is KZ_VREQ_CONTROL with argument 2, named "KZ_VREQ_CONTROL(0x02 LEDs, 2)".
std::string Vendor(const KzSimUsbRecord& r) {
    const unsigned operation = r.value & 0xFF;
    const unsigned argument = r.value >> 8;
    switch (operation) {
        case KZ_VREQ_CONTROL:
        case KZ_VREQ_CONTROL_INDEXED: {
            // Only the plain control operation looks up a name for its argument; the indexed one
            // shows the argument in hex alone.
            const char* name = operation == KZ_VREQ_CONTROL ? ControlName(argument) : nullptr;
            return std::string(operation == KZ_VREQ_CONTROL ? "KZ_VREQ_CONTROL("
                                                            : "KZ_VREQ_CONTROL_INDEXED(") +
                   Hex(argument, 2) + (name != nullptr ? std::string(" ") + name : "") + ", " +
                   std::to_string(r.index) + ")";
        }
        case KZ_VREQ_FIRMWARE_STATUS:
            return "KZ_VREQ_FIRMWARE_STATUS";
        case KZ_VREQ_BUSY_STATUS:
            return "KZ_VREQ_BUSY_STATUS";
        case KZ_VREQ_MEMORY_DATA:
            return "KZ_VREQ_MEMORY_DATA(" + std::to_string(r.length) + " bytes)";
        // A read takes its byte count from the high byte of wValue and its address from wIndex,
        // whereas the write and the data operation report wLength.
        case KZ_VREQ_MEMORY_READ:
            return "KZ_VREQ_MEMORY_READ(" + Hex(r.index, 4) + ", " + std::to_string(argument) +
                   " bytes)";
        case KZ_VREQ_MEMORY_WRITE:
            return "KZ_VREQ_MEMORY_WRITE(" + Hex(r.index, 4) + ", " + std::to_string(r.length) +
                   " bytes)";
        default:
            return "vendor operation " + Hex(operation, 2);
    }
}

}  // namespace

std::string KzNameUsbRequest(const KzSimUsbRecord& r) {
    using Kind = KzSimUsbRecord::Kind;
    switch (r.kind) {
        case Kind::Control:
            // Bits 5 and 6 of bmRequestType are the request type: 0 is standard and 0x40 is
            // vendor. Vendor requests with any other bRequest, and class requests, fall back to
            // the generic description.
            if ((r.requestType & 0x60) == 0) {
                return Standard(r);
            }
            if ((r.requestType & 0x60) == 0x40 && r.request == KZ_VENDOR_REQUEST) {
                return Vendor(r);
            }
            return KzSimDescribeRecord(r);
        case Kind::SetConfiguration:
            return "SET_CONFIGURATION(" + std::to_string(r.value) + ")";
        case Kind::SetInterface:
            return "SET_INTERFACE(interface " + std::to_string(r.index) + ", alternate setting " +
                   std::to_string(r.value) + ")";
        // The endpoint is printed as its two-digit hex address.
        case Kind::ResetEndpoint:
            return "SYNC_RESET_PIPE_AND_CLEAR_STALL(" + Hex(r.endpoint, 2) + ")";
        case Kind::TransferOut:
        case Kind::TransferIn:
            return KzSimDescribeRecord(r);
    }
    // Reached only for a kind value outside the enumerators listed above.
    return KzSimDescribeRecord(r);
}

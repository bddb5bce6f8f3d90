// Plugging simulated USB devices into the machine; texts for the runner.
#include "sim/usb/sim_usb_plug.h"

#include <cstdio>

#include "shared/kz_device_ids.h"

KzSimUsbPlugged KzSimPlugIntoMachine(KzMachine& machine, KzSimUsbBus& bus,
                                     std::u16string_view service, std::uint16_t productId) {
    KzSimUsbPlugged plugged;
    // The bus is asked first. An unknown product id returns with every member null or empty, and
    // the machine is never touched.
    plugged.device = bus.Plug(productId);
    if (plugged.device == nullptr) {
        return plugged;
    }
    // The Plug and Play record is reported before AddDevice, so it exists even when the driver
    // refuses the device.
    KzBusDeviceReport report;
    report.service = std::u16string(service);
    report.vendorId = KZ_USB_VENDOR_ID;
    report.productId = productId;
    report.revision = KZ_SIM_DEVICE_REVISION;
    report.physicalDevice = plugged.device->PhysicalDevice();
    // Kept so that the unplug can forget the record later.
    plugged.instanceId = machine.ReportBusDevice(report);
    plugged.node = machine.AddDevice(service, plugged.device->PhysicalDevice());
    // The node exists only when the driver accepted the device, and only then is it linked to the
    // record.
    if (plugged.node != nullptr) {
        plugged.node->instanceId = plugged.instanceId;
    }
    return plugged;
}

NTSTATUS KzSimUnplugFromMachine(KzMachine& machine, KzSimUsbBus& bus, KzSimUsbPlugged plugged,
                                bool surprise) {
    // This is the unknown-product-id case from KzSimPlugIntoMachine.
    if (plugged.device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The device leaves the bus before the machine's removal starts.
    plugged.device->Unplug();
    NTSTATUS status = STATUS_SUCCESS;
    // Skipped when the driver never took the device, or when an earlier call already removed the
    // node.
    if (plugged.node != nullptr && !plugged.node->removed) {
        // Surprise removal is sent only to a started node that has not had one yet, so a retry
        // after a failed removal does not send it again.
        if (surprise && plugged.node->started && !plugged.node->surpriseRemoved) {
            machine.SurpriseRemoveDevice(plugged.node);
        }
        status = machine.RemoveDevice(plugged.node);
        // Returns with the record and the bus device kept, so the caller can pass the same
        // `plugged` again to finish.
        if (!plugged.node->removed) {
            return status;  // the removal could not be made: the device stays on the bus
        }
    }
    // The record is forgotten before the device leaves the bus.
    machine.ForgetBusDevice(plugged.instanceId);
    bus.Remove(plugged.device);
    return status;
}

std::string KzSimModelList() {
    std::string out;
    for (const KzSimUsbModel& model : KzSimUsbModels()) {
        char line[96];
        // %-20.*s pads the name to 20 columns. It takes the length explicitly because a
        // string_view need not end in a NUL.
        std::snprintf(line, sizeof line, "  %-20.*s product id 0x%04X, %s speed\n",
                      static_cast<int>(model.name.size()), model.name.data(), model.productId,
                      model.speed == KzUsbSpeed::High ? "high" : "full");
        out += line;
    }
    return out;
}

std::string KzSimDescribeRecord(const KzSimUsbRecord& record) {
    char line[160];
    using Kind = KzSimUsbRecord::Kind;
    switch (record.kind) {
        case Kind::Control: {
            // Bits 5-6 of bmRequestType give the type and bit 7 the direction. The reserved type
            // value 0x60 is shown as "standard". "in " carries a trailing space to match the width
            // of "out".
            const char* type = (record.requestType & 0x60) == 0x40   ? "vendor"
                               : (record.requestType & 0x60) == 0x20 ? "class"
                                                                     : "standard";
            std::snprintf(line, sizeof line, "%s %s 0x%02X value=0x%04X index=0x%04X length=%u",
                          type, (record.requestType & 0x80) != 0 ? "in " : "out", record.request,
                          record.value, record.index, record.length);
            break;
        }
        case Kind::SetConfiguration:
            std::snprintf(line, sizeof line, "set configuration %u", record.value);
            break;
        case Kind::SetInterface:
            std::snprintf(line, sizeof line, "set interface %u alternate setting %u", record.index,
                          record.value);
            break;
        case Kind::TransferOut:
            std::snprintf(line, sizeof line, "transfer out endpoint 0x%02X, %zu bytes",
                          record.endpoint, record.data.size());
            break;
        case Kind::TransferIn:
            std::snprintf(line, sizeof line, "transfer in endpoint 0x%02X, %zu bytes",
                          record.endpoint, record.data.size());
            break;
        case Kind::ResetEndpoint:
            std::snprintf(line, sizeof line, "reset endpoint 0x%02X", record.endpoint);
            break;
    }
    std::string text = line;
    // Only control requests show their data: the first 16 bytes in hex, then " ..." when there are
    // more. For example, 20 bytes print 16 pairs followed by " ...".
    if (record.kind == Kind::Control && !record.data.empty()) {
        text += " data";
        for (std::size_t i = 0; i < record.data.size() && i < 16; ++i) {
            // Four bytes hold " XX" and the terminating NUL.
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02X", record.data[i]);
            text += byte;
        }
        if (record.data.size() > 16) {
            text += " ...";
        }
    }
    return text;
}

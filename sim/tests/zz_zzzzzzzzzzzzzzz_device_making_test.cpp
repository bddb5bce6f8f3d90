// A simulated device made as the fuzz targets make one for every input answers as one made from
// scratch: its descriptors, kept once a process for each model, are its own model's whatever models
// came before it, and its memory reads as zeros until written, then as written.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "shared/kz_device_ids.h"
#include "sim/usb/sim_usb_descriptors.h"
#include "sim/usb/sim_usb_device.h"
#include "sim/usb/sim_usb_models.h"

namespace sim_device_making {

using Bytes = std::vector<std::uint8_t>;

Bytes Of(std::span<const UCHAR> bytes) {
    return {bytes.begin(), bytes.end()};
}

// Each model, and beside it the same model changed in one field its descriptors read: a test's
// model may share a product id with a listed one and differ in anything else.
std::vector<KzSimUsbModel> ModelsAndTheirNeighbours() {
    std::vector<KzSimUsbModel> models;
    for (const KzSimUsbModel& model : KzSimUsbModels()) {
        models.push_back(model);
        const auto with = [&](auto change) {
            KzSimUsbModel changed = model;
            change(changed);
            models.push_back(changed);
        };
        with([](KzSimUsbModel& m) { m.productId ^= 1; });
        with([](KzSimUsbModel& m) {
            m.speed = m.speed == KzUsbSpeed::High ? KzUsbSpeed::Full : KzUsbSpeed::High;
        });
        with([](KzSimUsbModel& m) { m.pipeLayout = (m.pipeLayout + 1) % 3; });
        with([](KzSimUsbModel& m) { m.controlEvents = !m.controlEvents; });
        with([](KzSimUsbModel& m) { m.orselPort = !m.orselPort; });
        with([](KzSimUsbModel& m) { m.midiPacketSize += 8; });
        with([](KzSimUsbModel& m) { m.streamAltSetting = 6; });
        with([](KzSimUsbModel& m) { m.altSetting2 = 7; });
    }
    return models;
}

TEST(SimDeviceMaking, EachDeviceAnswersItsOwnModelsDescriptors) {
    const std::vector<KzSimUsbModel> models = ModelsAndTheirNeighbours();
    // Twice round: the second time every set is the kept one.
    for (int round = 0; round < 2; ++round) {
        for (const KzSimUsbModel& model : models) {
            SCOPED_TRACE(testing::Message() << model.name << " round " << round);
            const KzSimUsbDescriptors built = KzSimBuildDescriptors(model);
            KzSimUsbDevice device(model);
            EXPECT_EQ(Of(device.DeviceDescriptor()), built.device);
            EXPECT_EQ(Of(device.ConfigurationDescriptor()), built.configuration);
            // And as the host reads them, through GET_DESCRIPTOR.
            Bytes read(built.configuration.size() + 4, 0xEE);
            USB_SETUP_PACKET setup{USB_REQUEST_DEVICE_TO_HOST, USB_REQUEST_GET_DESCRIPTOR,
                                   USB_CONFIGURATION_DESCRIPTOR_TYPE << 8, 0,
                                   static_cast<USHORT>(read.size())};
            const KzUsbOutcome outcome = device.Control(setup, read.data());
            ASSERT_EQ(outcome.length, built.configuration.size());
            read.resize(outcome.length);
            EXPECT_EQ(read, built.configuration);
        }
    }
    // The neighbours' descriptors differ from their model's (else the table above proves nothing).
    for (std::size_t i = 0; i < models.size(); i += 9) {
        const KzSimUsbDescriptors model = KzSimBuildDescriptors(models[i]);
        for (std::size_t n = 1; n < 9; ++n) {
            const KzSimUsbDescriptors neighbour = KzSimBuildDescriptors(models[i + n]);
            const bool same =
                neighbour.device == model.device && neighbour.configuration == model.configuration;
            // A layout without the field's pipes leaves its descriptors as they were.
            const bool unread = (n == 4 && models[i].pipeLayout != 0) ||
                                (n == 5 && models[i].pipeLayout != 1) ||
                                (n == 6 && (models[i].pipeLayout != 1 || models[i].orselPort)) ||
                                (n == 7 && models[i].streamAltSetting >= 6) ||
                                (n == 8 && models[i].altSetting2 >= 7);
            if (!unread) {
                EXPECT_FALSE(same) << models[i].name << " changed in field " << n;
            }
        }
    }
}

// The vendor requests of a timed memory read: the read's address and length, then its data.
Bytes ReadThroughRequests(KzSimUsbDevice& device, USHORT address, UCHAR length) {
    USB_SETUP_PACKET start{USB_REQUEST_TYPE_VENDOR, 0x67, static_cast<USHORT>(0x21 | length << 8),
                           address, 0};
    EXPECT_EQ(device.Control(start, nullptr).kind, KzUsbOutcome::Done);
    Bytes data(length, 0xEE);
    USB_SETUP_PACKET fetch{USB_REQUEST_DEVICE_TO_HOST | USB_REQUEST_TYPE_VENDOR, 0x67, 0x13, 0,
                           length};
    const KzUsbOutcome outcome = device.Control(fetch, data.data());
    EXPECT_EQ(outcome.length, length);
    return data;
}

TEST(SimDeviceMaking, MemoryReadsZerosUntilWrittenThenWhatWasWritten) {
    const KzSimUsbModel* model = KzSimFindModel(KZ_PID_VELLOQ_TAWNY);
    ASSERT_NE(model, nullptr);
    KzSimUsbDevice device(*model);
    EXPECT_EQ(device.ReadMemory(0x1000, 4), Bytes(4, 0));
    EXPECT_EQ(device.ReadMemory(0xFFFE, 8), Bytes(2, 0));  // cut at the end
    EXPECT_EQ(ReadThroughRequests(device, 0xFFFC, 8), Bytes(8, 0));

    // A write through the vendor requests, at the memory's end.
    Bytes written{1, 2, 3, 4};
    USB_SETUP_PACKET write{USB_REQUEST_TYPE_VENDOR, 0x67, 0x22, 0xFFFC, 4};
    ASSERT_EQ(device.Control(write, written.data()).kind, KzUsbOutcome::Done);
    device.WriteMemory(0x0000, Bytes{9, 8});
    device.WriteMemory(0x1000, Bytes{});  // nothing

    EXPECT_EQ(device.ReadMemory(0xFFFA, 8), Bytes({0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(device.ReadMemory(0x1000, 4), Bytes(4, 0));  // the rest still zeros
    // A read past the end wraps to the start.
    EXPECT_EQ(ReadThroughRequests(device, 0xFFFE, 6), Bytes({3, 4, 9, 8, 0, 0}));
}

}  // namespace sim_device_making

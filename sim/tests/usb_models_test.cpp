// Every model row has a simulated device that enumerates with its product id
// and exactly the endpoints its pipe layout gives, at its bus speed, with the
// alternate settings the driver selects.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <vector>

#include "platform/usb/usbd_lib.h"
#include "shared/kz_device_ids.h"
#include "support/usb_rig.h"

namespace {

// `layout` picks the pipe set in PipesOf. `events` adds an interrupt pipe on layout 0 only, and
// `orsel` a second MIDI pair on layout 1 only. `midiPacket` sizes the MIDI bulk pipes. `high`
// selects the expected bus speed. `streamSetting` is both the rig's setting and the one expected
// after Configure, and `secondSetting` is also tried.
struct Row {
    std::uint16_t productId;
    std::uint32_t layout;
    bool events;
    bool orsel;
    std::uint16_t midiPacket;
    bool high;
    UCHAR streamSetting;
    UCHAR secondSetting;
};

// Test parameters print as the model's name.
void PrintTo(const Row& row, std::ostream* out) {
    *out << KzProductName(row.productId);
}

// From the model rows: pipe layout, controller events, second MIDI pair, MIDI
// packet size, bus speed and the two alternate-setting numbers.
constexpr Row kRows[] = {
    {KZ_PID_BRENLOW, 0, false, false, 32, false, 0, 2},
    {KZ_PID_CATRIXQE, 1, false, false, 32, false, 5, 5},
    {KZ_PID_CATRIXQE_PRO, 1, false, false, 32, false, 5, 5},
    {KZ_PID_CATRIXQE_LIVE, 1, false, true, 16, false, 1, 1},
    {KZ_PID_BASS_CATRIXQE, 1, false, false, 32, false, 5, 5},
    {KZ_PID_BASS_CATRIXQE_PRO, 1, false, false, 32, false, 5, 5},
    {KZ_PID_BASS_CATRIXQE_LIVE, 1, false, true, 16, false, 1, 1},
    {KZ_PID_CATRIX_Z5, 2, false, false, 0, true, 1, 1},
    {KZ_PID_CATRIX_Z5_LIVE, 2, false, true, 0, true, 1, 1},
    {KZ_PID_CATRIX_Z5_PRO, 2, false, true, 0, true, 1, 1},
    {KZ_PID_CATRIX_JALO5, 2, false, true, 0, true, 1, 1},
    {KZ_PID_VELLOQ_ROAN, 0, false, false, 32, false, 0, 2},
    {KZ_PID_VELLOQ_SORREL, 0, true, false, 32, false, 0, 2},
    {KZ_PID_VELLOQ_OCHRE, 0, true, false, 32, false, 0, 2},
    {KZ_PID_VELLOQ_ASHEN, 0, false, false, 32, false, 0, 2},
    {KZ_PID_VELLOQ_BIRCHEN, 0, false, false, 32, false, 0, 2},
    {KZ_PID_VELLOQ_WREN, 0, false, false, 32, false, 0, 2},
    {KZ_PID_VELLOQ_VERMIL, 0, true, false, 32, false, 0, 2},
    {KZ_PID_VELLOQ_TAWNY, 2, true, false, 0, true, 4, 4},
    {KZ_PID_ROAN, 0, false, false, 32, false, 0, 2},
    {KZ_PID_SORREL, 0, true, false, 32, false, 0, 2},
    {KZ_PID_OCHRE, 0, true, false, 32, false, 0, 2},
    {KZ_PID_WREN, 0, false, false, 32, false, 0, 2},
    {KZ_PID_TAWNY, 2, true, false, 0, true, 1, 4},
    {KZ_PID_W51_1, 1, false, false, 8, false, 5, 5},
    {KZ_PID_W51_2, 1, false, false, 8, false, 5, 5},
    {KZ_PID_QUARROW, 0, false, false, 32, false, 0, 2},
};

// One pipe the test opens and expects: its endpoint address, the maximum transfer passed to
// Initialize, and its type.
struct ExpectedPipe {
    UCHAR address;
    ULONG maxTransfer;
    USBD_PIPE_TYPE type;
};

// The pipes of a row by layout (address, maximum transfer size).
std::vector<ExpectedPipe> PipesOf(const Row& row) {
    std::vector<ExpectedPipe> pipes;
    const auto iso = UsbdPipeTypeIsochronous;
    // The two isochronous pipes always come first in the list, since the setting loop checks
    // pipes[0] and pipes[1] stay open.
    if (row.layout == 2) {
        pipes = {{0x02, 6048, iso},
                 {0x86, 6048, iso},
                 {0x01, 64, UsbdPipeTypeBulk},
                 {0x81, 64, UsbdPipeTypeBulk}};
    } else {
        pipes = {{0x01, 6048, iso}, {0x82, 6048, iso}};
    }
    // Only layout 0 gets the interrupt pipe. Layout-2 rows with `events` set, such as
    // VELLOQ_TAWNY, expect none.
    if (row.layout == 0 && row.events) {
        pipes.push_back({0x87, 8, UsbdPipeTypeInterrupt});
    }
    // For example, CATRIXQE_LIVE (layout 1, `orsel`, 16-byte MIDI) expects six pipes: 0x01, 0x82,
    // 0x03 and 0x84 at 16, then 0x05 and 0x86 at 16.
    if (row.layout == 1) {
        pipes.push_back({0x03, row.midiPacket, UsbdPipeTypeBulk});
        pipes.push_back({0x84, row.midiPacket, UsbdPipeTypeBulk});
        if (row.orsel) {
            pipes.push_back({0x05, 16, UsbdPipeTypeBulk});
            pipes.push_back({0x86, 16, UsbdPipeTypeBulk});
        }
    }
    return pipes;
}

// The hand-written table, the model list and the product list must all be the same size, and every
// product must be found by name with its own id.
TEST(UsbModels, TheTableCoversEveryProduct) {
    ASSERT_EQ(std::size(kRows), kKzProducts.size());
    ASSERT_EQ(KzSimUsbModels().size(), kKzProducts.size());
    for (const auto& product : kKzProducts) {
        const KzSimUsbModel* model = KzSimFindModelByName(product.name);
        ASSERT_NE(model, nullptr) << product.name;
        EXPECT_EQ(model->productId, product.productId);
    }
    // A lower-case, underscored name finds the same model object as the id. An id no model has
    // gives null.
    EXPECT_EQ(KzSimFindModelByName("velloq_tawny"), KzSimFindModel(KZ_PID_VELLOQ_TAWNY));
    EXPECT_EQ(KzSimFindModel(0x1234), nullptr);
}

class UsbModelRow : public ::testing::TestWithParam<Row> {};

TEST_P(UsbModelRow, EnumeratesWithItsIdEndpointsAndSettings) {
    const Row row = GetParam();
    // The rig is built with the row's stream setting, which the check after Configure expects.
    UsbRig rig(row.productId, row.streamSetting);
    const auto expected = PipesOf(row);
    {
        std::vector<std::unique_ptr<UsbPipe>> pipes;
        // Pipes are initialized before Configure in the order of `expected`, so pipes[i] matches
        // expected[i] below.
        for (const auto& e : expected) {
            pipes.push_back(std::make_unique<UsbPipe>());
            ASSERT_EQ(pipes.back()->Initialize(rig.lower.get(), e.address, e.maxTransfer),
                      STATUS_SUCCESS);
        }
        USB_DEVICE_DESCRIPTOR descriptor{};
        ASSERT_EQ(rig.lower->GetDeviceDescriptor(&descriptor), STATUS_SUCCESS);
        EXPECT_EQ(descriptor.idVendor, KZ_USB_VENDOR_ID);
        EXPECT_EQ(descriptor.idProduct, row.productId);
        EXPECT_EQ(rig.device->Speed(), row.high ? KzUsbSpeed::High : KzUsbSpeed::Full);

        ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
        EXPECT_EQ(rig.device->AlternateSetting(KZ_SIM_STREAM_INTERFACE), row.streamSetting);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(pipes[i]->IsOpen()) << std::hex << int(expected[i].address);
            EXPECT_EQ(pipes[i]->PipeType(), expected[i].type);
            // Packet size is checked only for layout-1 bulk pipes, where `maxTransfer` was set
            // from the row's MIDI packet. Elsewhere it is a transfer size, not a packet size.
            if (expected[i].type == UsbdPipeTypeBulk && row.layout == 1) {
                EXPECT_EQ(pipes[i]->MaximumPacketSize(), expected[i].maxTransfer);
            }
        }
        // No endpoint beyond the layout's.
        std::set<UCHAR> found;
        auto* config = rig.lower->ConfigurationDescriptor();
        // Walks every endpoint descriptor in the configuration. Each search starts just past the
        // previous descriptor (`at` plus its bLength) and ends when the parser returns null.
        for (auto* at = USBD_ParseDescriptors(config, config->wTotalLength, config,
                                              USB_ENDPOINT_DESCRIPTOR_TYPE);
             at != nullptr; at = USBD_ParseDescriptors(config, config->wTotalLength,
                                                       reinterpret_cast<UCHAR*>(at) + at->bLength,
                                                       USB_ENDPOINT_DESCRIPTOR_TYPE)) {
            found.insert(reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(at)->bEndpointAddress);
        }
        std::set<UCHAR> wanted;
        for (const auto& e : expected) {
            wanted.insert(e.address);
        }
        // Set equality catches both an extra endpoint and a missing one. Addresses are compared
        // without regard to order.
        EXPECT_EQ(found, wanted);

        // Every setting the streaming engine may select (1 to 4 by format,
        // and the row's own two) exists and keeps both isochronous pipes open.
        for (UCHAR setting :
             {UCHAR{1}, UCHAR{2}, UCHAR{3}, UCHAR{4}, row.streamSetting, row.secondSetting}) {
            EXPECT_EQ(rig.stream->SelectAlternate(setting), STATUS_SUCCESS) << int(setting);
            EXPECT_EQ(rig.device->AlternateSetting(KZ_SIM_STREAM_INTERFACE), setting);
            EXPECT_TRUE(pipes[0]->IsOpen());
            EXPECT_TRUE(pipes[1]->IsOpen());
        }
        // A setting no model offers is rejected with an invalid-parameter status.
        EXPECT_EQ(rig.stream->SelectAlternate(40), STATUS_INVALID_PARAMETER);
        rig.ExpectPoolClean();
    }
}

// Test names come from the product name with spaces turned into underscores, since parameter names
// may not contain spaces.
INSTANTIATE_TEST_SUITE_P(EveryModel, UsbModelRow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name(KzProductName(info.param.productId));
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST(UsbModels, StreamFormatsBySetting) {
    struct Case {
        std::uint16_t productId;
        UCHAR setting;
        std::uint32_t rate;
        std::uint32_t bits;
        std::uint32_t inChannels;
    };
    // For BRENLOW, odd settings give 48000 and even ones 44100, while 1 and 2 are 16-bit and 3 and
    // 4 are 24-bit. QUARROW still has a format for setting 0.
    const Case cases[] = {
        {KZ_PID_BRENLOW, 1, 48000, 16, 2},   {KZ_PID_BRENLOW, 2, 44100, 16, 2},
        {KZ_PID_BRENLOW, 3, 48000, 24, 2},   {KZ_PID_BRENLOW, 4, 44100, 24, 2},
        {KZ_PID_CATRIXQE, 5, 39062, 24, 2},  {KZ_PID_QUARROW, 0, 39062, 24, 2},
        {KZ_PID_CATRIX_Z5, 1, 48000, 24, 8}, {KZ_PID_CATRIX_JALO5, 1, 48000, 24, 2},
        {KZ_PID_W51_1, 5, 48000, 24, 2},     {KZ_PID_VELLOQ_TAWNY, 4, 44100, 32, 8},
    };
    // One bus for all cases. Each case plugs its own device, so BRENLOW is plugged four times.
    KzSimUsbBus bus;
    for (const Case& c : cases) {
        KzSimUsbDevice* device = bus.Plug(c.productId);
        // The format is read straight from the setting number without configuring the device or
        // selecting the setting.
        const KzSimStreamFormat format = device->FormatOfSetting(c.setting);
        EXPECT_EQ(format.rate, c.rate) << KzProductName(c.productId);
        EXPECT_EQ(format.bits, c.bits) << KzProductName(c.productId);
        EXPECT_EQ(format.inChannels, c.inChannels) << KzProductName(c.productId);
    }
}

}  // namespace

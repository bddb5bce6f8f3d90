// The CatrixQe units' memory service and serial text through the whole stack,
// from 32- and 64-bit programs: device memory written and read back through
// the tunnel and the driver's vendor requests to the simulated unit, the
// firmware's status and version (also a version kept in device memory), the
// serial text read without acquiring the service, and the audio service's
// open count when it is released without an acquisition.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devmgr/services/kz_qe_torvel_service.h"
#include "devmgr/tests/support/channel_services.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_user_results.h"
#include "sim/usb/sim_usb_device.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class QeMemoryService : public ::testing::TestWithParam<unsigned> {};

TEST_P(QeMemoryService, MemoryRoundTripsAndTheSerialText) {
    ChannelWorld world(GetParam(), KZ_PID_CATRIXQE_LIVE, KZ_CLIENTID_TALIQ);
    ASSERT_NE(world.unit, nullptr);
    auto* memory = world.Take<KzQeTorvelSvcImpl>(KZ_SERVICE_TORVEL);
    ASSERT_NE(memory, nullptr);

    // The serial number's four bytes, written through the service, land in the unit's memory.
    const Bytes serial = {0x78, 0x56, 0x34, 0x12};
    std::uint32_t length = 4;
    EXPECT_EQ(memory->WriteMemory(KZ_SERIAL_NUMBER_ADDRESS, serial.data(), &length), 0u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(world.device->ReadMemory(KZ_SERIAL_NUMBER_ADDRESS, 4), serial);
    Bytes read(8, 0xEE);
    length = 4;
    EXPECT_EQ(memory->ReadMemory(KZ_SERIAL_NUMBER_ADDRESS, read.data(), &length), 0u);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + 4), serial);
    EXPECT_EQ(read[4], 0xEE);  // nothing past the bytes asked for

    // The serial text is read without acquiring service 0 again.
    auto* control = dynamic_cast<KzQeControl*>(world.unit->CurrentControl());
    ASSERT_NE(control, nullptr);
    char text[12];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(control->GetESNString(text), 0u);
    EXPECT_STREQ(text, "12345678");
    EXPECT_EQ(text[9], 'x');
    EXPECT_EQ(control->UseCount(KZ_SERVICE_TORVEL), 1);

    std::uint32_t nine = 9;
    EXPECT_EQ(memory->ReadMemory(0, read.data(), &nine), KZ_E_INVALIDARG);
    EXPECT_EQ(memory->ReadMemory(0, nullptr, &length), KZ_E_INVALIDARG);
    EXPECT_EQ(memory->GetFirmwareVersion(nullptr), KZ_E_INVALIDARG);
    EXPECT_EQ(memory->GetFirmwareStatus(nullptr), KZ_E_INVALIDARG);
}

TEST_P(QeMemoryService, FirmwareStatusAndVersion) {
    ChannelWorld world(GetParam(), KZ_PID_CATRIXQE);
    ASSERT_NE(world.unit, nullptr);
    auto* memory = world.Take<KzQeTorvelSvcImpl>(KZ_SERVICE_TORVEL);
    ASSERT_NE(memory, nullptr);
    struct Case {
        std::uint16_t statusVersion;  // what the status reply carries in its bytes 0 and 1
        std::uint16_t expected;
    };
    // 0x1D, 0x10 (the word 0x101D) sends the read to device memory at 0x8100; the bytes the
    // other way round are a version like any other.
    const Case cases[] = {{0x0104, 0x0104}, {0x101D, 0x2307}, {0x1D10, 0x1D10}};
    const Bytes inMemory = {0x07, 0x23};
    world.device->WriteMemory(KZ_QE_FIRMWARE_VERSION_ADDRESS, inMemory);
    for (const Case& c : cases) {
        world.device->SetFirmwareStatus(c.statusVersion, 0x05);
        std::uint16_t version = 0;
        EXPECT_EQ(memory->GetFirmwareVersion(&version), 0u) << c.statusVersion;
        EXPECT_EQ(version, c.expected) << c.statusVersion;
        std::uint8_t status = 0;
        EXPECT_EQ(memory->GetFirmwareStatus(&status), 0u);
        EXPECT_EQ(status, 0x05);
    }
}

// Releasing the audio service that nobody acquired changes no count: a later acquisition still
// opens the command client, and its release closes it.
TEST_P(QeMemoryService, ReleasingTheAudioServiceWithoutAnAcquireChangesNoCount) {
    ChannelWorld world(GetParam(), KZ_PID_CATRIXQE_PRO);
    ASSERT_NE(world.unit, nullptr);
    auto* control = dynamic_cast<KzQeControl*>(world.unit->CurrentControl());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->ReleaseService(KZ_SERVICE_BW_AUDIO), 0u);
    EXPECT_EQ(control->OpenCount(), 0);
    EXPECT_EQ(control->UseCount(KZ_SERVICE_BW_AUDIO), 0);
    ASSERT_NE(world.Take<KzBwAudioService>(KZ_SERVICE_BW_AUDIO), nullptr);
    EXPECT_EQ(control->OpenCount(), 1);
    world.Give(KZ_SERVICE_BW_AUDIO);
    EXPECT_EQ(control->OpenCount(), 0);
    EXPECT_EQ(control->ReleaseService(KZ_SERVICE_BW_AUDIO), 0u);
    EXPECT_EQ(control->OpenCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, QeMemoryService, ::testing::Values(32u, 64u),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

}  // namespace

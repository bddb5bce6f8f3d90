// The lower-driver client against the audio driver on a simulated device, in
// a 32-bit and a 64-bit program: the filter found by the device description
// without regard to case (a second description tried only when the first
// matches no device), the requests in the program's layout, and what it
// refuses without asking the driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asio/interface/kz_iasio.h"
#include "asio/lower/kz_ks_asio.h"
#include "asio/tests/support/asio_machine.h"
#include "shared/kz_asio_protocol.h"
#include "shared/kz_device_ids.h"

namespace {

class LowerClientTest : public ::testing::TestWithParam<unsigned> {
  protected:
    LowerClientTest() : machine_(GetParam()) {}
    AsioMachine machine_;
};

TEST_P(LowerClientTest, FindsTheFilterByDescriptionWithoutRegardToCase) {
    KzKSASIO absent;
    EXPECT_FALSE(absent.Init("Kezmar Tawny"));
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;
    EXPECT_FALSE(absent.GetFormat(&rate, &bits)) << "no device, no request";

    machine_.Plug(KZ_PID_TAWNY);
    KzKSASIO client;
    ASSERT_TRUE(client.Init("KEZMAR tawny"));
    const std::string path = client.FilterPath();
    EXPECT_EQ(path.substr(path.size() - 6), "global");
    // The client that found nothing looks again before its next request.
    EXPECT_TRUE(absent.GetFormat(&rate, &bits));

    const char* names[] = {"Kezmar Ochre", "Kezmar Tawny"};
    KzKSASIO second;
    EXPECT_TRUE(second.SetDeviceNames(names, 2));
    EXPECT_STREQ(second.FilterPath(), client.FilterPath());
}

TEST_P(LowerClientTest, RequestsTravelInTheProgramsLayout) {
    machine_.Plug(KZ_PID_TAWNY);
    KzKSASIO client;
    ASSERT_TRUE(client.Init("Kezmar Tawny"));
    std::uint32_t probe = 0;
    EXPECT_TRUE(client.Open(&probe));
    EXPECT_EQ(probe, KZASIO_OPEN_MARKER);
    EXPECT_TRUE(client.SetSampleRate(48000));
    EXPECT_TRUE(client.SetWordSize(32));
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;
    ASSERT_TRUE(client.GetFormat(&rate, &bits));
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(bits, 32u);
    EXPECT_FALSE(client.GetFormat(nullptr, &bits));

    std::uint32_t value = 0x1234;
    EXPECT_TRUE(client.Parameter(31, &value, true));
    value = 0;
    EXPECT_TRUE(client.Parameter(31, &value, false));
    EXPECT_EQ(value, 0x1234u);
    EXPECT_FALSE(client.Parameter(32, &value, false));
    EXPECT_FALSE(client.Parameter(0, nullptr, false));

    EXPECT_FALSE(client.SetNotifyEvent(nullptr));
    EXPECT_FALSE(client.SetRemovalEvent(nullptr));
    EXPECT_FALSE(client.SetClientName(nullptr));
    // A name longer than the driver keeps is cut to 63 characters.
    const std::string longName(100, 'n');
    EXPECT_TRUE(client.SetClientName(longName.c_str()));
    char name[KZ_KSASIO_CLIENT_NAME_ROOM];
    client.GetClientName(name);  // fails while not delivering; the text comes all the same
    EXPECT_EQ(std::string(name), longName.substr(0, 63));

    // Buffers for every channel of the model, zeroed, with the shared words behind them.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    KzAsioStreamInfo stream(12, 8);
    stream.event = event;
    stream.bufferFrames = 256;
    ASSERT_TRUE(client.CreateBuffers(stream));
    EXPECT_EQ(stream.result, ASE_SUCCESS);
    EXPECT_EQ(stream.halfBytes, 256u * 4);
    EXPECT_EQ(stream.bytesPerSample, 4u);
    EXPECT_EQ(stream.framesPerHalf, 256u);
    EXPECT_EQ(stream.currentHalf, stream.channels[0] + 2 * stream.halfBytes);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(stream.overrunCounter),
              stream.channels[2] + 2 * stream.halfBytes);
    if (GetParam() == 32) {
        EXPECT_LT(reinterpret_cast<std::uintptr_t>(stream.channels[19]), 1ull << 32);
    }
    std::uint32_t probe2 = 0;
    EXPECT_FALSE(client.Open(&probe2)) << "the buffers are held";
    KzAsioStreamInfo again(12, 8);
    again.event = event;
    again.bufferFrames = 256;
    EXPECT_FALSE(client.CreateBuffers(again));
    EXPECT_EQ(again.result, ASE_InvalidMode);
    EXPECT_TRUE(client.DisposeBuffers());
    CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(WordSizes, LowerClientTest, ::testing::Values(32u, 64u),
                         [](const auto& info) { return "Bits" + std::to_string(info.param); });

}  // namespace

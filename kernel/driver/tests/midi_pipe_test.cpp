// MIDI pipe reads and writes of the USB device object: the write limit of
// each model's packet size, a device that does not answer, reads of what the
// device sent, the out-of-band write, and aborts from above PASSIVE_LEVEL.
#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/driver/tests/support/model_param_name.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/machine_thread.h"
#include "shared/kz_device_ids.h"

namespace {

// Counts up from 0x80 and wraps in a byte, so each byte's position is visible in the output;
// PipeBytes(3) is 80 81 82.
std::vector<std::uint8_t> PipeBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0x80});
    return bytes;
}

struct WriteLimit {
    std::uint16_t productId;
    ULONG packetSize;
};

void PrintTo(const WriteLimit& limit, std::ostream* os) {
    *os << KzProductName(limit.productId) << ", " << limit.packetSize << "-byte packets";
}

class MidiWriteLimit : public UsbDeviceTest, public ::testing::WithParamInterface<WriteLimit> {};

// One byte over the packet size is refused before anything reaches endpoint 0x03. Exactly the
// packet size goes out whole; data.end() - 1 marks those packetSize bytes. A zero-length write
// succeeds, and a null buffer with a non-zero length is refused.
TEST_P(MidiWriteLimit, AWriteUpToThePacketSizeGoesOutAndOneByteMoreIsRefused) {
    const WriteLimit limit = GetParam();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(limit.productId));
    KzUsbDevice* device = Device();
    const std::vector<std::uint8_t> data = PipeBytes(limit.packetSize + 1);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, device->WriteMidiPipe(data.data(), limit.packetSize + 1));
    EXPECT_TRUE(Sim()->TakeOut(0x03).empty());
    EXPECT_EQ(STATUS_SUCCESS, device->WriteMidiPipe(data.data(), limit.packetSize));
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.end() - 1), Sim()->TakeOut(0x03));
    EXPECT_EQ(STATUS_SUCCESS, device->WriteMidiPipe(data.data(), 0));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, device->WriteMidiPipe(nullptr, 1));
    FinishClean();
}

INSTANTIATE_TEST_SUITE_P(Models, MidiWriteLimit,
                         ::testing::Values(WriteLimit{KZ_PID_CATRIXQE, 32},
                                           WriteLimit{KZ_PID_W51_1, 8},
                                           WriteLimit{KZ_PID_CATRIXQE_LIVE, 16}),
                         [](const ::testing::TestParamInfo<WriteLimit>& info) {
                             return KzModelParamName(info.param.productId);
                         });

// A model without MIDI pipes refuses both directions. The read also sets the returned length to 0,
// and the out-of-band write fails with a different status.
TEST_F(UsbDeviceTest, AModelWithoutMidiPipesRefusesMidiTransfers) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_QUARROW));
    const std::uint8_t note[3] = {0x90, 0x40, 0x7F};
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Device()->WriteMidiPipe(note, 3));
    std::uint8_t buffer[8];
    ULONG length = sizeof(buffer);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Device()->ReadMidiPipe(buffer, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, Device()->WriteOutThrottled(note, 3));
    FinishClean();
}

// The write must wait at least 10,000,000 clock units before STATUS_TIMEOUT. Nothing from it is
// delivered once the device answers again.
TEST_F(UsbDeviceTest, AMidiWriteTheDeviceNeverTakesTimesOutAfterOneSecond) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE));
    Sim()->SetNeverAnswers(true);
    const std::uint8_t note[3] = {0x90, 0x40, 0x7F};
    const LONGLONG before = KzClockNow();
    EXPECT_EQ(STATUS_TIMEOUT, Device()->WriteMidiPipe(note, 3));
    EXPECT_GE(KzClockNow() - before, 1000 * 10000);
    Sim()->SetNeverAnswers(false);
    EXPECT_TRUE(Sim()->TakeOut(0x03).empty());
    FinishClean();
}

// The read returns the 3 bytes pushed on endpoint 0x84 and sets length to 3, although 32 were
// offered. A length over one transfer of this model is refused with length set to 0.
TEST_F(UsbDeviceTest, AMidiReadReturnsWhatTheDeviceSent) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE));
    const std::vector<std::uint8_t> sent{0x90, 0x40, 0x7F};
    Sim()->PushIn(0x84, sent);
    std::vector<std::uint8_t> buffer(32);
    ULONG length = 32;
    ASSERT_EQ(STATUS_SUCCESS, Device()->ReadMidiPipe(buffer.data(), &length));
    ASSERT_EQ(3u, length);
    EXPECT_EQ(sent, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 3));
    length = 33;  // more than one transfer of this model
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Device()->ReadMidiPipe(buffer.data(), &length));
    EXPECT_EQ(0u, length);
    FinishClean();
}

// The reader blocks in ReadMidiPipe until one transfer is pending on 0x84. Only then is the abort
// queued from DISPATCH_LEVEL, where it returns STATUS_PENDING. The read then ends with a failure
// and a zero length.
TEST_F(UsbDeviceTest, AnAbortFromDispatchLevelRunsInAWorkItem) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE));
    KzUsbDevice* device = Device();
    NTSTATUS readStatus = STATUS_PENDING;
    ULONG length = 16;
    KzMachineThread reader([&] {
        std::uint8_t buffer[16];
        readStatus = device->ReadMidiPipe(buffer, &length);
    });
    ASSERT_TRUE(WaitUntil(
        [&] { return Bus().Host().PendingTransfers(Sim()->PhysicalDevice(), 0x84) == 1; }));
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    const NTSTATUS queued = device->QueueAbortPipe();
    KeLowerIrql(irql);
    EXPECT_EQ(STATUS_PENDING, queued);
    reader.Join();
    EXPECT_FALSE(NT_SUCCESS(readStatus));
    EXPECT_EQ(0u, length);
    // At PASSIVE_LEVEL the abort is synchronous.
    EXPECT_EQ(STATUS_SUCCESS, device->QueueAbortPipe());
    EXPECT_EQ(STATUS_SUCCESS, device->QueueAbortMidiOutPipe());
    EXPECT_EQ(STATUS_SUCCESS, device->AbortControlEventPipe());  // no event pipe: nothing to do
    FinishClean();
}

// This model sends out-of-band writes on endpoint 0x05 with a 16-byte limit, so 17 bytes are
// refused and 16 go out as they are.
TEST_F(UsbDeviceTest, TheOutOfBandWriteUsesTheSecondMidiPipeOrTheModelControl) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE_LIVE));
    const std::vector<std::uint8_t> data = PipeBytes(17);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Device()->WriteOutThrottled(data.data(), 17));
    EXPECT_EQ(STATUS_SUCCESS, Device()->WriteOutThrottled(data.data(), 16));
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + 16), Sim()->TakeOut(0x05));
    // Unloads the first model cleanly so the second model starts on its own.
    UnloadClean();

    // A model with the MIDI-in reader and the second port hands the bytes to
    // its model control instead, which sends them as a raw device message,
    // one byte a word.
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIX_Z5_LIVE));
    // The 17 bytes refused above are accepted here, since they go to the model control rather than
    // a pipe. All 17 appear in the raw device message.
    EXPECT_EQ(STATUS_SUCCESS, Device()->WriteOutThrottled(data.data(), 17));
    EXPECT_EQ(data, Sim()->DeviceMessageState().rawBytes);
    FinishClean();
}

}  // namespace

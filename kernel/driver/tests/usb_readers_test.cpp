// The USB readers on simulated devices: the continuously re-submitted
// transfer, the ring readers' shared machinery (record alignment, a full
// ring, a stalled endpoint reset and read on, a stall that persists, a
// stopped reader), and the device writer's URB train.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <vector>
#include "platform/kernel/machine_thread.h"

#include "kernel/driver/adapter/kz_adapter.h"
#include "kernel/driver/controls/kz_control_event_reader.h"
#include "kernel/driver/model/kz_framed_model_control.h"
#include "kernel/driver/readers/kz_device_writer.h"
#include "kernel/driver/readers/kz_usb_ring_reader.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "platform/kernel/irql.h"
#include "platform/streamclass/ks_client.h"
#include "platform/usb/usb_pipe.h"
#include "shared/kz_device_ids.h"
#include "sim/usb/sim_usb_midi.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Records every pass a reader hands on; can hold the reader's thread inside
// a pass until released.
class RecordingTarget final : public KzReaderTarget {
  public:
    void OnReaderBytes(const UCHAR* bytes, ULONG length) override {
        if (length != 0) {
            std::lock_guard guard(lock_);
            passes_.emplace_back(bytes, bytes + length);
            bytes_ += length;
        }
        if (holding_) {
            gate_.Wait();
        }
    }
    void Hold() { holding_ = true; }
    void Release() {
        holding_ = false;
        gate_.Set();
    }
    std::vector<Bytes> Passes() {
        std::lock_guard guard(lock_);
        return passes_;
    }
    Bytes All() {
        Bytes all;
        for (const Bytes& pass : Passes()) {
            all.insert(all.end(), pass.begin(), pass.end());
        }
        return all;
    }
    std::size_t Count() {
        std::lock_guard guard(lock_);
        return bytes_;
    }

  private:
    std::mutex lock_;
    std::vector<Bytes> passes_;
    std::size_t bytes_ = 0;
    std::atomic<bool> holding_{false};
    KernelEvent gate_{NotificationEvent, FALSE};
};

// A ring reader of a chosen shape on one pipe of the device.
class PipeReader final : public KzUsbRingReader {
  public:
    PipeReader(const KzRingReaderShape& shape, UsbPipe* (KzUsbDevice::*pipe)())
        : KzUsbRingReader(shape), pipe_(pipe) {}
    ~PipeReader() override { Stop(); }

  protected:
    UsbPipe* PipeOf(KzUsbDevice* device) const override { return (device->*pipe_)(); }

  private:
    UsbPipe* (KzUsbDevice::*pipe_)();
};

Bytes Counting(std::size_t count, std::uint8_t first) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

class UsbReaderTest : public UsbDeviceTest {
  protected:
    // Starts `reader` on the device with the recording target and its transfer.
    void StartReader(PipeReader& reader) {
        ASSERT_TRUE(reader.Start(Device(), &target_));
        ASSERT_TRUE(reader.StartTransfer());
        ASSERT_TRUE(reader.TransferRunning());
    }
    // The driver's own controller-event reader reads the event pipe of the models with
    // controls: its transfer ends, so that the test's reader is the pipe's only reader.
    void QuietTheDriversEventReader() {
        KzAdapter* adapter = KzDriver::Instance()->Adapter();
        if (adapter != nullptr && adapter->EventReader() != nullptr) {
            adapter->EventReader()->StopAll();
        }
    }
    // Starts `reader` (on the event pipe of a started Velloq Sorrel), stalls the endpoint and
    // waits until the reader has reset its pipe.
    void StartAndStall(PipeReader& reader) {
        QuietTheDriversEventReader();
        ASSERT_NO_FATAL_FAILURE(StartReader(reader));
        Sim()->SetStall(KZ_SIM_EP_EVENTS, true);
        ASSERT_TRUE(WaitUntil([&] { return reader.Transfer()->StallResets() == 1; }));
    }
    RecordingTarget target_;
};

TEST_F(UsbReaderTest, AStreamReaderRefusesASecondStartWhileItsTransferIsPending) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    QuietTheDriversEventReader();
    UCHAR buffer[8];
    auto* reader = new (NonPagedPool) KzUsbStreamReader(Device()->ControlEventPipe());
    ASSERT_NE(nullptr, reader);
    auto stop = [](PURB, PVOID) { return KZ_READER_STOP; };
    EXPECT_EQ(STATUS_PENDING, reader->Start(buffer, sizeof(buffer), stop, nullptr));
    EXPECT_EQ(KZ_NTSTATUS(0x80000011), reader->Start(buffer, sizeof(buffer), stop, nullptr));
    EXPECT_TRUE(reader->Stop(KZ_READER_TRANSFER_STOP_MS));
    EXPECT_EQ(KzReaderEnd::Stopped, reader->LastEnd());
    // A stopped reader starts again; its callback ends the chain at the first packet.
    EXPECT_EQ(STATUS_PENDING, reader->Start(buffer, sizeof(buffer), stop, nullptr));
    Sim()->PushIn(KZ_SIM_EP_EVENTS, Counting(8, 1));
    ASSERT_TRUE(WaitUntil([&] { return !reader->Pending(); }));
    EXPECT_EQ(1u, reader->Completions());
    delete reader;
    FinishClean();
}

TEST_F(UsbReaderTest, EventRecordsStayAlignedAfterAnOddLengthReport) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    QuietTheDriversEventReader();
    PipeReader reader(KZ_CONTROL_EVENT_READER_SHAPE, &KzUsbDevice::ControlEventPipe);
    StartReader(reader);
    // A 3-byte report keeps its whole event; the 8-byte report after it
    // still arrives whole (the short packet does not shorten the next
    // transfer) and gives four events. The running chain allocates nothing.
    const ULONGLONG allocations = KzPoolMark();
    Sim()->PushIn(KZ_SIM_EP_EVENTS, Bytes{0x01, 0x02, 0x03});
    Sim()->PushIn(KZ_SIM_EP_EVENTS, Counting(8, 0x11));
    ASSERT_TRUE(WaitUntil([&] { return target_.Count() == 10; }));
    EXPECT_EQ(allocations, KzPoolMark());
    EXPECT_EQ(
        std::vector<Bytes>({{0x01, 0x02}, {0x11, 0x12}, {0x13, 0x14}, {0x15, 0x16}, {0x17, 0x18}}),
        target_.Passes());
    reader.StopAll();
    reader.Stop();
    FinishClean();
}

TEST_F(UsbReaderTest, AFullRingLosesItsOldestBytesAndTheNewestAreReadLast) {
    // The MIDI-in reader's ring (16385 bytes) on a MIDI IN pipe of 32-byte transfers.
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE));
    const KzRingReaderShape shape{32, KZ_MIDI_IN_READER_SHAPE.ringCapacity, 32, 1};
    PipeReader reader(shape, &KzUsbDevice::MidiInPipe);
    target_.Hold();
    StartReader(reader);
    // The thread takes the first packet and is held in its pass; then the
    // ring fills to its 16384 bytes and one more packet arrives.
    Sim()->PushIn(KZ_SIM_EP_MIDI_IN, Bytes(32, 0xEE));
    ASSERT_TRUE(WaitUntil([&] { return target_.Count() == 32; }));
    Bytes sent;
    for (int packet = 0; packet < 16384 / 32 + 1; ++packet) {
        const Bytes bytes = Counting(32, static_cast<std::uint8_t>(packet));
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        Sim()->PushIn(KZ_SIM_EP_MIDI_IN, bytes);
        ASSERT_TRUE(WaitUntil([&] { return reader.Transfer()->Completions() == 2u + packet; }));
    }
    EXPECT_EQ(16384u, reader.Buffered());
    target_.Release();
    ASSERT_TRUE(WaitUntil([&] { return target_.Count() == 32 + 16384; }));
    const Bytes delivered = target_.All();
    EXPECT_EQ(Bytes(sent.begin() + 32, sent.end()), Bytes(delivered.begin() + 32, delivered.end()));
    reader.StopAll();
    reader.Stop();
    FinishClean();
}

// A stalled endpoint has its pipe reset and the reader reads on, with no restart by its owner.
TEST_F(UsbReaderTest, AStalledEndpointIsResetAndReadingGoesOn) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    PipeReader reader(KZ_CONTROL_EVENT_READER_SHAPE, &KzUsbDevice::ControlEventPipe);
    ASSERT_NO_FATAL_FAILURE(StartAndStall(reader));
    KzUsbStreamReader* transfer = reader.Transfer();
    Sim()->PushIn(KZ_SIM_EP_EVENTS, Counting(2, 0x40));
    ASSERT_TRUE(WaitUntil([&] { return target_.Count() == 2; }));
    EXPECT_EQ(Bytes({0x40, 0x41}), target_.All());
    EXPECT_TRUE(reader.TransferRunning());
    EXPECT_EQ(transfer, reader.Transfer());
    const std::vector<KzSimUsbRecord> log = Sim()->Log();
    EXPECT_EQ(1, std::count_if(log.begin(), log.end(), [](const KzSimUsbRecord& r) {
                  return r.kind == KzSimUsbRecord::Kind::ResetEndpoint &&
                         r.endpoint == KZ_SIM_EP_EVENTS;
              }));
    reader.StopAll();
    reader.Stop();
    FinishClean();
}

// A stall again straight after the reset, with nothing received between, ends the chain rather
// than resetting and resubmitting for ever; the owner's next start resets the pipe and reads.
TEST_F(UsbReaderTest, AStallRightAfterItsResetEndsTheChainAndTheReaderStartsAgain) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    PipeReader reader(KZ_CONTROL_EVENT_READER_SHAPE, &KzUsbDevice::ControlEventPipe);
    ASSERT_NO_FATAL_FAILURE(StartAndStall(reader));
    Sim()->SetStall(KZ_SIM_EP_EVENTS, true);
    ASSERT_TRUE(WaitUntil([&] { return !reader.TransferRunning(); }));
    EXPECT_EQ(KzReaderEnd::Stalled, reader.Transfer()->LastEnd());
    EXPECT_EQ(1u, reader.Transfer()->StallResets());
    EXPECT_EQ(0u, Bus().Host().PendingTransfers(Sim()->PhysicalDevice(), KZ_SIM_EP_EVENTS));

    // As the device object restarts its readers: stop everything, start again.
    reader.StopAll();
    reader.Stop();
    StartReader(reader);
    Sim()->PushIn(KZ_SIM_EP_EVENTS, Counting(2, 0x40));
    ASSERT_TRUE(WaitUntil([&] { return target_.Count() == 2; }));

    // A stopped reader passes nothing on.
    reader.StopTransfer();
    Sim()->PushIn(KZ_SIM_EP_EVENTS, Counting(2, 0x50));
    EXPECT_EQ(0u, Bus().Host().PendingTransfers(Sim()->PhysicalDevice(), KZ_SIM_EP_EVENTS));
    EXPECT_EQ(Bytes({0x40, 0x41}), target_.All());
    reader.StopAll();
    reader.Stop();
    FinishClean();
}

TEST_F(UsbReaderTest, TheMidiInReaderReadsTheBulkPipeWhileTheDeviceIsPoweredUp) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIX_Z5));  // hasMidiInReader
    auto pending = [&] {
        return Bus().Host().PendingTransfers(Sim()->PhysicalDevice(), KZ_SIM_EP_BULK_IN);
    };
    // The model control's version query has had its reply.
    auto* control = static_cast<KzFramedModelControl*>(Device()->ModelControl());
    ASSERT_TRUE(WaitUntil([&] { return pending() == 1 && control->FirmwareVersion() != 0; }));
    Sim()->ClearLog();
    // The reader takes the bytes in 64-byte transfers (the model control
    // gets them) and reads on.
    Sim()->PushIn(KZ_SIM_EP_BULK_IN, Counting(100, 0));
    auto taken = [&] {
        std::size_t bytes = 0;
        for (const KzSimUsbRecord& record : Sim()->Log()) {
            if (record.kind == KzSimUsbRecord::Kind::TransferIn &&
                record.endpoint == KZ_SIM_EP_BULK_IN) {
                bytes += record.data.size();
            }
        }
        return bytes;
    };
    ASSERT_TRUE(WaitUntil([&] { return taken() == 100 && pending() == 1; }));
    PDEVICE_OBJECT fdo = Node()->functionalDevice;
    ASSERT_EQ(STATUS_SUCCESS, KzKsChangePowerState(fdo, PowerDeviceD3));
    EXPECT_EQ(0u, pending());
    ASSERT_EQ(STATUS_SUCCESS, KzKsChangePowerState(fdo, PowerDeviceD0));
    EXPECT_EQ(1u, pending());
    FinishClean();
}

// --- the device writer ---------------------------------------------------------------

struct WriteSplit {
    ULONG length;
    std::vector<std::size_t> pieces;
};

void PrintTo(const WriteSplit& split, std::ostream* os) {
    *os << split.length << " bytes";
}

class DeviceWriterSplit : public UsbDeviceTest, public ::testing::WithParamInterface<WriteSplit> {};

TEST_P(DeviceWriterSplit, SendsUrbsOfAtMost64Bytes) {
    const WriteSplit& split = GetParam();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIX_Z5));
    const Bytes message = Counting(split.length + 1, 0);  // never an empty buffer
    KernelMutex mutex;
    KzDeviceWriter writer{Device()->BulkOutPipe(), &mutex};
    Sim()->ClearLog();
    // The device takes OUT transfers at once, so every piece is in its log on return.
    EXPECT_EQ(KZ_S_OK, WriteDevicePipe(message.data(), split.length, &writer));
    std::vector<std::size_t> pieces;
    Bytes carried;
    for (const KzSimUsbRecord& record : Sim()->Log()) {
        if (record.kind == KzSimUsbRecord::Kind::TransferOut &&
            record.endpoint == KZ_SIM_EP_BULK_OUT) {
            pieces.push_back(record.data.size());
            carried.insert(carried.end(), record.data.begin(), record.data.end());
        }
    }
    EXPECT_EQ(split.pieces, pieces);
    EXPECT_EQ(Bytes(message.begin(), message.end() - 1), carried);
    FinishClean();
}

INSTANTIATE_TEST_SUITE_P(Lengths, DeviceWriterSplit,
                         ::testing::Values(WriteSplit{130, {64, 64, 2}}, WriteSplit{128, {64, 64}},
                                           WriteSplit{5, {5}}, WriteSplit{0, {}}),
                         [](const ::testing::TestParamInfo<WriteSplit>& info) {
                             return "Length" + std::to_string(info.param.length);
                         });

TEST_F(UsbDeviceTest, TheDeviceWriterRefusesWhatItCannotSendAndSendsNothingThen) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIX_Z5));
    const Bytes message = Counting(10, 0);
    KernelMutex mutex;
    KzDeviceWriter writer{Device()->BulkOutPipe(), &mutex};
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    EXPECT_EQ(KZ_E_WRONG_IRQL, WriteDevicePipe(message.data(), 10, &writer));
    KeLowerIrql(irql);
    EXPECT_EQ(KZ_E_INVALIDARG, WriteDevicePipe(nullptr, 10, &writer));
    EXPECT_EQ(KZ_E_INVALIDARG, WriteDevicePipe(message.data(), 10, nullptr));
    KzDeviceWriter noPipe{nullptr, nullptr};
    // What the model control sent at its bind and once the version reply came (the level).
    ASSERT_TRUE(WaitUntil([&] { return Sim()->DeviceMessageState().onBoardSubCode != -1; }));
    Sim()->TakeOut(KZ_SIM_EP_BULK_OUT);
    EXPECT_EQ(KZ_E_NO_DEVICE, WriteDevicePipe(message.data(), 10, &noPipe));

    // Another writer holds the mutex for longer than 3 s.
    KernelEvent taken(NotificationEvent, FALSE);
    KernelEvent done(NotificationEvent, FALSE);
    KzMachineThread holder("a writer holding the mutex", [&] {
        mutex.Wait();
        taken.Set();
        done.Wait();
        mutex.Release();
    });
    taken.Wait();
    EXPECT_EQ(KZ_E_TIMEOUT, WriteDevicePipe(message.data(), 10, &writer));
    done.Set();
    holder.Join();
    EXPECT_TRUE(Sim()->TakeOut(KZ_SIM_EP_BULK_OUT).empty());
    FinishClean();
}

TEST_F(UsbDeviceTest, PiecesTheDeviceNeverTakesAreFreedWhenItIsUnplugged) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIX_Z5));
    Sim()->SetNeverAnswers(true);
    const Bytes message = Counting(130, 0);
    KzDeviceWriter writer{Device()->BulkOutPipe(), nullptr};
    EXPECT_EQ(KZ_S_OK, WriteDevicePipe(message.data(), 130, &writer));
    EXPECT_EQ(3u, Bus().Host().PendingTransfers(Sim()->PhysicalDevice(), KZ_SIM_EP_BULK_OUT));
    FinishClean();  // the unplug cancels them; their completions free every piece
}

}  // namespace

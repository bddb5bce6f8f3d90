// Plug and Play start of the USB device object on every model's simulated
// device, checked against what the device saw: the first vendor request,
// remote wake-up, the start-up attenuation, the streaming interface's
// setting and the pipes of the model's layout. Also the failed start that
// unwinds, and the surprise removal that stops everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <vector>

#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/tests/support/model_param_name.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "shared/kz_device_ids.h"

namespace {

// One model's expected result after a Plug and Play start. Each row is one instance of the
// parameterised test.
struct ModelRow {
    std::uint16_t productId;
    std::set<std::uint8_t> pipes;  // endpoint addresses the driver opens
    std::uint8_t streamSetting;    // setting of the streaming interface after start
    // When true, exactly one vendor request with wValue 0x0301 is expected; when false, none.
    bool startupAtt;               // control 0x03 at start
};

// Google Test uses this to print a row in failure messages, so the product name is shown instead
// of raw bytes.
void PrintTo(const ModelRow& row, std::ostream* os) {
    *os << KzProductName(row.productId);
}

// Endpoint addresses of each pipe layout. Under the USB convention, bit 0x80 marks an IN endpoint,
// so kLayout0 is one OUT (0x01) and one IN (0x82). The Events variant adds IN 0x87.
const std::set<std::uint8_t> kLayout0{0x01, 0x82};
const std::set<std::uint8_t> kLayout0Events{0x01, 0x82, 0x87};
const std::set<std::uint8_t> kLayout1{0x01, 0x82, 0x03, 0x84};
const std::set<std::uint8_t> kLayout1Orsel{0x01, 0x82, 0x03, 0x84, 0x05, 0x86};
const std::set<std::uint8_t> kLayout2{0x02, 0x86, 0x01, 0x81};

// KZ_PID_QUARROW is the one kLayout0 model that sends no start-up attenuation.
const ModelRow kRows[] = {
    {KZ_PID_BRENLOW, kLayout0, 0, true},
    {KZ_PID_CATRIXQE, kLayout1, 5, false},
    {KZ_PID_CATRIXQE_PRO, kLayout1, 5, false},
    {KZ_PID_CATRIXQE_LIVE, kLayout1Orsel, 1, false},
    {KZ_PID_BASS_CATRIXQE, kLayout1, 5, false},
    {KZ_PID_BASS_CATRIXQE_PRO, kLayout1, 5, false},
    {KZ_PID_BASS_CATRIXQE_LIVE, kLayout1Orsel, 1, false},
    {KZ_PID_CATRIX_Z5, kLayout2, 1, false},
    {KZ_PID_CATRIX_Z5_LIVE, kLayout2, 1, false},
    {KZ_PID_CATRIX_Z5_PRO, kLayout2, 1, false},
    {KZ_PID_CATRIX_JALO5, kLayout2, 1, false},
    {KZ_PID_VELLOQ_ROAN, kLayout0, 0, true},
    {KZ_PID_VELLOQ_SORREL, kLayout0Events, 0, true},
    {KZ_PID_VELLOQ_OCHRE, kLayout0Events, 0, true},
    {KZ_PID_VELLOQ_ASHEN, kLayout0, 0, true},
    {KZ_PID_VELLOQ_BIRCHEN, kLayout0, 0, true},
    {KZ_PID_VELLOQ_WREN, kLayout0, 0, true},
    {KZ_PID_VELLOQ_VERMIL, kLayout0Events, 0, true},
    {KZ_PID_VELLOQ_TAWNY, kLayout2, 4, false},
    {KZ_PID_ROAN, kLayout0, 0, true},
    {KZ_PID_SORREL, kLayout0Events, 0, true},
    {KZ_PID_OCHRE, kLayout0Events, 0, true},
    {KZ_PID_WREN, kLayout0, 0, true},
    {KZ_PID_TAWNY, kLayout2, 1, false},
    {KZ_PID_W51_1, kLayout1, 5, false},
    {KZ_PID_W51_2, kLayout1, 5, false},
    {KZ_PID_QUARROW, kLayout0, 0, false},
};

std::set<std::uint8_t> OpenPipes(KzUsbDevice& device) {
    std::set<std::uint8_t> open;
    // Nine pipe accessors are asked. Null or closed pipes are left out, and a set ignores order,
    // so only which endpoints are open is compared.
    for (UsbPipe* pipe : {device.IsochOutPipe(), device.IsochInPipe(), device.ControlEventPipe(),
                          device.MidiOutPipe(), device.MidiInPipe(), device.SecondMidiOutPipe(),
                          device.SecondMidiInPipe(), device.BulkOutPipe(), device.BulkInPipe()}) {
        if (pipe != nullptr && pipe->IsOpen()) {
            open.insert(pipe->EndpointAddress());
        }
    }
    return open;
}

// This matches the standard SET_FEATURE request (3) for DEVICE_REMOTE_WAKEUP (feature 1),
// addressed to the device.
bool IsRemoteWakeup(const KzSimUsbRecord& record) {
    return record.kind == KzSimUsbRecord::Kind::Control && record.requestType == 0x00 &&
           record.request == 0x03 && record.value == 1 && record.index == 0;
}

// Matches request 0x67 in either direction, whatever the request type.
bool IsVendor(const KzSimUsbRecord& record) {
    return record.kind == KzSimUsbRecord::Kind::Control && record.request == 0x67;
}

class UsbDeviceStartEveryModel : public UsbDeviceTest,
                                 public ::testing::WithParamInterface<ModelRow> {};

TEST_P(UsbDeviceStartEveryModel, StartsAsItsRowSays) {
    const ModelRow& row = GetParam();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(row.productId));
    KzUsbDevice* device = Device();
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(row.productId, device->Caps().productId);
    EXPECT_EQ(row.productId, KzStatisticsRead(KzStatProductId));

    // The log is copied once, so the iterators below stay valid while later requests are made.
    const std::vector<KzSimUsbRecord> log = Sim()->Log();
    const auto firstVendor = std::find_if(log.begin(), log.end(), IsVendor);
    ASSERT_NE(log.end(), firstVendor);
    EXPECT_EQ(0x40, firstVendor->requestType);
    EXPECT_EQ(0x0201, firstVendor->value);  // control 0x02 ...
    EXPECT_EQ(2, firstVendor->index);       // ... with value 2
    const auto wakeup = std::find_if(log.begin(), log.end(), IsRemoteWakeup);
    ASSERT_NE(log.end(), wakeup);
    // The first vendor request must go out before remote wake-up is enabled.
    EXPECT_LT(firstVendor - log.begin(), wakeup - log.begin());
    EXPECT_EQ(row.startupAtt ? 1u : 0u, CountVendor(0x0301));

    // The device is configured with configuration 1. `streamSetting` is checked against interface
    // 0.
    EXPECT_EQ(1, Sim()->Configuration());
    EXPECT_EQ(row.streamSetting, Sim()->AlternateSetting(0));
    EXPECT_EQ(row.pipes, OpenPipes(*device));
    EXPECT_EQ(&device->VendorChannel(), KzVendorChannel::Published());

    // After the removal the published vendor channel refuses requests with STATUS_DEVICE_REMOVED.
    ASSERT_EQ(STATUS_SUCCESS, Machine().SurpriseRemoveDevice(Node()));
    EXPECT_TRUE(device->IsDeviceGone());
    EXPECT_EQ(STATUS_DEVICE_REMOVED, device->VendorChannel().SendControl(0x04));
    FinishClean();
}

INSTANTIATE_TEST_SUITE_P(AllModels, UsbDeviceStartEveryModel, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ModelRow>& info) {
                             return KzModelParamName(info.param.productId);
                         });

TEST_F(UsbDeviceTest, AttDeadBeefSuppressesTheStartupAttenuation) {
    // Setting the `att` value to KZ_ATT_SUPPRESS_STARTUP drops the 0x0301 request. The first
    // vendor request, 0x0201, still goes out once.
    Registry().SetDword(ParametersKey(), u"att", KZ_ATT_SUPPRESS_STARTUP);
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    EXPECT_EQ(0u, CountVendor(0x0301));
    EXPECT_EQ(1u, CountVendor(0x0201));
    FinishClean();
}

// The test owns the IRP: its completion stops at the test's stack location.
NTSTATUS KeepIrp(PDEVICE_OBJECT, PIRP, PVOID) {
    // Returning STATUS_MORE_PROCESSING_REQUIRED halts completion here. The IRP stays valid, so the
    // test can read IoStatus and free the IRP itself.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The kit's slots the device does not serve answer STATUS_NOT_IMPLEMENTED and complete the IRP.
TEST_F(UsbDeviceTest, UnservedMajorFunctionsCompleteAsNotImplemented) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_READ, IRP_MJ_DEVICE_CONTROL}) {
        // The completion routine is set in the next location, and IoSetNextIrpStackLocation then
        // makes that location current. DispatchIrp completes the IRP through it.
        PIRP irp = IoAllocateIrp(2, FALSE);
        ASSERT_NE(nullptr, irp);
        IoSetCompletionRoutine(irp, &KeepIrp, nullptr, TRUE, TRUE, TRUE);
        IoSetNextIrpStackLocation(irp);
        IoGetCurrentIrpStackLocation(irp)->MajorFunction = major;
        // Both the returned status and the one stored in the IRP are checked. The major code
        // labels any failure.
        EXPECT_EQ(STATUS_NOT_IMPLEMENTED, Device()->DispatchIrp(irp)) << int(major);
        EXPECT_EQ(STATUS_NOT_IMPLEMENTED, irp->IoStatus.Status) << int(major);
        IoFreeIrp(irp);
    }
    FinishClean();
}

// An engine whose PnP start fails: the device start must undo what it did.
class FailingStartEngine final : public KzStreamEnginePort {
  public:
    // Only Start fails. Every other method reports success or does nothing, so the unwind after
    // the failed start runs without further errors.
    NTSTATUS Start(const KzStreamBinding&) override { return STATUS_DEVICE_NOT_READY; }
    NTSTATUS SetFormat(std::uint32_t, std::uint32_t) override { return STATUS_SUCCESS; }
    NTSTATUS Restart() override { return STATUS_SUCCESS; }
    void StopStream() override {}
    bool IsStreaming() const override { return false; }
    std::uint32_t CurrentRate() const override { return 44100; }
    std::uint32_t CurrentWordSize() const override { return 16; }
    void PrepareOutputWriter() override {}
    void ConfigureToneEngine() override {}
    void RampCommandGainToUnity() override {}
    NTSTATUS Shutdown() override { return STATUS_SUCCESS; }
    void CloseDeviceUseAndWait() override {}
    void SetMeterThread(KzHardwareMeterPort*) override {}
};

TEST_F(UsbDeviceTest, FailedStartUnwindsWhatItDid) {
    KzUsbDevice::PartFactories factories;
    factories.streamEngine = [](const KzDeviceCaps&) -> KzStreamEnginePort* {
        return new (NonPagedPool) FailingStartEngine();
    };
    // TearDown restores the default factories with {}, so the replacement applies to this test
    // only.
    KzUsbDevice::SetPartFactoriesForTesting(factories);
    // The engine's STATUS_DEVICE_NOT_READY is reported by the device start as
    // STATUS_IO_DEVICE_ERROR.
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, StartModel(KZ_PID_VELLOQ_SORREL));
    EXPECT_EQ(nullptr, KzDriver::Instance()->Adapter());
    EXPECT_EQ(nullptr, KzVendorChannel::Published());
    // The device was configured, then unconfigured again.
    const std::vector<KzSimUsbRecord> log = Sim()->Log();
    ASSERT_FALSE(log.empty());
    // The log is searched from the end for the last SetConfiguration. Its value of 0 shows the
    // start undid the configuration.
    const auto lastConfiguration =
        std::find_if(log.rbegin(), log.rend(), [](const KzSimUsbRecord& record) {
            return record.kind == KzSimUsbRecord::Kind::SetConfiguration;
        });
    ASSERT_NE(log.rend(), lastConfiguration);
    EXPECT_EQ(0, lastConfiguration->value);
    EXPECT_EQ(0, Sim()->Configuration());
    // Nothing after the failure: no start-up attenuation went out.
    EXPECT_EQ(0u, CountVendor(0x0301));
    FinishClean();
}

TEST_F(UsbDeviceTest, StopUnconfiguresAndAStartAfterItConfiguresAgain) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_BASS_CATRIXQE));
    KzUsbDevice* device = Device();
    // A second start of a started device finds it configured and sends nothing.
    Sim()->ClearLog();
    // The log is cleared first, so an empty log afterwards proves the second start sent nothing at
    // all.
    EXPECT_EQ(STATUS_SUCCESS, device->OnStartDevice(nullptr));
    EXPECT_TRUE(Sim()->Log().empty());

    EXPECT_EQ(STATUS_SUCCESS, device->OnStopDevice(nullptr));
    EXPECT_EQ(0, Sim()->Configuration());
    EXPECT_FALSE(device->MidiOutPipe()->IsOpen());
    EXPECT_FALSE(device->IsStarted());

    Sim()->ClearLog();
    ASSERT_EQ(STATUS_SUCCESS, device->OnStartDevice(nullptr));
    EXPECT_EQ(1, Sim()->Configuration());
    // Alternate setting 5 is the setting kRows gives KZ_PID_BASS_CATRIXQE, restored by the new
    // start.
    EXPECT_EQ(5, Sim()->AlternateSetting(0));
    EXPECT_TRUE(device->MidiOutPipe()->IsOpen());
    EXPECT_EQ(1u, CountVendor(0x0201));
    EXPECT_NE(nullptr, device->ModelControl());

    // OnDeviceGone leaves the lower device unconfigured after a restart.
    EXPECT_EQ(STATUS_SUCCESS, device->OnDeviceGone(nullptr));
    EXPECT_FALSE(device->Lower().IsConfigured());
    FinishClean();
}

TEST_F(UsbDeviceTest, SurpriseRemovalStopsTheDeviceAndRefusesEverything) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE));
    KzUsbDevice* device = Device();
    ASSERT_NE(nullptr, device);
    ASSERT_EQ(STATUS_SUCCESS, Machine().SurpriseRemoveDevice(Node()));
    // After surprise removal the model control and meter thread are gone and a stop is flagged.
    // Streaming and MIDI requests are then refused, each with its own status.
    EXPECT_EQ(nullptr, device->ModelControl());
    EXPECT_EQ(nullptr, device->MeterThread());
    EXPECT_TRUE(device->StopRequested());
    EXPECT_EQ(0, Sim()->Configuration());
    EXPECT_EQ(STATUS_UNSUCCESSFUL, device->StartStreaming(16, 44100));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, device->AcquireStreamingForCommand());
    const std::uint8_t byte = 0x90;
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, device->WriteMidiPipe(&byte, 1));
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, device->QueueAbortMidiOutPipe());
    EXPECT_EQ(STATUS_DEVICE_REMOVED, device->VendorChannel().SendControl(0x04));
    // A second removal does nothing more.
    device->OnSurpriseRemoval();
    FinishClean();
}

}  // namespace

/*
 * Implements a stream-class minidriver for the tests. SampleMinidriverEntry gives DriverBase a
 * factory for SampleDriver. Its DriverEntry registers ReceivePacket and CancelPacket with the
 * stream class and then installs itself as the unload routine. ReceivePacket logs every SRB
 * command in g_sampleLog and answers from g_sampleOptions, so a test sets the options before
 * loading and reads the log afterwards. Unloading marks the log and deletes the kit instance.
 * Depending on the options, it also leaves one pool block behind or chains to the stream class's
 * saved unload.
 */
#include "sim/tests/support/sample_minidriver.h"

#include "platform/kernel/pool.h"
#include "platform/kit/driver_base.h"

SampleMinidriverOptions g_sampleOptions;
SampleMinidriverLog g_sampleLog;

namespace {

// Set only after a successful registration, which is also the only case where OnUnload is
// installed to call it.
PDRIVER_UNLOAD g_streamClassUnload = nullptr;

// The status is written before the notification, so it is already in the SRB when the request is
// handed back.
void Complete(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
    srb->Status = status;
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
}

void ReceivePacket(PHW_STREAM_REQUEST_BLOCK srb) {
    // Logged before the switch, so commands that take the default branch are recorded too.
    g_sampleLog.commands.push_back(srb->Command);
    switch (srb->Command) {
        case SRB_INITIALIZE_DEVICE: {
            PPORT_CONFIGURATION_INFORMATION config = srb->CommandData.ConfigInfo;
            const auto* bytes = static_cast<const unsigned char*>(srb->HwDeviceExtension);
            g_sampleLog.extensionWasZero = true;
            // ANDs every byte of the kSampleExtensionSize-byte extension: a single nonzero byte
            // leaves the flag false.
            for (ULONG i = 0; i < kSampleExtensionSize; ++i) {
                g_sampleLog.extensionWasZero = g_sampleLog.extensionWasZero && bytes[i] == 0;
            }
            g_sampleLog.configPointsAtExtension =
                config->HwDeviceExtension == srb->HwDeviceExtension;
            g_sampleLog.physicalDevice = config->PhysicalDeviceObject;
            g_sampleLog.accessRanges = config->NumberOfAccessRanges;
            // Copied whatever its value, including the default of 0.
            config->StreamDescriptorSize = g_sampleOptions.streamDescriptorSize;
            Complete(srb, g_sampleOptions.initializeStatus);
            if (g_sampleOptions.completeTwice) {
                // Hands the same SRB back a second time, with the same status.
                Complete(srb, g_sampleOptions.initializeStatus);
            }
            return;
        }
        case SRB_GET_STREAM_INFO:
            // Reports exactly one stream, and the log mirrors that count.
            srb->CommandData.StreamBuffer->StreamHeader.NumberOfStreams = 1;
            g_sampleLog.streamsReported = 1;
            Complete(srb, STATUS_SUCCESS);
            return;
        default:
            Complete(srb, STATUS_SUCCESS);
            return;
    }
}

void CancelPacket(PHW_STREAM_REQUEST_BLOCK srb) {
    Complete(srb, STATUS_CANCELLED);
}

class SampleDriver : public DriverBase {
  public:
    NTSTATUS DriverEntry(PUNICODE_STRING registryPath) override {
        HW_INITIALIZATION_DATA data{};
        data.HwInitializationDataSize = sizeof(data);
        data.HwReceivePacket = ReceivePacket;
        data.HwCancelPacket = CancelPacket;
        // The size the zero check in ReceivePacket walks over.
        data.DeviceExtensionSize = kSampleExtensionSize;
        data.PerRequestExtensionSize = 16;
        data.TurnOffSynchronization = TRUE;
        const NTSTATUS status = StreamClassRegisterAdapter(DriverObject(), registryPath, &data);
        if (NT_SUCCESS(status)) {
            g_streamClassUnload = DriverObject()->DriverUnload;
            // OnUnload takes over the unload slot, and the stream class's routine now runs only
            // through it.
            DriverObject()->DriverUnload = OnUnload;
        }
        return status;
    }

    static void OnUnload(PDRIVER_OBJECT driverObject) {
        g_sampleLog.unloaded = true;
        delete Instance();
        if (g_sampleOptions.leakAtUnload) {
            // A 24-byte block that is never freed, left for a leak check to find.
            ExAllocatePoolWithTag(NonPagedPool, 24, KzPoolTag("Leak"));
        }
        if (g_sampleOptions.chainUnload) {
            // With chainUnload false, the stream class's own unload never runs.
            g_streamClassUnload(driverObject);
        }
    }
};

}  // namespace

NTSTATUS SampleMinidriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    return DriverBase::KitDriverEntry(
        driverObject, registryPath, [](PDRIVER_OBJECT) -> DriverBase* { return new SampleDriver; });
}

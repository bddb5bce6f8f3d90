// kzrun: starts a simulated machine, loads the driver, plugs a device in,
// records from it and plays to it through the audio pins as an application
// would (record_job.h, play_job.h), takes it out again, unloads the driver
// and prints what happened at each step. Exit status 0 when every step
// succeeded and the unload left nothing behind.
#include <cstdio>
#include <string>

#include "platform/io/process.h"
#include "platform/io/unicode_string.h"
#include "platform/streamclass/stream_class.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_driver_entries.h"
#include "sim/machine.h"
#include "sim/usb/sim_driver_package.h"
#include "sim/usb/sim_usb_plug.h"
#include "tools/kzrun/device_list.h"
#include "tools/kzrun/play_job.h"
#include "tools/kzrun/record_job.h"
#include "tools/kzrun/run_options.h"

namespace {

const char* SrbName(SRB_COMMAND command) {
    switch (command) {
        case SRB_INITIALIZE_DEVICE:
            return "SRB_INITIALIZE_DEVICE";
        case SRB_GET_STREAM_INFO:
            return "SRB_GET_STREAM_INFO";
        case SRB_INITIALIZATION_COMPLETE:
            return "SRB_INITIALIZATION_COMPLETE";
        case SRB_SURPRISE_REMOVAL:
            return "SRB_SURPRISE_REMOVAL";
        case SRB_UNINITIALIZE_DEVICE:
            return "SRB_UNINITIALIZE_DEVICE";
        case SRB_CHANGE_POWER_STATE:
            return "SRB_CHANGE_POWER_STATE";
        default:
            return "SRB (other)";
    }
}

void PrintParameters(KzMachine& machine) {
    const std::u16string key = KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) + u"\\Parameters";
    const auto names = machine.Registry().ValueNames(key);
    if (names.empty()) {
        std::printf("  Parameters: none stored\n");
        return;
    }
    std::printf("  Parameters:");
    for (const auto& name : names) {
        const auto value = machine.Registry().GetDword(key, name);
        if (value) {
            std::printf(" %s=%u", KzToUtf8(name).c_str(), static_cast<unsigned>(*value));
        } else {
            std::printf(" %s=(not a DWORD)", KzToUtf8(name).c_str());
        }
    }
    std::printf("\n");
}

// The record job, then the play job (by default it plays the recording), as
// one application process of the machine.
bool RunJobs(KzMachine& machine, const KzRunOptions& options, const KzJobDevice& target) {
    KzProcessScope application(machine.CreateProcess(u"kzrun.exe", 64));
    std::printf("model %s: the jobs run as a 64-bit application\n",
                std::string(KzProductName(options.productId)).c_str());
    bool ok = true;
    if (options.record.enabled) {
        const KzRecordResult recorded = KzRunRecordJob(options.record, target);
        KzPrintRecordResult(recorded, options.record);
        ok = recorded.ok;
    }
    if (ok && options.play.enabled) {
        const std::string input =
            options.play.inputPath.empty() ? options.record.outputPath : options.play.inputPath;
        const KzPlayResult played = KzRunPlayJob(options.play, input, target);
        KzPrintPlayResult(played, options.play);
        ok = played.ok;
    }
    if (ok && options.midi.Enabled()) {
        const KzMidiResult midi = KzRunMidiJob(options.midi, target);
        KzPrintMidiResult(midi, options.midi);
        ok = midi.ok;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool listDevices = KzTakeListDevicesOption(argc, argv);
    KzRunOptions options;
    switch (KzParseRunOptions(argc, argv, &options)) {
        case KzParseResult::Help:
            KzPrintRunHelp();
            std::printf(
                "  --list-devices        list the devices as a control program sees them\n"
                "                        through the device manager (32- and 64-bit)\n");
            return 0;
        case KzParseResult::Error:
            return 2;
        case KzParseResult::Run:
            break;
    }
    bool ok = true;
    KzMachine machine(options.settings);
    std::printf(
        "machine: registry %s, Windows %s, clock x%g\n",
        options.settings.registryFile.empty() ? "in memory" : options.settings.registryFile.c_str(),
        options.settings.windows6OrLater ? "6 or later" : "before 6", options.settings.clockSpeed);

    const std::string service = KzToUtf8(KZ_DRIVER_SERVICE_NAME);
    // The package's installation creates the service's Parameters key; the
    // driver only opens it, and writes its values back there.
    const std::u16string parameters =
        KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) + u"\\Parameters";
    if (!machine.Registry().KeyExists(parameters)) {
        machine.Registry().CreateKey(parameters);
        std::printf("install: created the %s Parameters key\n", service.c_str());
    }
    machine.InstallDriverPackage(KzSimAudioDriverPackage(KZ_DRIVER_SERVICE_NAME));
    const NTSTATUS loaded = machine.LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry);
    std::printf("load %s: %s\n", service.c_str(), KzDescribeStatus(loaded).c_str());
    if (!NT_SUCCESS(loaded)) {
        return 1;
    }
    PrintParameters(machine);

    if (options.device) {
        KzSimUsbBus usb;
        const KzSimUsbPlugged plugged =
            KzSimPlugIntoMachine(machine, usb, KZ_DRIVER_SERVICE_NAME, options.productId);
        KzDeviceNode* node = plugged.node;
        std::printf("plug %s (product id 0x%04X): %s\n",
                    std::string(KzProductName(options.productId)).c_str(), options.productId,
                    node ? "added" : "refused by the driver");
        ok = ok && node != nullptr;
        if (node != nullptr) {
            PDEVICE_OBJECT fdo = node->functionalDevice;
            const NTSTATUS started = machine.StartDevice(node);
            std::printf("start device: %s\n", KzDescribeStatus(started).c_str());
            ok = ok && NT_SUCCESS(started);
            if (NT_SUCCESS(started) && listDevices) {
                for (unsigned wordSize : {32u, 64u}) {
                    std::printf("devices as a %u-bit control program sees them:\n", wordSize);
                    for (const std::string& line :
                         KzListDevicesAsControlProgram(machine, wordSize)) {
                        std::printf("  %s\n", line.c_str());
                    }
                }
            }
            if (NT_SUCCESS(started) &&
                (options.record.enabled || options.play.enabled || options.midi.Enabled())) {
                ok = RunJobs(machine, options, {fdo, plugged.device}) && ok;
            }
            if (NT_SUCCESS(started) && options.surpriseRemoval) {
                plugged.device->Unplug();  // out of the bus first, as a pulled cable
                std::printf("surprise removal: %s\n",
                            KzDescribeStatus(machine.SurpriseRemoveDevice(node)).c_str());
            }
            const auto log = KzStreamClassSrbLog(fdo);
            std::printf("  what the device saw:\n");
            for (const KzSimUsbRecord& record : plugged.device->Log()) {
                std::printf("    %s\n", KzSimDescribeRecord(record).c_str());
            }
            if (!node->removed) {
                std::printf(
                    "remove device: %s\n",
                    KzDescribeStatus(KzSimUnplugFromMachine(machine, usb, plugged, false)).c_str());
            } else {
                machine.ForgetBusDevice(plugged.instanceId);
                usb.Remove(plugged.device);
            }
            std::printf("  device requests before removal:\n");
            for (const auto& record : log) {
                std::printf("    %-28s %s\n", SrbName(record.command),
                            KzDescribeStatus(record.status).c_str());
            }
            PrintParameters(machine);
        }
    }

    const KzUnloadReport report = machine.UnloadDriver(KZ_DRIVER_SERVICE_NAME);
    std::printf("unload %s: %s\n", service.c_str(),
                report.Clean() ? "clean" : "left things behind:");
    if (!report.Clean()) {
        std::printf("%s", report.Describe().c_str());
        ok = false;
    }
    if (!machine.SaveRegistry()) {
        std::printf("registry: could not save %s\n", options.settings.registryFile.c_str());
        ok = false;
    }
    return ok ? 0 : 1;
}

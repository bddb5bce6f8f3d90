// kzrun: starts a simulated machine, loads the driver, plugs a device in,
// takes it out again, unloads the driver and prints what happened at each
// step. Exit status 0 when every step succeeded and the unload left nothing
// behind.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/driver/driver/kz_driver_entry.h"
#include "platform/io/unicode_string.h"
#include "platform/streamclass/stream_class.h"
#include "shared/kz_device_ids.h"
#include "sim/machine.h"
#include "sim/usb/sim_usb_plug.h"

namespace {

struct Options {
    KzMachineSettings settings;
    bool device = true;
    bool surpriseRemoval = false;
    std::uint16_t productId = KZ_PID_BRENLOW;  // the simulated USB device to plug in
};

void PrintHelp() {
    std::printf(
        "usage: kzrun [options]\n"
        "\n"
        "Runs the driver on a simulated machine: load, plug a simulated USB device in,\n"
        "start it (showing every request the device saw), remove it, unload,\n"
        "and prints each step and the driver's Parameters values.\n"
        "\n"
        "options:\n"
        "  --registry FILE       keep the machine's registry in FILE (loaded at start,\n"
        "                        saved at the end) so settings survive between runs\n"
        "  --windows VERSION     Windows version the machine reports: 6 (Windows 6 or\n"
        "                        later, the default) or 5 (earlier)\n"
        "  --clock-speed FACTOR  run simulated time FACTOR times faster (default 1)\n"
        "  --model NAME          plug in a simulated device of that model (default\n"
        "                        Brenlow; spaces or underscores, any case)\n"
        "  --surprise-removal    pull the device out (surprise removal) before removing it\n"
        "  --no-device           only load and unload the driver\n"
        "  --help                show this text\n"
        "\n"
        "models:\n");
    std::printf("%s", KzSimModelList().c_str());
}

const char* StatusName(NTSTATUS status) {
    switch (status) {
        case STATUS_SUCCESS:
            return "STATUS_SUCCESS";
        case STATUS_UNSUCCESSFUL:
            return "STATUS_UNSUCCESSFUL";
        case STATUS_NOT_IMPLEMENTED:
            return "STATUS_NOT_IMPLEMENTED";
        case STATUS_INVALID_PARAMETER:
            return "STATUS_INVALID_PARAMETER";
        case STATUS_NO_SUCH_DEVICE:
            return "STATUS_NO_SUCH_DEVICE";
        case STATUS_IO_DEVICE_ERROR:
            return "STATUS_IO_DEVICE_ERROR";
        case STATUS_INSUFFICIENT_RESOURCES:
            return "STATUS_INSUFFICIENT_RESOURCES";
        case STATUS_NOT_SUPPORTED:
            return "STATUS_NOT_SUPPORTED";
        case STATUS_NOT_FOUND:
            return "STATUS_NOT_FOUND";
        default:
            return "";
    }
}

std::string Status(NTSTATUS status) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%08X %s", static_cast<unsigned>(status),
                  StatusName(status));
    return text;
}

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

bool ParseArguments(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            PrintHelp();
            std::exit(0);
        } else if (arg == "--registry" && hasValue) {
            options->settings.registryFile = argv[++i];
        } else if (arg == "--windows" && hasValue) {
            const std::string v = argv[++i];
            if (v != "6" && v != "5") {
                std::fprintf(stderr, "kzrun: --windows takes 6 or 5\n");
                return false;
            }
            options->settings.windows6OrLater = v == "6";
        } else if (arg == "--clock-speed" && hasValue) {
            char* end = nullptr;
            const double factor = std::strtod(argv[++i], &end);
            if (end == nullptr || *end != 0 || !(factor > 0 && factor <= 1e6)) {
                std::fprintf(stderr, "kzrun: --clock-speed takes a factor above 0\n");
                return false;
            }
            options->settings.clockSpeed = factor;
        } else if (arg == "--model" && hasValue) {
            const KzSimUsbModel* model = KzSimFindModelByName(argv[++i]);
            if (model == nullptr) {
                std::fprintf(stderr, "kzrun: unknown model '%s' (--help lists them)\n", argv[i]);
                return false;
            }
            options->productId = model->productId;
        } else if (arg == "--surprise-removal") {
            options->surpriseRemoval = true;
        } else if (arg == "--no-device") {
            options->device = false;
        } else {
            std::fprintf(stderr, "kzrun: unknown or incomplete option '%s' (see --help)\n",
                         arg.c_str());
            return false;
        }
    }
    return true;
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

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, &options)) {
        return 2;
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
    const NTSTATUS loaded = machine.LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry);
    std::printf("load %s: %s\n", service.c_str(), Status(loaded).c_str());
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
            std::printf("start device: %s\n", Status(started).c_str());
            ok = ok && NT_SUCCESS(started);
            if (NT_SUCCESS(started) && options.surpriseRemoval) {
                plugged.device->Unplug();  // out of the bus first, as a pulled cable
                std::printf("surprise removal: %s\n",
                            Status(machine.SurpriseRemoveDevice(node)).c_str());
            }
            const auto log = KzStreamClassSrbLog(fdo);
            std::printf("  what the device saw:\n");
            for (const KzSimUsbRecord& record : plugged.device->Log()) {
                std::printf("    %s\n", KzSimDescribeRecord(record).c_str());
            }
            if (!node->removed) {
                std::printf("remove device: %s\n",
                            Status(KzSimUnplugFromMachine(machine, usb, plugged, false)).c_str());
            } else {
                usb.Remove(plugged.device);
            }
            std::printf("  device requests before removal:\n");
            for (const auto& record : log) {
                std::printf("    %-28s %s\n", SrbName(record.command),
                            Status(record.status).c_str());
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

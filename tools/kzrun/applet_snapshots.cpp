/*
 * For each chosen model, or for every model in the table, builds a fresh simulated machine, loads
 * the audio driver and the device proxy, plugs in and starts a simulated device of that model, and
 * then runs the Control Panel applet inside a rundll32 process. A modal script is queued before
 * the applet opens its dialog. The script steps through every entry of the device combo box and
 * every tab, saving one PNG per page into the snapshot folder. The device is then unplugged and
 * both drivers unloaded before the next model starts. KzAppletCommand parses the command line,
 * turns model names into product ids, and prints the pictures written and the errors gathered.
 */
#include "tools/kzrun/applet_snapshots.h"

#include <CLI/CLI.hpp>

#include <filesystem>

#include "platform/gdi/gdi.h"
#include "platform/io/process.h"
#include "platform/shell/control_panel.h"
#include "platform/user/controls.h"
#include "platform/user/dialogs.h"
#include "platform/user/ui_driver.h"
#include "shared/kz_driver_entries.h"
#include "sim/machine.h"
#include "sim/sim_device_proxy.h"
#include "sim/usb/sim_driver_package.h"
#include "sim/usb/sim_usb_models.h"
#include "sim/usb/sim_usb_plug.h"
#include "tools/kzrun/build_paths.h"
#include "tools/kzrun/exit_codes.h"

namespace {

// The dialog control ids that Photograph looks up with GetDlgItem.
inline constexpr int kDeviceCombo = 1012;
inline constexpr int kTabControl = 1002;

// Keeps ASCII letters and digits and turns every other UTF-16 unit into '_', so names and tab
// captions can go into file names. For example, "Catrix Z5 Pro" becomes "Catrix_Z5_Pro".
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        const bool plain =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        out.push_back(plain ? static_cast<char>(c) : '_');
    }
    return out;
}

// One helper serves two controls: TCM_GETITEMW reads a tab caption, and any other message reads a
// combo-box entry. The zeroed buffer makes a failed request give an empty text.
std::u16string ItemText(HWND window, UINT message, int index) {
    WCHAR text[256] = {};
    if (message == TCM_GETITEMW) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 256;
        SendMessageW(window, TCM_GETITEMW, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(&item));
    } else {
        SendMessageW(window, CB_GETLBTEXT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(text));
    }
    return text;
}

// Every device entry and every tab of it, one picture each.
void Photograph(HWND dialog, const std::string& folder, const std::string& model,
                KzAppletSnapshotResult* result) {
    HWND combo = GetDlgItem(dialog, kDeviceCombo);
    HWND tab = GetDlgItem(dialog, kTabControl);
    // No entries means the applet lists no device. A negative count would simply skip the loop
    // below.
    const auto devices = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    if (devices == 0) {
        // A device the package's driver does not serve (the Quarrow has its
        // own): the dialog says no device is connected.
        const std::string name = folder + "/" + model + "-none.png";
        if (KzGdiSaveWindowPicture(dialog, name)) {
            result->written.push_back(name);
        } else {
            result->errors.push_back("could not write " + name);
        }
    }
    for (int d = 0; d < devices; ++d) {
        KzUiChoose(combo, d);
        // The tab count is read again for each device entry, because the pages may differ between
        // devices.
        const auto pages = static_cast<int>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
        for (int p = 0; p < pages; ++p) {
            KzUiClickTab(tab, p);
            // Lets the page update before it is photographed.
            KzUiRunFor(100);  // a few of the 50 ms ticks
            // The file name is model, entry, page and caption. For example, device 0, page 1 of
            // the Tawny gives "<folder>/Tawny-0-1-<caption>.png".
            const std::string name = folder + "/" + model + "-" + std::to_string(d) + "-" +
                                     std::to_string(p) + "-" +
                                     Narrow(ItemText(tab, TCM_GETITEMW, p)) + ".png";
            if (KzGdiSaveWindowPicture(dialog, name)) {
                result->written.push_back(name);
            } else {
                result->errors.push_back("could not write " + name);
            }
        }
    }
    // Closing with OK ends the modal dialog, so that Control_RunDLL returns.
    KzUiClick(dialog, IDOK);
}

void RunModel(std::uint16_t productId, const KzAppletSnapshotOptions& options,
              KzAppletSnapshotResult* result) {
    const KzSimUsbModel* model = KzSimFindModel(productId);
    // A product id missing from the table is named by its decimal value.
    const std::string name = model != nullptr
                                 ? Narrow(std::u16string(model->name.begin(), model->name.end()))
                                 : std::to_string(productId);
    KzMachine machine;
    // The service's Parameters key exists before the driver loads.
    machine.Registry().CreateKey(KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) +
                                 u"\\Parameters");
    machine.InstallDriverPackage(KzSimAudioDriverPackage(KZ_DRIVER_SERVICE_NAME));
    // GDI+ is installed, so the applet shows its pictures.
    machine.Files().AddFile("C:\\Windows\\System32\\gdiplus.dll", 5, 2, 0, 0);
    KzSimLoadDeviceProxy(machine, &KzProxyDriverEntry);
    // A load failure ends this model only. Nothing is plugged in yet, and the error is kept.
    if (!NT_SUCCESS(machine.LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry))) {
        result->errors.push_back(name + ": the driver did not load");
        return;
    }
    KzSimUsbBus usb;
    const KzSimUsbPlugged plugged =
        KzSimPlugIntoMachine(machine, usb, KZ_DRIVER_SERVICE_NAME, productId);
    // The device is started only when the driver accepted it. Otherwise the applet still runs and
    // shows its "no device" page.
    if (plugged.node != nullptr) {
        machine.StartDevice(plugged.node);
    }
    {
        KzProcessScope host(machine.CreateProcess(u"rundll32.exe", 32));
        // Queued before Control_RunDLL so that it handles the applet's modal dialog. It is cleared
        // afterwards so that a script left unused does not reach the next model.
        KzUserQueueModalScript(
            [&](HWND dialog) { Photograph(dialog, options.folder, name, result); });
        const std::string line = "\"" + options.modulePath + "\",0";
        Control_RunDLL(nullptr, nullptr, line.c_str(), SW_SHOW);
        KzUserClearModalScripts();
        const KzControlPanelRun run = KzShellLastControlPanelRun();
        // An applet that did not load is reported, and the teardown still runs.
        if (!run.loaded) {
            result->errors.push_back(name + ": the applet did not load from " + options.modulePath);
        }
    }
    if (plugged.device != nullptr) {
        // Without surprise removal. The device is removed from the machine and the bus before the
        // drivers are unloaded. The returned status is not checked.
        KzSimUnplugFromMachine(machine, usb, plugged, false);
    }
    // The drivers are unloaded in the reverse of their loading order.
    machine.UnloadDriver(KZ_DRIVER_SERVICE_NAME);
    machine.UnloadDriver(KZ_PROXY_SERVICE_NAME);
}

}  // namespace

KzAppletSnapshotResult KzRunAppletSnapshots(const KzAppletSnapshotOptions& options) {
    KzAppletSnapshotResult result;
    std::vector<std::uint16_t> products = options.products;
    // An empty list means every model, in table order. Errors pile up in the result, and no model
    // stops the ones after it.
    if (products.empty()) {
        for (const KzSimUsbModel& model : KzSimUsbModels()) {
            products.push_back(model.productId);
        }
    }
    for (std::uint16_t productId : products) {
        RunModel(productId, options, &result);
    }
    return result;
}

int KzAppletCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    CLI::App app{"kzrun applet: pictures of the Control Panel applet's dialog", "kzrun applet"};
    KzAppletSnapshotOptions options;
    options.modulePath = kKzAppletModulePath;
    std::vector<std::string> models;
    app.add_option("--snapshots", options.folder, "folder for the PNG pictures (must exist)")
        ->required();
    app.add_option("-m,--model", models, "a model to plug in (repeatable; default: every model)");
    try {
        // CLI11 treats the first element it gets as the program name, so the options are read from
        // argv[2] on.
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), out);
        return KZ_EXIT_OK;
    } catch (const CLI::ParseError& e) {
        std::fprintf(err, "kzrun applet: %s\nRun 'kzrun applet --help' for the options.\n",
                     e.what());
        return KZ_EXIT_USAGE;
    }
    // Names are checked before the folder, with SameName's rules, so "catrix_z5" is accepted. One
    // unknown name stops the command before any picture is taken.
    for (const std::string& model : models) {
        const KzSimUsbModel* found = KzSimFindModelByName(model);
        if (found == nullptr) {
            std::fprintf(err, "kzrun applet: no model named \"%s\"\n", model.c_str());
            return KZ_EXIT_USAGE;
        }
        options.products.push_back(found->productId);
    }
    // The folder is never created here; it must already exist.
    if (!std::filesystem::is_directory(options.folder)) {
        std::fprintf(err, "kzrun applet: the folder \"%s\" does not exist\n",
                     options.folder.c_str());
        return KZ_EXIT_FILE;
    }
    const KzAppletSnapshotResult result = KzRunAppletSnapshots(options);
    for (const std::string& written : result.written) {
        std::fprintf(out, "wrote %s\n", written.c_str());
    }
    for (const std::string& error : result.errors) {
        std::fprintf(err, "kzrun applet: %s\n", error.c_str());
    }
    // Any error makes the run fail, even when some pictures were written.
    return result.errors.empty() ? KZ_EXIT_OK : KZ_EXIT_FAILED;
}

/*
 * Runs one kzrun request on a simulated machine and fills a KzRunReport for the text summary and
 * JSON alike. A Run object does it in order: Preflight checks every file and input with no machine
 * yet. Execute then builds the machine, installs the package, loads the proxy and the driver, runs
 * the device and its jobs, unloads, and saves the registry. It then draws the plot once the
 * machine is gone. Every step reports through Error, which prints and records. Steps raise the
 * shared stepFailure_ with std::max. Decide then turns that, the jobs' events, interruptions and
 * leaks into one exit code.
 */
#include "tools/kzrun/runner.h"

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/io/process.h"
#include "platform/io/unicode_string.h"
#include "platform/kernel/clock.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_driver_entries.h"
#include "sim/machine.h"
#include "sim/sim_device_proxy.h"
#include "sim/usb/sim_driver_package.h"
#include "sim/usb/sim_usb_plug.h"
#include "tools/kzrun/asio_drivers.h"
#include "tools/kzrun/asio_jobs.h"
#include "tools/kzrun/build_paths.h"
#include "tools/kzrun/device_list.h"
#include "tools/kzrun/exit_codes.h"
#include "tools/kzrun/file_checks.h"
#include "tools/kzrun/interrupt.h"
#include "tools/kzrun/midi_file.h"
#include "tools/kzrun/midi_job.h"
#include "tools/kzrun/model_formats.h"
#include "tools/kzrun/play_job.h"
#include "tools/kzrun/plot.h"
#include "tools/kzrun/record_job.h"
#include "tools/kzrun/request_trace.h"
#include "tools/kzrun/service_road.h"
#include "tools/kzrun/sound_source.h"
#include "tools/kzrun/taliq_client.h"

namespace {

// The driver's SelectedInput while the Parameters key holds none (its load default).
constexpr std::uint32_t kDefaultSelectedInput = 9;
// How long (machine time) the application waits to hear a device change.
constexpr unsigned kApplicationWaitMs = 5000;

// One Run serves one KzRun call. It holds references to the caller's options and report, which
// must outlive it.
class Run {
  public:
    Run(const KzRunOptions& options, KzRunReport& report, std::FILE* log, std::FILE* err)
        : options_(options), report_(report), log_(log), err_(err) {}

    int Execute();

  private:
    int Preflight();
    bool CheckInput(const std::string& path, std::uint32_t rate, const char* job);
    bool CheckFiles();
    // Which jobs this run does (none with --no-device, --list-devices or --settings).
    bool Jobs() const {
        return options_.device && !options_.listDevices && !options_.settingsJob.show;
    }
    bool RecordRuns() const { return Jobs() && options_.record.enabled; }
    bool PlayRuns() const { return Jobs() && options_.play.enabled; }
    bool MidiRuns() const { return Jobs() && options_.midi.Enabled(); }
    // ASIO is a road only for record and play; a MIDI job with --via asio still runs by the pins.
    bool AsioRuns() const { return options_.via == KzRoad::Asio && (RecordRuns() || PlayRuns()); }
    void RunDevice(KzMachine& machine);
    void RunJobs(KzMachine& machine, const KzJobDevice& target);
    void Unload(KzMachine& machine);
    // Each loaded driver with its started devices.
    static std::vector<std::string> LoadedDrivers(KzMachine& machine);
    void WritePlot();
    int Decide();

    // Steps appear only with --verbose, never in JSON mode, and only when there is a log stream.
    void Step(const std::string& text) {
        if (options_.verbosity == KzVerbosity::Verbose && !options_.json && log_ != nullptr) {
            std::fprintf(log_, "%s\n", text.c_str());
        }
    }
    // Each error goes both to standard error and into the report, so text and JSON summaries list
    // the same errors.
    void Error(const std::string& text) {
        std::fprintf(err_, "kzrun: %s\n", text.c_str());
        std::fflush(err_);
        report_.errors.push_back(text);
    }
    std::string Parameters(KzMachine& machine) const;

    const KzRunOptions& options_;
    KzRunReport& report_;
    std::FILE* log_;
    std::FILE* err_;
    int stepFailure_ = KZ_EXIT_OK;  // the status a failed step asks for
    LONGLONG machineStarted_ = 0;   // simulated time when the machine came up
    double unloadSeconds_ = 0.0;    // simulated seconds from then to the driver's unload
    KzLockedFormat lockedFormat_;   // the format the jobs' pins must ask for, under the lock
};

std::string ModelName(std::uint16_t productId) {
    return std::string(KzProductName(productId));
}

// Fills the report's heading fields first, so even a run that stops in Preflight reports its
// registry, clock and model.
int Run::Execute() {
    report_.registry =
        options_.settings.registryFile.empty() ? "in memory" : options_.settings.registryFile;
    report_.windows6OrLater = options_.settings.windows6OrLater;
    char clock[48];
    // A clock speed of 2 gives "real time x2"; %g drops trailing zeros.
    std::snprintf(clock, sizeof clock, "real time x%g", options_.settings.clockSpeed);
    report_.clock = options_.realTime ? clock : "virtual";
    report_.productId = options_.productId;
    report_.model = ModelName(options_.productId);
    report_.strict = options_.strict;
    report_.plotPath = options_.plotPath;
    report_.road = options_.via == KzRoad::Asio       ? "asio"
                   : options_.via == KzRoad::Services ? "services"
                                                      : "pins";
    // Preflight runs before any machine exists, so a failed check leaves the registry file and all
    // outputs untouched.
    if (const int status = Preflight(); status != KZ_EXIT_OK) {
        report_.exitCode = status;
        return status;
    }
    {
        // The machine lives only in this block and is destroyed before the plot is written.
        KzMachine machine(options_.settings);
        machineStarted_ = KzClockNow();
        Step("machine: registry " + report_.registry + ", Windows " +
             (report_.windows6OrLater ? "6 or later" : "before 6") + ", clock " + report_.clock);
        // The package's installation creates the service's Parameters key; the
        // driver only opens it, and writes its values back there.
        const std::u16string parameters =
            KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) + u"\\Parameters";
        // The key is created only when missing, so values already in a loaded registry file are
        // kept.
        if (!machine.Registry().KeyExists(parameters)) {
            machine.Registry().CreateKey(parameters);
        }
        machine.InstallDriverPackage(KzSimAudioDriverPackage(KZ_DRIVER_SERVICE_NAME));
        // The device proxy comes first, as at boot: the driver registers on it when the device
        // starts. Without it the driver runs on, without the proxy link.
        report_.proxyLoadStatus =
            KzSimLoadDeviceProxy(machine, &KzProxyDriverEntry) != nullptr ? "ok" : "failed";
        Step("load " + KzToUtf8(KZ_PROXY_SERVICE_NAME) + ": " + report_.proxyLoadStatus);
        const NTSTATUS loaded = machine.LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry);
        report_.loadStatus = KzDescribeStatus(loaded);
        report_.loaded = NT_SUCCESS(loaded);
        Step("load " + KzToUtf8(KZ_DRIVER_SERVICE_NAME) + ": " + report_.loadStatus);
        // When the driver does not load, the device and Unload are skipped, but the registry is
        // still saved below.
        if (!report_.loaded) {
            Error("the driver did not load: " + report_.loadStatus);
            stepFailure_ = KZ_EXIT_FAILED;
        } else {
            report_.parametersBefore = Parameters(machine);
            // The package's ASIO drivers, for a host's road and for the listing.
            std::unique_ptr<KzAsioInstallation> asio;
            // The ASIO drivers are installed only when they will be listed or used, and never with
            // --no-device.
            if (options_.device && (options_.listDevices || AsioRuns())) {
                asio = std::make_unique<KzAsioInstallation>(machine, kKzAsioDriverDir);
                Step("ASIO drivers registered: " + std::to_string(asio->Registered()));
                for (const std::string& error : asio->Errors()) {
                    Error("ASIO drivers: " + error);
                    // ASIO installation errors fail the run only on the ASIO road; for a listing
                    // they are reported, and std::max leaves stepFailure_ as it was.
                    stepFailure_ = std::max(stepFailure_, AsioRuns() ? KZ_EXIT_FAILED : 0);
                }
            }
            if (options_.device) {
                RunDevice(machine);
            }
            Unload(machine);
        }
        // Saved whatever happened to the driver, and the save failure raises the status to
        // KZ_EXIT_FILE unless a larger one is already set.
        report_.registrySaved = machine.SaveRegistry();
        if (!report_.registrySaved) {
            Error("could not save the registry to " + options_.settings.registryFile);
            stepFailure_ = std::max(stepFailure_, KZ_EXIT_FILE);
        }
    }
    WritePlot();
    report_.exitCode = Decide();
    return report_.exitCode;
}

// Checks run cheapest and widest first: the file set, the registry, the audio inputs, the MIDI
// files, and only then is the default out/ folder made.
int Run::Preflight() {
    // Every file first, before anything is read or written.
    if (!CheckFiles()) {
        return KZ_EXIT_FILE;
    }
    const std::string& registry = options_.settings.registryFile;
    if (!registry.empty()) {
        std::error_code ec;
        std::string why;
        KzRegistry probe;
        // A missing registry file is fine, since it will be written at the end. One that exists
        // must load into a throwaway KzRegistry first, so a broken file is never overwritten.
        if (std::filesystem::exists(registry, ec) && !probe.LoadFromFile(registry, &why)) {
            Error("the registry file " + registry + " does not load (" + why +
                  "); it is left as it is");
            return KZ_EXIT_FILE;
        }
    }
    // CheckInput records its own status in stepFailure_ (KZ_EXIT_FILE or KZ_EXIT_USAGE), and
    // Preflight returns that.
    if (RecordRuns() && !options_.record.inputPath.empty() &&
        !CheckInput(options_.record.inputPath, options_.record.rate, "record")) {
        return stepFailure_;
    }
    if (PlayRuns() && !options_.play.inputPath.empty() &&
        !CheckInput(options_.play.inputPath, options_.play.rate, "play")) {
        return stepFailure_;
    }
    // Each MIDI file is read in full only to prove it parses; the messages are discarded here.
    for (const std::string* midiFile : {&options_.midi.sendFile, &options_.midi.feedFile}) {
        std::vector<KzTimedMidiMessage> messages;
        std::string why;
        if (MidiRuns() && !midiFile->empty() && !KzReadMidiFile(*midiFile, &messages, &why)) {
            Error(why);
            return KZ_EXIT_FILE;
        }
    }
    // Only the default out/ folder is made, and only once every check passed.
    for (const std::string* output :
         {&options_.record.outputPath, &options_.play.deviceOutputPath}) {
        std::string why;
        // Each default output is paired with its own job, so out/ is made only for a job that will
        // write into it.
        const bool runs = output == &options_.record.outputPath ? RecordRuns() : PlayRuns();
        if (runs && KzIsDefaultOutput(*output) && !KzMakeFolderOf(*output, &why)) {
            Error(why);
            return KZ_EXIT_FILE;
        }
    }
    return KZ_EXIT_OK;
}

// The input can be read, and the model takes its rate (or the rate asked for).
bool Run::CheckInput(const std::string& path, std::uint32_t rate, const char* job) {
    KzFileSource probe;
    std::string why;
    if (!probe.Open(path, &why)) {
        Error(why);
        stepFailure_ = KZ_EXIT_FILE;
        return false;
    }
    // Without --rate the pin rate is the file's own, so the conversion test passes trivially; with
    // a 44100 Hz file and --rate 48000 both tests use 48000.
    const std::uint32_t pinRate = rate != 0 ? rate : probe.Info().rate;
    if (!KzCanConvertRate(probe.Info().rate, pinRate)) {
        Error(std::string("the ") + job + " job's " + path + " is at " +
              std::to_string(probe.Info().rate) + " Hz, too far from " + std::to_string(pinRate) +
              " Hz to convert (at most 256 times apart)");
        stepFailure_ = KZ_EXIT_USAGE;
        return false;
    }
    // The model test uses the pin rate, not the file's, so --rate can bring a file the model
    // refuses into range.
    const KzModelFormats formats = KzFormatsOfModel(options_.productId);
    if (!KzModelTakesRate(formats, pinRate)) {
        Error(std::string("the ") + job + " job's " + path + " is at " + std::to_string(pinRate) +
              " Hz, which the " + formats.name + " does not take; it takes " +
              KzDescribeAcceptedFormats(formats) + " (--rate converts the file)");
        stepFailure_ = KZ_EXIT_USAGE;
        return false;
    }
    return true;
}

// Every file the run reads or writes: each output can be written, and no
// file the run writes is another of them (compared as the file system sees
// them), standard output included when it is a file.
bool Run::CheckFiles() {
    // The list holds only files this run will touch, so a file of a skipped job cannot clash.
    std::vector<KzRunFile> files;
    if (RecordRuns()) {
        if (!options_.record.inputPath.empty()) {
            files.push_back({options_.record.inputPath, "the record job's input", false});
        }
        files.push_back({options_.record.outputPath, "the recording", true});
    }
    if (PlayRuns()) {
        if (!options_.play.inputPath.empty()) {
            files.push_back({options_.play.inputPath, "the file to play", false});
        }
        files.push_back({options_.play.deviceOutputPath, "the device output", true});
    }
    if (MidiRuns() && !options_.midi.sendFile.empty()) {
        files.push_back({options_.midi.sendFile, "the MIDI file to send", false});
    }
    if (MidiRuns() && !options_.midi.feedFile.empty()) {
        files.push_back({options_.midi.feedFile, "the MIDI file to feed", false});
    }
    if (!options_.settings.registryFile.empty()) {
        files.push_back({options_.settings.registryFile, "the registry file", true});
    }
    if (!options_.plotPath.empty()) {
        files.push_back({options_.plotPath, "the plot", true});
    }
    for (const KzRunFile& file : files) {
        std::string why;
        // A default output may lack its folder here, since Preflight makes out/ later; any other
        // output's folder must already exist.
        if (file.writes && !KzCheckOutputPath(file.path, KzIsDefaultOutput(file.path), &why)) {
            Error(file.what + ": " + why);
            return false;
        }
    }
    if (log_ != nullptr) {
        // Standard output joins with an empty path and its stream handle only for the clash test,
        // so a summary redirected into the recording is caught.
        files.push_back({"", "the summary on standard output", true, log_});
    }
    const std::string clash = KzFindFileClash(files);
    if (!clash.empty()) {
        Error(clash + "; nothing was written");
        return false;
    }
    return true;
}

// Lists every value under the driver's Parameters key: values A=1 and a string B give "A=1 B=(not
// a DWORD)"; an empty key gives "none stored".
std::string Run::Parameters(KzMachine& machine) const {
    const std::u16string key = KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) + u"\\Parameters";
    const auto names = machine.Registry().ValueNames(key);
    if (names.empty()) {
        return "none stored";
    }
    std::string text;
    for (const auto& name : names) {
        const auto value = machine.Registry().GetDword(key, name);
        if (!text.empty()) {
            text += ' ';
        }
        text += KzToUtf8(name);
        text += '=';
        text += value ? std::to_string(*value) : std::string("(not a DWORD)");
    }
    return text;
}

// Plugs the device, starts it, runs the listing, settings and jobs, then removes it. The
// isochronous counters and request trace are taken before the device leaves.
void Run::RunDevice(KzMachine& machine) {
    KzRequestTrace trace;
    KzSimUsbBus usb;
    // The application starts before the device comes, so it hears it arrive.
    KzTaliqClient application;
    bool applicationRuns = false;
    if (options_.asApplication) {
        applicationRuns = application.Start(machine, kKzTaliqModulePath, &report_.applicationError);
        Step(applicationRuns ? "application started: " + std::string(TALIQ_MODULE_NAME)
                             : "application failed: " + report_.applicationError);
    }
    const KzSimUsbPlugged plugged =
        KzSimPlugIntoMachine(machine, usb, KZ_DRIVER_SERVICE_NAME, options_.productId);
    report_.plugStatus = plugged.node != nullptr ? "added" : "refused by the driver";
    Step("plug " + report_.model + ": " + report_.plugStatus);
    // On refusal the device may still exist on the bus without a node, so it is taken off the bus
    // before returning.
    if (plugged.node == nullptr) {
        Error("the driver refused the " + report_.model);
        stepFailure_ = KZ_EXIT_FAILED;
        if (plugged.device != nullptr) {
            usb.Remove(plugged.device);
        }
        return;
    }
    trace.Watch(plugged.device);
    // The hook sees the device after the trace watches it and before it starts, so injected faults
    // show up in the request list.
    if (options_.onPlugged) {
        options_.onPlugged(*plugged.device);
    }
    KzDeviceNode* node = plugged.node;
    PDEVICE_OBJECT fdo = node->functionalDevice;
    const NTSTATUS started = machine.StartDevice(node);
    report_.startStatus = KzDescribeStatus(started);
    Step("start device: " + report_.startStatus);
    if (!NT_SUCCESS(started)) {
        Error("the device did not start: " + report_.startStatus);
        stepFailure_ = KZ_EXIT_FAILED;
    } else {
        report_.drivers = LoadedDrivers(machine);
        if (applicationRuns) {
            // Waits up to kApplicationWaitMs of machine time for one change, the arrival, so the
            // device list that follows includes the device.
            application.Changes(1, kApplicationWaitMs);  // the arrival, before the list
            report_.applicationDevices = application.Devices();
        }
        if (options_.listDevices) {
            report_.deviceLists[0] = KzListDevicesAsControlProgram(machine, 32);
            report_.deviceLists[1] = KzListDevicesAsControlProgram(machine, 64);
            // The ASIO listing is taken inside a 64-bit process that lives until this block ends.
            KzProcessScope host(machine.CreateProcess(u"C:\\Apps\\asiohost.exe", 64));
            report_.asioDrivers = KzDescribeAsioDrivers(KzListAsioDrivers());
        }
        // Runs even when no setting was asked for, since the report also carries the gain the
        // runner keeps.
        report_.settings = KzRunSettingsJob(machine, options_.settingsJob);
        for (const std::string& error : report_.settings.errors) {
            Error(error);
            stepFailure_ = std::max(stepFailure_, KZ_EXIT_FAILED);
        }
        // Read before the jobs so each job can follow the format the driver has locked.
        lockedFormat_ = KzDriverLockedFormat(machine);
        if (RecordRuns() || PlayRuns() || MidiRuns()) {
            const std::u16string key =
                KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) + u"\\Parameters";
            // The driver's input choice as stored; when the key holds none, the driver's load
            // default is used.
            const auto selected = machine.Registry().GetDword(key, u"SelectedInput");
            RunJobs(machine, {fdo, plugged.device, options_.productId,
                              selected.value_or(kDefaultSelectedInput), options_.progress,
                              !options_.meters    ? KzMeterView::Mode::Off
                              : options_.progress ? KzMeterView::Mode::Live
                                                  : KzMeterView::Mode::Plain,
                              err_});
        }
    }
    if (NT_SUCCESS(started) && options_.surpriseRemoval) {
        plugged.device->Unplug();  // out of the bus first, as a pulled cable
        // Surprise removal only applies to a started device; the node is then marked removed and
        // the normal removal below is skipped.
        report_.surpriseRemovalStatus = KzDescribeStatus(machine.SurpriseRemoveDevice(node));
        Step("surprise removal: " + report_.surpriseRemovalStatus);
    }
    // The device's log is complete once it leaves the bus (nothing reaches it then).
    const std::uint64_t packetsIn = plugged.device->IsochPacketsIn();
    const std::uint64_t packetsOut = plugged.device->IsochPacketsOut();
    const std::uint64_t bytesOut = plugged.device->SinkBytesTotal();
    // Unplugged here again for the normal path; the counters above were read first, as the
    // device's totals.
    plugged.device->Unplug();
    trace.Unwatch(plugged.device->Log());
    if (!node->removed) {
        report_.removeStatus =
            KzDescribeStatus(KzSimUnplugFromMachine(machine, usb, plugged, false));
        Step("remove device: " + report_.removeStatus);
    } else {
        // After a surprise removal the machine already removed the node, so only the bus entry and
        // the simulated device are dropped.
        machine.ForgetBusDevice(plugged.instanceId);
        usb.Remove(plugged.device);
    }
    if (applicationRuns) {
        // The removal, then the application stops and unloads the library.
        report_.applicationChanges = application.Changes(2, kApplicationWaitMs);
        application.Stop();
        Step("application stopped");
    }
    report_.requests = trace.Lines();
    char iso[160];
    std::snprintf(
        iso, sizeof iso, "%llu IN packets, %llu OUT packets carrying %llu bytes to the device",
        static_cast<unsigned long long>(packetsIn), static_cast<unsigned long long>(packetsOut),
        static_cast<unsigned long long>(bytesOut));
    report_.isochronous = iso;
    report_.parametersAfter = Parameters(machine);
}

// The record job, then the play job (by default it plays the recording), as
// one application process of the machine.
void Run::RunJobs(KzMachine& machine, const KzJobDevice& device) {
    // Every job runs inside one 64-bit application process, created here and ended when this
    // function returns.
    KzProcessScope application(machine.CreateProcess(u"kzrun.exe", 64));
    bool ok = true;
    // On the service road the runner is a control program too: MIDI and the meters go through
    // the device manager's services.
    std::unique_ptr<KzControlProgram> program;
    KzJobDevice target = device;
    // The spectrum is computed only when a plot will be drawn.
    target.spectrum = !options_.plotPath.empty();
    if (options_.via == KzRoad::Services) {
        program = std::make_unique<KzControlProgram>();
        // On the service road the meters come through the control program's reader instead of the
        // driver's pins.
        if (target.meters != KzMeterView::Mode::Off) {
            target.meterReader = program->MeterReader();
        }
    }
    // A model without MIDI pins takes no MIDI job: refused before any job runs, whatever else
    // was asked, so that every such model answers alike.
    if (options_.midi.Enabled() && options_.via != KzRoad::Services &&
        !KzOffersMidiPins(target.fdo)) {
        KzMidiResult refused;
        refused.error = "the " + report_.model + " has no MIDI pins: a MIDI job cannot run on it";
        refused.exitCode = KZ_EXIT_USAGE;
        report_.midi = refused;
        Error("midi: " + refused.error);
        stepFailure_ = std::max(stepFailure_, refused.exitCode);
        return;
    }
    if (options_.record.enabled) {
        Step("record: " + options_.record.outputPath);
        // Each job is a copy passed through KzFollowFormatLock with the locked format; the options
        // themselves stay unchanged.
        const KzRecordJob job = KzFollowFormatLock(options_.record, lockedFormat_);
        report_.jobs.push_back(options_.via == KzRoad::Asio ? KzRunAsioRecordJob(job, target)
                                                            : KzRunRecordJob(job, target));
        // A failed or interrupted job stops the later ones: play and MIDI run only if each earlier
        // job succeeded.
        ok = report_.jobs.back().ok && !report_.jobs.back().interrupted;
    }
    if (ok && options_.play.enabled) {
        // With no play file the play job reads the recording the record job just wrote.
        const std::string input =
            options_.play.inputPath.empty() ? options_.record.outputPath : options_.play.inputPath;
        Step("play: " + input);
        const KzPlayJob job = KzFollowFormatLock(options_.play, lockedFormat_);
        report_.jobs.push_back(options_.via == KzRoad::Asio ? KzRunAsioPlayJob(job, input, target)
                                                            : KzRunPlayJob(job, input, target));
        ok = report_.jobs.back().ok && !report_.jobs.back().interrupted;
    }
    if (ok && options_.midi.Enabled()) {
        Step("midi");
        // The service road sends MIDI through the control program; the pins and ASIO roads use the
        // MIDI pins.
        report_.midi = program != nullptr ? KzRunServiceMidiJob(options_.midi, target, *program)
                                          : KzRunMidiJob(options_.midi, target);
        if (!report_.midi->ok) {
            Error("midi: " + report_.midi->error);
            stepFailure_ = std::max(stepFailure_, report_.midi->exitCode);
        }
    }
    // Warnings are printed but are not errors and do not change the status; a job error raises it
    // to the job's own exit code.
    for (const KzJobReport& job : report_.jobs) {
        for (const std::string& warning : job.warnings) {
            std::fprintf(err_, "kzrun: warning: %s\n", warning.c_str());
        }
        if (!job.error.empty()) {
            Error(job.name + ": " + job.error);
            stepFailure_ = std::max(stepFailure_, job.exitCode);
        }
    }
}

// Unloads the driver, times its unload for the leak events, splits its leak description into
// lines, then unloads the proxy.
void Run::Unload(KzMachine& machine) {
    const KzUnloadReport unload = machine.UnloadDriver(KZ_DRIVER_SERVICE_NAME);
    // The clock counts in 100-ns units, so 25,000,000 ticks since the machine came up give 2.5
    // seconds.
    unloadSeconds_ = static_cast<double>(KzClockNow() - machineStarted_) / 1e7;
    report_.unloadClean = unload.Clean();
    if (!unload.Clean()) {
        std::string text = unload.Describe();
        std::size_t start = 0;
        // Each line of the description becomes one leak: "a\nb" gives "a" and "b", and a trailing
        // newline adds no empty entry.
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            report_.leaks.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
    }
    // Then the proxy, which the driver has let go of.
    if (machine.Driver(KZ_PROXY_SERVICE_NAME) != nullptr) {
        const KzUnloadReport proxy = machine.UnloadDriver(KZ_PROXY_SERVICE_NAME);
        if (!proxy.Clean()) {
            report_.unloadClean = false;
            report_.leaks.push_back(KzToUtf8(KZ_PROXY_SERVICE_NAME) + ": " + proxy.Describe());
        }
    }
    Step(std::string("unload: ") + (report_.unloadClean ? "clean" : "left things behind"));
}

// One line per loaded service, counting its started and not removed nodes: "name: 1 device",
// "name: 0 devices".
std::vector<std::string> Run::LoadedDrivers(KzMachine& machine) {
    std::vector<std::string> lines;
    for (const std::u16string& service : machine.LoadedServices()) {
        int started = 0;
        for (const auto& node : machine.Devices()) {
            started += node->service == service && node->started && !node->removed ? 1 : 0;
        }
        lines.push_back(KzToUtf8(service) + ": " + std::to_string(started) +
                        (started == 1 ? " device" : " devices"));
    }
    return lines;
}

// Runs after the machine is gone and draws only jobs that wrote their output and measured levels.
void Run::WritePlot() {
    if (options_.plotPath.empty()) {
        return;
    }
    std::vector<KzPlotSeries> series;
    for (const KzJobReport& job : report_.jobs) {
        if (job.written && !job.signal.levelDbfs.empty()) {
            series.push_back(job.signal);
        }
    }
    report_.plotWritten = KzWritePlot(options_.plotPath, series, &report_.plotError);
    if (!report_.plotWritten) {
        Error("--plot: " + report_.plotError);
        // No series to draw counts as a failed run; a plot that could not be written counts as a
        // file error.
        stepFailure_ = std::max(stepFailure_, series.empty() ? KZ_EXIT_FAILED : KZ_EXIT_FILE);
    }
}

// Failures are gathered first, then the exit code is chosen by precedence: an interruption, then
// any failed step, then any failed check.
int Run::Decide() {
    // A clock at or below the wall clock's speed never counts as too fast.
    const bool fastClock = options_.realTime && options_.settings.clockSpeed > 1.0;
    for (const KzJobReport& job : report_.jobs) {
        for (const KzRunEvent& event : job.events) {
            // A faster clock that loses audio means the stack could not keep up:
            // that fails the run whether or not it is strict.
            if (options_.strict || (fastClock && event.kind != "rate mismatch")) {
                KzRunEvent failure = event;
                failure.text = job.name + ": " + event.text;
                report_.failures.push_back(failure);
            }
        }
    }
    for (const std::string& leak : report_.leaks) {
        // Each leak is timed at the driver's unload in simulated seconds.
        report_.failures.push_back({unloadSeconds_, "leak", leak});
    }
    if (!report_.failures.empty()) {
        for (const KzRunEvent& failure : report_.failures) {
            char at[32];
            std::snprintf(at, sizeof at, "%.3f s", failure.seconds);
            std::fprintf(err_, "kzrun: check failed: %s at %s: %s\n", failure.kind.c_str(), at,
                         failure.text.c_str());
        }
        // The hint appears only when the clock alone, not --strict, turned events into failures.
        if (fastClock && !options_.strict) {
            std::fprintf(err_,
                         "kzrun: the stack did not keep up with a clock %g times real time; "
                         "try a lower --clock-speed\n",
                         options_.settings.clockSpeed);
        }
        std::fflush(err_);
    }
    // An interruption outranks every other outcome, even a failed step.
    const bool interrupted = std::any_of(report_.jobs.begin(), report_.jobs.end(),
                                         [](const KzJobReport& j) { return j.interrupted; });
    if (interrupted) {
        return KZ_EXIT_INTERRUPTED;
    }
    if (stepFailure_ != KZ_EXIT_OK) {
        return stepFailure_;
    }
    return report_.failures.empty() ? KZ_EXIT_OK : KZ_EXIT_CHECKS;
}

}  // namespace

// A temporary Run writes into *report, which must not be null, and returns the exit code it also
// stores there.
int KzRun(const KzRunOptions& options, KzRunReport* report, std::FILE* log, std::FILE* err) {
    return Run(options, *report, log, err).Execute();
}

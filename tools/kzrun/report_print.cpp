// The summary of a run: text for people, JSON for scripts (the same facts).
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/kzrun/engine_query.h"
#include "tools/kzrun/job_device.h"
#include "tools/kzrun/json_writer.h"
#include "tools/kzrun/midi_bytes.h"
#include "tools/kzrun/midi_out_pipe.h"
#include "tools/kzrun/runner.h"

namespace {

// Formats a dBFS figure with two decimals, so -6.0206 becomes "-6.02"; any non-finite value, NaN
// included, prints as "-inf".
std::string Db(double value) {
    if (!std::isfinite(value)) {
        return "-inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Event times get three decimals and the unit, so 1.5 prints as "1.500 s".
std::string Seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", value);
    return text;
}

// With two channels, index 0 and 1 are named L and R, so c must be 0 or 1 then. For any other
// channel count it returns null, and the caller prints the 1-based channel number instead.
const char* ChannelName(std::size_t c, std::size_t channels) {
    static const char* const kStereo[] = {"L", "R"};
    return channels == 2 ? kStereo[c] : nullptr;
}

// Builds the engine line from three cases, checked in order. Bypassed names the held variant only
// if the engine answered; next comes no answer; last, the variant with its active state. The input
// path ends every case: variant 3, active, input "A" gives "variant 3 (active); input: A".
std::string EngineText(const KzEngineReport& engine) {
    if (engine.bypassed) {
        return "not in the path" +
               (engine.answered ? " (it holds variant " + std::to_string(engine.variantType) + ")"
                                : std::string()) +
               "; input: " + engine.inputPath;
    }
    if (!engine.answered) {
        return "no answer from the tone engine; input: " + engine.inputPath;
    }
    return "variant " + std::to_string(engine.variantType) +
           (engine.variantActive ? " (active)" : " (not active)") + "; input: " + engine.inputPath;
}

// The ASIO road's lines in place of the pin's: the driver, its buffers and the latencies it
// reported, as the host asked for them.
void PrintAsioHost(std::FILE* out, const KzJobReport& job) {
    // Reached only when job.asio is set, since PrintJob checks it first; the dereference depends
    // on that.
    const KzAsioJobFacts& asio = *job.asio;
    // Joins the channel names with ", " and puts nothing before the first, so {"In 1", "In 2"}
    // gives "In 1, In 2".
    std::string channels;
    for (const std::string& name : asio.channels) {
        channels += (channels.empty() ? "" : ", ") + name;
    }
    // The record job lists the driver's inputs, and every other job its outputs; the rate printed
    // is the pin's.
    std::fprintf(out, "  ASIO host: %s at %u Hz, %s samples, %s %s; device stream %s\n",
                 asio.driver.c_str(), job.pinRate, asio.sampleType.c_str(),
                 job.name == "record" ? "inputs" : "outputs", channels.c_str(),
                 KzDescribeDeviceFormat(job.deviceFormat).c_str());
    // A rate of zero or less falls back to 1 so the millisecond figures below never divide by
    // zero; at 48000 Hz, 256 frames print as 5.33 ms.
    const double rate = asio.rate > 0.0 ? asio.rate : 1.0;
    std::fprintf(out,
                 "  ASIO buffers: %d frames (%.2f ms; the driver offers %d to %d); reported "
                 "latencies: input %d frames (%.2f ms), output %d frames (%.2f ms)\n",
                 asio.bufferFrames, 1000.0 * asio.bufferFrames / rate, asio.minFrames,
                 asio.maxFrames, asio.inputLatency, 1000.0 * asio.inputLatency / rate,
                 asio.outputLatency, 1000.0 * asio.outputLatency / rate);
}

// Prints one job's block. Name, source and warnings always print. The pin, engine, counts, levels,
// latency and events print only when both the pin rate and the device stream rate are nonzero.
void PrintJob(std::FILE* out, const KzJobReport& job) {
    const bool record = job.name == "record";
    std::fprintf(out, "%s:\n", job.name.c_str());
    // The record job's source is the sound fed to the device input, and other jobs name their
    // file; an empty source prints "-".
    std::fprintf(out, "  %s: %s\n", record ? "device input" : "file",
                 job.source.empty() ? "-" : job.source.c_str());
    for (const std::string& warning : job.warnings) {
        std::fprintf(out, "  warning: %s\n", warning.c_str());
    }
    if (job.pinRate != 0 && job.deviceFormat.rate != 0) {
        // On the ASIO road, the host's driver and buffer lines take the place of the pin line.
        if (job.asio) {
            PrintAsioHost(out, job);
        } else {
            std::fprintf(out, "  %s pin: %u Hz %u-bit stereo PCM; device stream %s\n",
                         record ? "capture" : "render", job.pinRate, job.pinBits,
                         KzDescribeDeviceFormat(job.deviceFormat).c_str());
        }
        std::fprintf(out, "  engine: %s\n", EngineText(job.engine).c_str());
        // The inputs line is for the record job only, and is left out when the description of the
        // inputs reached is empty.
        if (record && !KzDescribeInputsReached(job.engine).empty()) {
            std::fprintf(out, "  inputs: %s\n", KzDescribeInputsReached(job.engine).c_str());
        }
        for (const std::string& conversion : job.conversions) {
            std::fprintf(out, "  converted: %s\n", conversion.c_str());
        }
        // Three tallies. The ASIO road counts buffer switches, the pin road's record job counts
        // short and failed requests, and its play job counts failed requests and the frames the
        // device output carried.
        if (job.asio) {
            std::fprintf(out, "  %s %llu of %llu frames in %llu buffer switches\n",
                         record ? "recorded" : "played",
                         static_cast<unsigned long long>(job.frames),
                         static_cast<unsigned long long>(job.framesWanted),
                         static_cast<unsigned long long>(job.asio->switches));
            if (!record) {
                std::fprintf(out, "  the device output carried %llu frames\n",
                             static_cast<unsigned long long>(job.deviceFrames));
            }
        } else if (record) {
            std::fprintf(out,
                         "  recorded %llu of %llu frames in %u requests (%u short, %u failed)\n",
                         static_cast<unsigned long long>(job.frames),
                         static_cast<unsigned long long>(job.framesWanted), job.requests,
                         job.shortRequests, job.failedRequests);
        } else {
            std::fprintf(out,
                         "  played %llu of %llu frames in %u requests (%u failed); the device "
                         "output carried %llu frames\n",
                         static_cast<unsigned long long>(job.frames),
                         static_cast<unsigned long long>(job.framesWanted), job.requests,
                         job.failedRequests, static_cast<unsigned long long>(job.deviceFrames));
        }
        // One line per entry in levels; with two entries they read L and R, otherwise 1, 2, 3 and
        // so on.
        for (std::size_t c = 0; c < job.levels.size(); ++c) {
            const char* name = ChannelName(c, job.levels.size());
            // The temporary from std::to_string lives until the end of the full expression, so its
            // c_str() stays valid through the fprintf call.
            std::fprintf(out, "  channel %s: peak %s dBFS, RMS %s dBFS\n",
                         name != nullptr ? name : std::to_string(c + 1).c_str(),
                         Db(job.levels[c].peakDbfs).c_str(), Db(job.levels[c].rmsDbfs).c_str());
        }
        const char* latency = record ? "capture" : "render";
        // latencyMs is empty when no match for the sound's start was found, and the line then says
        // so instead of printing a number.
        if (job.latencyMs) {
            std::fprintf(out, "  %s latency: %.2f ms (%s)\n", latency, *job.latencyMs,
                         record ? "where the input's start lies in the recording, from its "
                                  "first frame"
                                : "where the file's start lies in the device's output, from the "
                                  "stream's first frame");
        } else {
            std::fprintf(out, "  %s latency: not measured (no match for the sound's start)\n",
                         latency);
        }
        std::fprintf(out, "  %s\n", job.counters.Describe().c_str());
        for (const KzRunEvent& event : job.events) {
            std::fprintf(out, "  %s: %s: %s\n", Seconds(event.seconds).c_str(), event.kind.c_str(),
                         event.text.c_str());
        }
    }
    // These three lines sit outside the rate check, so a job with either rate still zero still
    // reports whether it was interrupted, what it wrote and why it failed.
    if (job.interrupted) {
        std::fprintf(out, "  interrupted: the file holds what came so far\n");
    }
    if (job.written) {
        std::fprintf(out, "  wrote %s\n", job.outputPath.c_str());
    }
    if (!job.error.empty()) {
        std::fprintf(out, "  failed: %s\n", job.error.c_str());
    }
}

// Slot 0 of deviceLists holds the 32-bit control program's view and slot 1 the 64-bit one. Each
// prints with its heading only when non-empty, and so do the ASIO drivers.
void PrintDeviceLists(std::FILE* out, const KzRunReport& report) {
    for (int i = 0; i < 2; ++i) {
        if (!report.deviceLists[i].empty()) {
            std::fprintf(out, "devices as a %d-bit control program sees them:\n", i == 0 ? 32 : 64);
            for (const std::string& line : report.deviceLists[i]) {
                std::fprintf(out, "  %s\n", line.c_str());
            }
        }
    }
    if (!report.asioDrivers.empty()) {
        std::fprintf(out, "ASIO drivers, as an ASIO host finds them under SOFTWARE\\ASIO:\n");
        for (const std::string& line : report.asioDrivers) {
            std::fprintf(out, "  %s\n", line.c_str());
        }
    }
}

// Prints only when the settings job ran, with its lines in the order they were gathered.
void PrintSettings(std::FILE* out, const KzRunReport& report) {
    if (report.settings.ran) {
        std::fprintf(out, "settings, as a 32-bit control program sets and reads them:\n");
        for (const std::string& line : report.settings.lines) {
            std::fprintf(out, "  %s\n", line.c_str());
        }
    }
}

// Each of the three application parts prints on its own, so an error line can appear with or
// without the device and change lists.
void PrintApplication(std::FILE* out, const KzRunReport& report) {
    if (!report.applicationError.empty()) {
        std::fprintf(out, "application: %s\n", report.applicationError.c_str());
    }
    if (!report.applicationDevices.empty()) {
        std::fprintf(out, "devices as an application sees them through the library:\n");
        for (const std::string& line : report.applicationDevices) {
            std::fprintf(out, "  %s\n", line.c_str());
        }
    }
    if (!report.applicationChanges.empty()) {
        std::fprintf(out, "device changes the application heard:\n");
        for (const std::string& line : report.applicationChanges) {
            std::fprintf(out, "  %s\n", line.c_str());
        }
    }
}

// The text summary keeps a fixed order: machine, load, device, drivers, lists, jobs, MIDI,
// requests, removal, unload, plot and result. A quiet run prints nothing, and a list or settings
// run prints only its lists.
void PrintText(std::FILE* out, const KzRunReport& report, const KzRunOptions& options) {
    const KzVerbosity verbosity = options.verbosity;
    if (verbosity == KzVerbosity::Quiet) {
        return;  // errors and failed checks went to standard error as they came
    }
    if (options.listDevices || options.settingsJob.show) {
        // Only the lists, as --list-models prints only its list; errors went to standard error.
        PrintDeviceLists(out, report);
        PrintSettings(out, report);
        PrintApplication(out, report);
        return;
    }
    std::fprintf(out, "machine: registry %s, Windows %s, clock %s\n", report.registry.c_str(),
                 report.windows6OrLater ? "6 or later" : "before 6", report.clock.c_str());
    // An empty load status is read as a run that failed before the machine started, so the summary
    // ends there with the exit code.
    if (report.loadStatus.empty()) {
        std::fprintf(out, "result: failed before the machine started (exit %d)\n", report.exitCode);
        return;
    }
    std::fprintf(out, "device proxy: load %s\n", report.proxyLoadStatus.c_str());
    std::fprintf(out, "driver: load %s\n", report.loadStatus.c_str());
    std::fprintf(out, "  Parameters: %s\n", report.parametersBefore.c_str());
    // The device line waits for a plug status; a missing start status prints as "-".
    if (!report.plugStatus.empty()) {
        std::fprintf(out, "device: %s (product id 0x%04X) %s; start %s\n", report.model.c_str(),
                     report.productId, report.plugStatus.c_str(),
                     report.startStatus.empty() ? "-" : report.startStatus.c_str());
    }
    if (!report.drivers.empty()) {
        std::fprintf(out, "drivers:");
        // Driver names follow a single colon, joined by commas: "drivers: a, b".
        for (std::size_t i = 0; i < report.drivers.size(); ++i) {
            std::fprintf(out, "%s %s", i == 0 ? "" : ",", report.drivers[i].c_str());
        }
        std::fprintf(out, "\n");
    }
    PrintDeviceLists(out, report);
    PrintSettings(out, report);
    PrintApplication(out, report);
    for (const KzJobReport& job : report.jobs) {
        PrintJob(out, job);
    }
    if (report.midi) {
        KzPrintMidiResult(out, *report.midi, options.midi);
    }
    if (!report.requests.empty()) {
        std::fprintf(out, "requests, in the order they happened:\n");
        for (const KzRequestLine& line : report.requests) {
            std::string text = line.name;
            // Lines merged by the trace carry their count, so 120 equal data requests read as
            // "SRB_READ_DATA x120".
            if (line.count > 1) {
                text += " x" + std::to_string(line.count);
            }
            // The kind is padded to 3 columns, and when there is a result the name is padded to 52
            // so the results line up; a line without a result skips the name padding.
            if (line.result.empty()) {
                std::fprintf(out, "  %-3s %s\n", line.kind.c_str(), text.c_str());
            } else {
                std::fprintf(out, "  %-3s %-52s %s\n", line.kind.c_str(), text.c_str(),
                             line.result.c_str());
            }
            // The detail under each request appears only in verbose runs.
            if (verbosity == KzVerbosity::Verbose && !line.detail.empty()) {
                std::fprintf(out, "        %s\n", line.detail.c_str());
            }
        }
        // The isochronous line belongs to the request list and prints only with it.
        std::fprintf(out, "  isochronous: %s\n", report.isochronous.c_str());
    }
    if (!report.surpriseRemovalStatus.empty()) {
        std::fprintf(out, "surprise removal: %s\n", report.surpriseRemovalStatus.c_str());
    }
    if (!report.removeStatus.empty()) {
        std::fprintf(out, "remove device: %s\n", report.removeStatus.c_str());
    }
    if (!report.parametersAfter.empty()) {
        std::fprintf(out, "  Parameters: %s\n", report.parametersAfter.c_str());
    }
    // A clean unload ends the line; otherwise the leaks follow, one to a line.
    std::fprintf(out, "unload: %s\n", report.unloadClean ? "clean" : "left things behind:");
    for (const std::string& leak : report.leaks) {
        std::fprintf(out, "  %s\n", leak.c_str());
    }
    if (report.plotWritten) {
        std::fprintf(out, "plot: wrote %s\n", report.plotPath.c_str());
    }
    // Exit code 0 is the only one reported as ok.
    std::fprintf(out, "result: %s (exit %d)\n", report.exitCode == 0 ? "ok" : "failed",
                 report.exitCode);
}

// Writes each event as an object of seconds, kind and text under the given key; an empty list
// still opens and closes the array.
void JsonEvents(KzJsonWriter& json, std::string_view key, const std::vector<KzRunEvent>& events) {
    json.BeginArray(key);
    for (const KzRunEvent& event : events) {
        json.BeginObject();
        json.Number("seconds", event.seconds);
        json.String("kind", event.kind);
        json.String("text", event.text);
        json.EndObject();
    }
    json.EndArray();
}

// Writes a plain string array under the key; an empty vector still opens and closes it.
void JsonStrings(KzJsonWriter& json, std::string_view key,
                 const std::vector<std::string>& strings) {
    json.BeginArray(key);
    for (const std::string& s : strings) {
        json.String(s);
    }
    json.EndArray();
}

// Writes every field of one job whether or not the job got that far, so scripts find the same keys
// in each job; only the asio object depends on the road.
void JsonJob(KzJsonWriter& json, const KzJobReport& job) {
    json.BeginObject();
    json.String("name", job.name);
    json.Bool("ok", job.ok);
    json.Bool("interrupted", job.interrupted);
    json.String("error", job.error);
    json.String("source", job.source);
    JsonStrings(json, "warnings", job.warnings);
    json.BeginObject("pin");
    json.Integer("rate", job.pinRate);
    json.Integer("bits", job.pinBits);
    // The pin is always reported as two channels, matching the stereo pin line in the text.
    json.Integer("channels", 2);
    json.EndObject();
    json.BeginObject("device");
    // A stored device rate of 39062 is written as 39062.5, and every other rate as stored.
    json.Number("rate", job.deviceFormat.rate == 39062 ? 39062.5 : job.deviceFormat.rate);
    json.Integer("bits", job.deviceFormat.bits);
    // The float flag comes from the width alone: 32 bits means float.
    json.Bool("float", job.deviceFormat.bits == 32);
    json.Integer("inChannels", job.deviceFormat.inChannels);
    json.Integer("outChannels", job.deviceFormat.outChannels);
    json.EndObject();
    json.BeginObject("engine");
    json.Bool("answered", job.engine.answered);
    json.Integer("variant", job.engine.variantType);
    json.Bool("active", job.engine.variantActive);
    json.Bool("bypassed", job.engine.bypassed);
    json.String("inputPath", job.engine.inputPath);
    json.BeginArray("inputOfChannel");
    // Engine inputs are stored from 0 and written from 1, so a stored 0 appears as 1.
    for (const std::uint32_t input : job.engine.inputOfChannel) {
        json.Integer(input + 1);
    }
    json.EndArray();
    // This is the same inputs description the text prints, but here it is present even when empty.
    json.String("inputs", KzDescribeInputsReached(job.engine));
    json.EndObject();
    json.Integer("inputFramesOverFullScale",
                 static_cast<std::int64_t>(job.inputFramesOverFullScale));
    json.Number("inputPeakDbfs", job.inputPeakDbfs);
    JsonStrings(json, "conversions", job.conversions);
    json.Integer("framesWanted", static_cast<std::int64_t>(job.framesWanted));
    json.Integer("frames", static_cast<std::int64_t>(job.frames));
    json.Integer("deviceFrames", static_cast<std::int64_t>(job.deviceFrames));
    json.Integer("requests", job.requests);
    if (job.asio) {
        json.BeginObject("asio");
        json.String("driver", job.asio->driver);
        json.String("sampleType", job.asio->sampleType);
        JsonStrings(json, "channels", job.asio->channels);
        json.Integer("bufferFrames", job.asio->bufferFrames);
        json.Integer("minFrames", job.asio->minFrames);
        json.Integer("maxFrames", job.asio->maxFrames);
        json.Integer("inputLatencyFrames", job.asio->inputLatency);
        json.Integer("outputLatencyFrames", job.asio->outputLatency);
        json.Integer("switches", static_cast<std::int64_t>(job.asio->switches));
        json.EndObject();
    }
    json.Integer("shortRequests", job.shortRequests);
    json.Integer("failedRequests", job.failedRequests);
    json.BeginArray("channels");
    for (const KzChannelLevel& level : job.levels) {
        json.BeginObject();
        json.Number("peakDbfs", level.peakDbfs);
        json.Number("rmsDbfs", level.rmsDbfs);
        json.EndObject();
    }
    json.EndArray();
    // latencyMs is written as null, not left out, when it was not measured.
    json.Key("latencyMs");
    if (job.latencyMs) {
        json.Number(*job.latencyMs);
    } else {
        json.Null();
    }
    json.BeginObject("counters");
    json.Integer("renderUnderruns", job.counters.renderUnderruns);
    json.Integer("captureOverflows", job.counters.captureOverflows);
    json.Integer("inPacketErrors", job.counters.inPacketErrors);
    json.Integer("outPacketErrors", job.counters.outPacketErrors);
    json.Integer("lateStarts", job.counters.lateStarts);
    json.EndObject();
    JsonEvents(json, "events", job.events);
    json.String("output", job.outputPath);
    json.Bool("written", job.written);
    json.Number("seconds", job.seconds);
    json.EndObject();
}

// MIDI messages go out as their descriptions, not as raw bytes.
void JsonMidiMessages(KzJsonWriter& json, std::string_view key,
                      const std::vector<KzMidiBytes>& messages) {
    json.BeginArray(key);
    for (const KzMidiBytes& message : messages) {
        json.String(KzDescribeMidiMessage(message));
    }
    json.EndArray();
}

// The text hands MIDI to KzPrintMidiResult; the JSON instead lists each message group through
// JsonMidiMessages, and the device messages by their kind.
void JsonMidi(KzJsonWriter& json, const KzMidiResult& midi) {
    json.BeginObject("midi");
    json.Bool("ok", midi.ok);
    json.String("error", midi.error);
    json.Integer("writeRequests", static_cast<std::int64_t>(midi.writeRequests));
    json.Integer("refusedRequests", static_cast<std::int64_t>(midi.refusedRequests));
    json.Integer("controlEvents", static_cast<std::int64_t>(midi.controlEvents));
    json.Bool("hasMidiOut", midi.hasMidiOut);
    json.Bool("hasMidiIn", midi.hasMidiIn);
    JsonMidiMessages(json, "sent", midi.sent);
    JsonMidiMessages(json, "fed", midi.fed);
    JsonMidiMessages(json, "toDevice", midi.toDevice);
    JsonMidiMessages(json, "dropped", midi.dropped);
    json.BeginArray("deviceMessages");
    for (const auto& message : midi.deviceMessages) {
        json.String(KzDeviceMessageKind(message));
    }
    json.EndArray();
    JsonMidiMessages(json, "captured", midi.captured);
    json.EndObject();
}

// Builds the whole document in memory and writes it at once. It takes no options, so quiet and
// list runs produce the same full object. Devices, settings, application and midi are left out
// when they have nothing to show.
void PrintJson(std::FILE* out, const KzRunReport& report) {
    KzJsonWriter json;
    json.BeginObject();
    json.BeginObject("machine");
    json.String("registry", report.registry);
    json.Bool("windows6OrLater", report.windows6OrLater);
    json.String("clock", report.clock);
    json.EndObject();
    json.String("model", report.model);
    json.Integer("productId", report.productId);
    json.String("proxyLoad", report.proxyLoadStatus);
    json.String("load", report.loadStatus);
    json.String("parametersBefore", report.parametersBefore);
    json.String("plug", report.plugStatus);
    json.String("start", report.startStatus);
    JsonStrings(json, "drivers", report.drivers);
    // The devices object, ASIO drivers included, appears only when either control program list has
    // lines; ASIO drivers alone do not open it.
    if (!report.deviceLists[0].empty() || !report.deviceLists[1].empty()) {
        json.BeginObject("devices");
        JsonStrings(json, "controlProgram32", report.deviceLists[0]);
        JsonStrings(json, "controlProgram64", report.deviceLists[1]);
        JsonStrings(json, "asioDrivers", report.asioDrivers);
        json.EndObject();
    }
    json.String("via", report.road);
    if (report.settings.ran) {
        JsonStrings(json, "settings", report.settings.lines);
    }
    if (!report.applicationError.empty() || !report.applicationDevices.empty() ||
        !report.applicationChanges.empty()) {
        json.BeginObject("application");
        json.String("error", report.applicationError);
        JsonStrings(json, "devices", report.applicationDevices);
        JsonStrings(json, "changes", report.applicationChanges);
        json.EndObject();
    }
    json.BeginArray("jobs");
    for (const KzJobReport& job : report.jobs) {
        JsonJob(json, job);
    }
    json.EndArray();
    if (report.midi) {
        JsonMidi(json, *report.midi);
    }
    json.BeginArray("requests");
    for (const KzRequestLine& line : report.requests) {
        json.BeginObject();
        json.String("kind", line.kind);
        json.String("name", line.name);
        json.String("result", line.result);
        json.String("detail", line.detail);
        json.Integer("count", line.count);
        json.EndObject();
    }
    json.EndArray();
    json.String("isochronous", report.isochronous);
    json.String("surpriseRemoval", report.surpriseRemovalStatus);
    json.String("remove", report.removeStatus);
    json.String("parametersAfter", report.parametersAfter);
    json.Bool("unloadClean", report.unloadClean);
    JsonStrings(json, "leaks", report.leaks);
    json.Bool("registrySaved", report.registrySaved);
    // The plot path is written only when the plot was, and as an empty string otherwise.
    json.String("plot", report.plotWritten ? report.plotPath : "");
    json.Bool("strict", report.strict);
    JsonEvents(json, "failures", report.failures);
    JsonStrings(json, "errors", report.errors);
    json.Integer("exitCode", report.exitCode);
    json.EndObject();
    std::fputs(json.Text().c_str(), out);
}

}  // namespace

// Chooses JSON or text from the options, then flushes so the whole summary has left the stream's
// buffer when the call returns.
void KzPrintReport(std::FILE* out, const KzRunReport& report, const KzRunOptions& options) {
    if (options.json) {
        PrintJson(out, report);
    } else {
        PrintText(out, report, options);
    }
    std::fflush(out);
}

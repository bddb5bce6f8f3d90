#include "tools/kzrun/run_options.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/usb/sim_usb_plug.h"

namespace {

bool ParseNumber(const char* text, double low, double high, double* value) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != 0 || !(v >= low && v <= high)) {
        return false;
    }
    *value = v;
    return true;
}

bool ParseBits(const char* text, std::uint32_t* bits) {
    const std::string v = text;
    if (v != "16" && v != "24") {
        std::fprintf(stderr, "kzrun: --bits takes 16 or 24\n");
        return false;
    }
    *bits = v == "16" ? 16 : 24;
    return true;
}

}  // namespace

void KzPrintRunHelp() {
    std::printf(
        "usage: kzrun [options]\n"
        "\n"
        "Runs the driver on a simulated machine: loads it, plugs a simulated USB device\n"
        "in and starts it, then does the driver's job as an audio application would:\n"
        "  record: feeds the device's input with a WAV file (or a test tone) and records\n"
        "          it through the capture pin, through the tone engine, into a WAV file;\n"
        "  play:   plays a WAV file (by default the recording) through the render pin and\n"
        "          keeps what reached the device's output in a WAV file.\n"
        "Then it removes the device, unloads the driver and reports anything left behind.\n"
        "\n"
        "options:\n"
        "  --model NAME          plug in a simulated device of that model (default\n"
        "                        Brenlow; spaces or underscores, any case)\n"
        "  --input FILE          WAV file fed into the device's input (default: a test tone)\n"
        "  --tone-seconds S      length of the test tone (default 2)\n"
        "  --record FILE         where the recording goes (default out/record.wav)\n"
        "  --play FILE           WAV file to play (default: the recording)\n"
        "  --device-output FILE  where what reached the device's output goes\n"
        "                        (default out/device-output.wav)\n"
        "  --rate HZ             the pins' sample rate (default: the file's; 44100 for the\n"
        "                        tone); a file at another rate is resampled\n"
        "  --bits 16|24          the pins' sample size (default: 24 for 24-bit and float\n"
        "                        files, else 16)\n"
        "  --no-record           skip the record job\n"
        "  --no-play             skip the play job\n"
        "  --midi-send FILE      send a Standard MIDI File through the MIDI render pin and\n"
        "                        show what reached the device's MIDI OUT pipe\n"
        "  --midi-send-hex BYTES the same with bytes in hex (\"90 3C 40 80 3C 00\")\n"
        "  --midi-feed FILE      feed a Standard MIDI File into the device's MIDI input and\n"
        "                        show what the MIDI capture pin delivered\n"
        "  --midi-feed-hex BYTES the same with bytes in hex\n"
        "                        (a MIDI job runs instead of the record and play jobs\n"
        "                        unless an option of theirs is given too)\n"
        "  --registry FILE       keep the machine's registry in FILE (loaded at start,\n"
        "                        saved at the end) so settings survive between runs\n"
        "  --windows VERSION     Windows version the machine reports: 6 (Windows 6 or\n"
        "                        later, the default) or 5 (earlier)\n"
        "  --clock-speed FACTOR  run simulated time FACTOR times faster (default 1)\n"
        "  --surprise-removal    pull the device out (surprise removal) before removing it\n"
        "  --no-device           only load and unload the driver\n"
        "  --help                show this text\n"
        "\n"
        "models:\n");
    std::printf("%s", KzSimModelList().c_str());
}

KzParseResult KzParseRunOptions(int argc, char** argv, KzRunOptions* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            return KzParseResult::Help;
        } else if (arg == "--registry" && hasValue) {
            options->settings.registryFile = argv[++i];
        } else if (arg == "--windows" && hasValue) {
            const std::string v = argv[++i];
            if (v != "6" && v != "5") {
                std::fprintf(stderr, "kzrun: --windows takes 6 or 5\n");
                return KzParseResult::Error;
            }
            options->settings.windows6OrLater = v == "6";
        } else if (arg == "--clock-speed" && hasValue) {
            double factor = 0;
            if (!ParseNumber(argv[++i], 1e-6, 1e6, &factor)) {
                std::fprintf(stderr, "kzrun: --clock-speed takes a factor above 0\n");
                return KzParseResult::Error;
            }
            options->settings.clockSpeed = factor;
        } else if (arg == "--model" && hasValue) {
            const KzSimUsbModel* model = KzSimFindModelByName(argv[++i]);
            if (model == nullptr) {
                std::fprintf(stderr, "kzrun: unknown model '%s' (--help lists them)\n", argv[i]);
                return KzParseResult::Error;
            }
            options->productId = model->productId;
        } else if (arg == "--input" && hasValue) {
            options->record.inputPath = argv[++i];
        } else if (arg == "--tone-seconds" && hasValue) {
            if (!ParseNumber(argv[++i], 0.01, 600, &options->record.toneSeconds)) {
                std::fprintf(stderr, "kzrun: --tone-seconds takes 0.01 to 600\n");
                return KzParseResult::Error;
            }
        } else if (arg == "--record" && hasValue) {
            options->record.outputPath = argv[++i];
        } else if (arg == "--play" && hasValue) {
            options->play.inputPath = argv[++i];
        } else if (arg == "--device-output" && hasValue) {
            options->play.deviceOutputPath = argv[++i];
        } else if (arg == "--rate" && hasValue) {
            double rate = 0;
            if (!ParseNumber(argv[++i], 1000, 384000, &rate) || rate != static_cast<int>(rate)) {
                std::fprintf(stderr, "kzrun: --rate takes a whole number of Hz\n");
                return KzParseResult::Error;
            }
            options->record.rate = options->play.rate = static_cast<std::uint32_t>(rate);
        } else if (arg == "--bits" && hasValue) {
            if (!ParseBits(argv[++i], &options->record.bits)) {
                return KzParseResult::Error;
            }
            options->play.bits = options->record.bits;
        } else if ((arg == "--midi-send-hex" || arg == "--midi-feed-hex") && hasValue) {
            const auto bytes = KzParseHexBytes(argv[++i]);
            if (!bytes) {
                std::fprintf(stderr, "kzrun: %s takes bytes in hex, e.g. \"90 3C 40\"\n",
                             arg.c_str());
                return KzParseResult::Error;
            }
            (arg == "--midi-send-hex" ? options->midi.sendBytes : options->midi.feedBytes) = *bytes;
        } else if (arg == "--midi-send" && hasValue) {
            options->midi.sendFile = argv[++i];
        } else if (arg == "--midi-feed" && hasValue) {
            options->midi.feedFile = argv[++i];
        } else if (arg == "--no-record") {
            options->record.enabled = false;
        } else if (arg == "--no-play") {
            options->play.enabled = false;
        } else if (arg == "--surprise-removal") {
            options->surpriseRemoval = true;
        } else if (arg == "--no-device") {
            options->device = false;
        } else {
            std::fprintf(stderr, "kzrun: unknown or incomplete option '%s' (see --help)\n",
                         arg.c_str());
            return KzParseResult::Error;
        }
    }
    const bool audioAsked = !options->record.inputPath.empty() ||
                            options->record.outputPath != KzRecordJob{}.outputPath ||
                            !options->play.inputPath.empty() ||
                            options->play.deviceOutputPath != KzPlayJob{}.deviceOutputPath;
    if (options->midi.Enabled() && !audioAsked) {
        options->record.enabled = false;
        options->play.enabled = false;
    }
    if (options->play.enabled && options->play.inputPath.empty() && !options->record.enabled) {
        std::fprintf(stderr, "kzrun: --no-record needs --play FILE (or --no-play)\n");
        return KzParseResult::Error;
    }
    return KzParseResult::Run;
}

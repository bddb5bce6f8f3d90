// kzrun: starts a simulated machine, loads the driver, plugs a device in,
// records from it and plays to it through the audio pins as an application
// would, takes it out again, unloads the driver and prints what happened.
// The exit status is listed in --help (exit_codes.h). `kzrun applet
// --snapshots DIR` takes pictures of the Control Panel applet instead.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tools/kzrun/applet_snapshots.h"
#include "tools/kzrun/interrupt.h"
#include "tools/kzrun/plot.h"
#include "tools/kzrun/run_options.h"
#include "tools/kzrun/runner.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 1 && std::strcmp(argv[1], "applet") == 0) {
        return KzAppletCommand(argc, argv, stdout, stderr);
    }
    KzRunOptions options;
    const KzParseOutcome parsed = KzParseRunOptions(argc, argv, &options, stdout, stderr);
    if (!parsed.run) {
        return parsed.exitCode;
    }
    KzChooseLiveOutput(&options, isatty(STDERR_FILENO) != 0);
    KzInstallInterruptHandler();
    KzRunReport report;
    const int status = KzRun(options, &report, stdout, stderr);
    KzPrintReport(stdout, report, options);
    if (!options.plotPath.empty()) {
        KzPlotReleaseFonts();
    }
    return status;
}

// One run of kzrun: the checks before the machine starts (files, formats,
// the registry file), then the machine: load the driver, plug the device in
// and start it, the record and play jobs, removal, unload, and the checks
// that decide the exit status.
#pragma once

#include <cstdio>

#include "tools/kzrun/run_options.h"
#include "tools/kzrun/run_report.h"

// Fills *report and answers the exit status (exit_codes.h). Errors go to
// `err` as they happen; with --verbose the steps go to `log` as they happen.
// The summary is the caller's to print (KzPrintReport).
int KzRun(const KzRunOptions& options, KzRunReport* report, std::FILE* log, std::FILE* err);

// The summary: text (by verbosity) or JSON.
void KzPrintReport(std::FILE* out, const KzRunReport& report, const KzRunOptions& options);

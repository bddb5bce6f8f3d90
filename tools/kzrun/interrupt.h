// Ctrl-C: the first SIGINT (or SIGTERM) asks the jobs to stop; they finish
// their pins cleanly and close their WAV files, so what was written so far
// stays a valid file. A second one ends the process at once.
#pragma once

void KzInstallInterruptHandler();
bool KzInterruptRequested();
// What the handler does (tests call it directly).
void KzRequestInterrupt();
void KzClearInterrupt();

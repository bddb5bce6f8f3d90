// The runner's exit status (listed in --help).
#pragma once

inline constexpr int KZ_EXIT_OK = 0;
inline constexpr int KZ_EXIT_FAILED = 1;  // a step of the driver or the device failed
inline constexpr int KZ_EXIT_USAGE = 2;   // the command line, a format or job the model refuses
inline constexpr int KZ_EXIT_FILE = 3;    // an input unreadable, an output unwritable, a clash
inline constexpr int KZ_EXIT_CHECKS = 4;  // a leak; under --strict also rate mismatch, lost audio
inline constexpr int KZ_EXIT_INTERRUPTED = 130;  // Ctrl-C (128 + SIGINT)

// The exit-status table of --help.
inline constexpr const char* KZ_EXIT_TABLE =
    "exit status:\n"
    "  0    every step succeeded\n"
    "  1    a step of the driver or the device failed\n"
    "  2    the command line was not understood, or the model does not take the format\n"
    "       or the job (a MIDI job on a model without MIDI pins)\n"
    "  3    a file could not be read or written (an input, an output, the registry file),\n"
    "       or a file the run writes is another of its files; nothing was written\n"
    "  4    a check failed: something leaked, or under --strict a rate mismatch between pin\n"
    "       and device, or dropped or late audio (also without --strict under --real-time\n"
    "       with a --clock-speed above 1: the stack did not keep up)\n"
    "  130  interrupted (Ctrl-C); the WAV files hold what came so far\n";

// Everything one run found out, for the text summary and --json alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/kzrun/job_report.h"
#include "tools/kzrun/midi_job.h"
#include "tools/kzrun/settings_job.h"

// One line of the request list: a stream-class request or a USB request, in
// the order they happened; consecutive equal lines are counted together.
struct KzRequestLine {
    std::string kind;    // "srb" or "usb"
    std::string name;    // "SRB_OPEN_STREAM (stream 1)", "GET_DESCRIPTOR(configuration)", ...
    std::string result;  // the SRB's status, empty for USB requests and data SRBs
    std::string detail;  // USB requests: the setup fields and data (printed with --verbose)
    std::uint32_t count = 1;
};

struct KzRunReport {
    std::string registry;  // "in memory" or the file
    bool windows6OrLater = true;
    std::string clock;  // "virtual", "real time x2"
    std::string model;
    std::uint16_t productId = 0;
    std::string loadStatus;
    bool loaded = false;
    std::string proxyLoadStatus;  // the device proxy kzdp, loaded with its device before the driver
    // With the device started: each loaded driver and its device nodes ("BwWADrv: 1 device").
    std::vector<std::string> drivers;
    std::string parametersBefore;
    std::string parametersAfter;
    std::string plugStatus;
    std::string startStatus;
    std::string surpriseRemovalStatus;
    std::string removeStatus;
    // --list-devices: what a 32-bit and a 64-bit control program saw (index 0: 32-bit).
    std::vector<std::string> deviceLists[2];
    // --list-devices: the ASIO drivers the machine's ASIO key lists once the package's drivers
    // were installed.
    std::vector<std::string> asioDrivers;
    std::string road = "pins";  // what --via chose
    KzSettingsReport settings;  // --settings, --set, and the gain the runner keeps
    // --as-application: the devices an application listed through the library
    // once the device started, and the arrivals and removals it heard.
    std::vector<std::string> applicationDevices;
    std::vector<std::string> applicationChanges;
    std::string applicationError;
    std::vector<KzJobReport> jobs;
    std::optional<KzMidiResult> midi;  // when the MIDI job ran
    std::vector<KzRequestLine> requests;
    std::string isochronous;  // one line on the isochronous traffic
    bool unloadClean = true;
    std::vector<std::string> leaks;
    bool registrySaved = true;
    std::string plotPath;
    bool plotWritten = false;
    std::string plotError;
    bool strict = false;
    std::vector<KzRunEvent> failures;  // the events that fail the run
    std::vector<std::string> errors;   // what stopped a step
    int exitCode = 0;
};

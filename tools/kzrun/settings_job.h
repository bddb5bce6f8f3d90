// The runner's settings job: the device's settings read and changed as a
// control program does, through the device manager and the device's command
// services (audio settings, configuration, device memory and firmware). The
// driver keeps what it is given in its Parameters (the default format and its
// lock, the buffer setting, the selected input), so they last as long as the
// registry does (--registry). The capture pair's 18 dB boost, which the
// streaming engine keeps across stream starts but the driver forgets when it
// starts again, is kept by the runner in its own registry key and given to the
// device at every start, as a control program gives back what its user chose.
// (The capture pair's gain itself goes back to 0 dB at every stream start, so
// a gain set before a job could not reach its recording.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine.h"

struct KzSettingsJob {
    bool show = false;                 // --settings
    std::vector<std::string> changes;  // --set NAME=VALUE, in the order given (checked)
    bool Enabled() const { return show || !changes.empty(); }
};

// What `--set` takes, for --help.
inline constexpr char KZ_SETTING_NAMES[] =
    "rate=HZ, bits=16|24|32, ppu=1-20, input=0-14, format-lock=on|off, capture-boost=on|off";

// Empty when `text` is a NAME=VALUE that --set takes, else why not.
std::string KzCheckSetting(const std::string& text);

struct KzSettingsReport {
    bool ran = false;
    std::vector<std::string> lines;   // "set ppu=3: done", "buffer: 3 packets per transfer, ..."
    std::vector<std::string> errors;  // a change or a read the device refused
};

// Runs the job as a 32-bit control program on the machine with its device
// started: gives the device the boost the runner keeps, makes the changes in
// order, then reads the settings when asked. Nothing runs when nothing is
// asked and nothing is kept.
KzSettingsReport KzRunSettingsJob(KzMachine& machine, const KzSettingsJob& job);

// The driver's stored default format while its format lock is on (zeros
// otherwise): an application must then ask for it.
struct KzLockedFormat {
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;
};
KzLockedFormat KzDriverLockedFormat(KzMachine& machine);

// A record or play job as an application runs it under the format lock: the
// pin format the command line left open is the driver's default format.
template <typename Job>
Job KzFollowFormatLock(Job job, const KzLockedFormat& lock) {
    if (lock.rate != 0 && job.rate == 0) {
        job.rate = lock.rate;
    }
    if (lock.bits != 0 && job.bits == 0) {
        job.bits = lock.bits;
    }
    return job;
}

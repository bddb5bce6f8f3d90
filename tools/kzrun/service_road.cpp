/*
 * Runs the MIDI job and reads meters as a control program would, through the device manager's
 * numbered services rather than the simulated device itself. A KzControlProgram starts the manager
 * and picks device 0. Its Take method acquires a service and marks it in held_, so the destructor
 * releases each held id once before destroying the manager. KzRunServiceMidiJob takes the MIDI
 * service and opens its input with callbacks that fill a mutex-guarded Heard. It then sends each
 * message one call at a time, feeds the device's input, and runs simulated time until MIDI goes
 * quiet before closing and collecting both sides.
 */
#include "tools/kzrun/service_road.h"

#include <mutex>
#include <vector>

#include "devmgr/kmsg/kz_direct_midi.h"
#include "devmgr/kmsg/kz_meter_io.h"
#include "devmgr/manager/kz_device_manager_win.h"
#include "platform/kernel/machine_wait.h"
#include "shared/kz_client_ids.h"
#include "sim/usb/sim_usb_midi.h"
#include "tools/kzrun/exit_codes.h"

namespace {

// When the job has seen everything: no new MIDI on either side for kRoadQuietMs
// of simulated time (at most kRoadLongestMs).
constexpr std::uint32_t kRoadPollMs = 10;
// With 10 ms polls, the job stops after 20 polls in a row with nothing new (200 ms), or after 1000
// polls (10000 ms) even if news keeps coming.
constexpr std::uint32_t kRoadQuietMs = 200;
constexpr std::uint32_t kRoadLongestMs = 10000;

// What the MIDI service's callbacks received, as bytes (they run on a listener thread).
struct Heard {
    std::mutex lock;
    std::vector<KzMidiBytes> messages;

    void Add(KzMidiBytes message) {
        std::lock_guard<std::mutex> hold(lock);
        messages.push_back(std::move(message));
    }
    // Only the count is read while callbacks may still be running; the messages themselves are
    // copied under the lock after CloseIn.
    std::size_t Count() {
        std::lock_guard<std::mutex> hold(lock);
        return messages.size();
    }
};

// A packed short message (status << 24 | data 1 << 16 | data 2 << 8) back to its bytes: as many
// data bytes as its status takes.
KzMidiBytes Unpack(std::uint32_t packed) {
    const auto status = static_cast<std::uint8_t>(packed >> 24);
    const auto first = static_cast<std::uint8_t>(packed >> 16);
    const auto second = static_cast<std::uint8_t>(packed >> 8);
    // Program change (0xC0), channel pressure (0xD0), time code (0xF1) and song select (0xF3) keep
    // one data byte; everything else keeps two. For example, 0x90403C00 gives {0x90, 0x40, 0x3C}
    // and 0xC0050000 gives {0xC0, 0x05}.
    const std::uint8_t kind = status & 0xF0;
    if (kind == 0xC0 || kind == 0xD0 || status == 0xF1 || status == 0xF3) {
        return {status, first};
    }
    return {status, first, second};
}

// Both callbacks receive the Heard that was passed to OpenIn as their context.
void OnShort(std::uint32_t packed, void* context) {
    static_cast<Heard*>(context)->Add(Unpack(packed));
}

void OnSysEx(const std::uint8_t* bytes, std::uint32_t length, void* context) {
    static_cast<Heard*>(context)->Add(KzMidiBytes(bytes, bytes + length));
}

}  // namespace

// unit_ stays null when the manager is missing, fails to start or lists no device; Take then
// reports that, so construction itself never fails.
KzControlProgram::KzControlProgram() {
    KzDeviceMgrBase* manager = GetDeviceManager();
    if (manager != nullptr && manager->Start(KZ_CLIENTID_CONTROL_PANEL) == 0 &&
        manager->GetNumDevices() > 0) {
        unit_ = manager->GetDevice(0);
    }
}

// Releases go through unit_, so they run before the device manager is destroyed.
KzControlProgram::~KzControlProgram() {
    for (std::uint32_t id = 0; id < KZ_SERVICE_COUNT; ++id) {
        if (held_[id] && unit_ != nullptr) {
            unit_->ReleaseService(id);
        }
    }
    DestroyDeviceManager();
}

KzBaseService* KzControlProgram::Take(std::uint32_t id, std::string* why) {
    if (unit_ == nullptr) {
        *why = "the device manager found no device";
        return nullptr;
    }
    // The id is bounds-checked first because it also indexes held_.
    if (id >= KZ_SERVICE_COUNT || !unit_->HasService(id)) {
        *why = "the " + std::string(unit_->name) + "'s control offers no service " +
               std::to_string(id);
        return nullptr;
    }
    std::uint32_t result = 1;
    KzBaseService* service = unit_->AcquireService(id, &result);
    if (service == nullptr) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", result);
        *why = "service " + std::to_string(id) + " could not be acquired (" + text + ")";
        return nullptr;
    }
    // A second Take of the same id acquires again and then drops one hold, so held_ stays a single
    // flag and the destructor's one release matches it.
    if (held_[id]) {
        unit_->ReleaseService(id);  // held once already
    }
    held_[id] = true;
    return service;
}

KzMeterEntryReader KzControlProgram::MeterReader() {
    std::string why;
    auto* meters = dynamic_cast<KzMeterSystemService*>(Take(KZ_SERVICE_METER_SYSTEM, &why));
    if (meters == nullptr) {
        return {};
    }
    // The reader keeps the raw service pointer, which stays usable because Take holds the service
    // until this program is destroyed. It answers false, leaving clip and db untouched, when
    // GetMeter returns nonzero.
    return [meters](std::uint32_t entry, std::uint32_t* clip, float* db) {
        KzMeterEntry32 value{};
        if (meters->GetMeter(entry, &value) != 0) {
            return false;
        }
        *clip = value.clip;
        *db = value.levelDb;
        return true;
    };
}

KzMidiResult KzRunServiceMidiJob(const KzMidiJob& job, const KzJobDevice& target,
                                 KzControlProgram& program) {
    KzMidiResult result;
    result.viaService = true;
    std::vector<KzTimedMidiMessage> toSend;
    std::vector<KzTimedMidiMessage> toFeed;
    if (!KzBeginMidiJob(job, target, &result, &toSend, &toFeed)) {
        return result;
    }
    std::string why;
    auto* midi = dynamic_cast<KzDirectMidiService*>(program.Take(KZ_SERVICE_DIRECT_MIDI, &why));
    // Not getting the MIDI service counts as a usage error; failures after it is taken are
    // KZ_EXIT_FAILED.
    if (midi == nullptr) {
        result.error = "the MIDI service: " + why;
        result.exitCode = KZ_EXIT_USAGE;
        return result;
    }
    result.sent = KzSplitTimedMidi(toSend);
    result.fed = KzSplitTimedMidi(toFeed);
    Heard heard;
    // Input opens first so that replies to the sent messages are heard. Output opens only for a
    // job that sends, and a failure of either step closes input before returning.
    std::uint32_t opened = midi->OpenIn(&OnShort, &OnSysEx, &heard);
    if (opened == 0 && job.Sends()) {
        opened = midi->OpenOut();
    }
    if (opened != 0) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", opened);
        result.error = std::string("the MIDI service did not open (") + text + ")";
        result.exitCode = KZ_EXIT_FAILED;
        midi->CloseIn();
        return result;
    }
    // Drains whatever MIDI the device already put out and marks the log position, so
    // KzFinishMidiOut sees only what this job caused.
    KzSimTakeMidiOut(*target.device);
    const std::size_t logStart = target.device->LogSize();
    // A control program sends message by message; the service takes one at a time.
    for (const KzMidiBytes& message : result.sent) {
        if (midi->Send(message.data(), static_cast<std::uint32_t>(message.size())) == 0) {
            ++result.writeRequests;
        } else {
            ++result.refusedRequests;
        }
    }
    for (const KzTimedMidiMessage& message : toFeed) {
        KzSimFeedMidiIn(*target.device, message.bytes);
    }
    if (job.Controls()) {
        result.hasControls = KzSimQueueControlEvents(*target.device, job.controlEvents);
        result.controlEvents = result.hasControls ? job.controlEvents.size() : 0;
    }
    std::size_t seen = 0;
    // A poll has news when the callbacks delivered new messages or the device put out MIDI since
    // the last poll; news resets the quiet time to 0.
    for (std::uint32_t quiet = 0, waited = 0; quiet < kRoadQuietMs && waited < kRoadLongestMs;
         waited += kRoadPollMs) {
        KzRunForMs(kRoadPollMs);
        const std::size_t now = heard.Count();
        const bool news = now != seen || !KzSimTakeMidiOut(*target.device).empty();
        seen = now;
        quiet = news ? 0 : quiet + kRoadPollMs;
    }
    midi->CloseIn();  // no callback runs once it returned
    midi->CloseOut();
    KzFinishMidiOut(target, logStart, &result);
    {
        std::lock_guard<std::mutex> hold(heard.lock);
        // Copied under the lock as well, although no callback can run at this point.
        result.captured = heard.messages;
    }
    // A single refused message fails the job even when everything else went through.
    if (result.refusedRequests != 0) {
        result.error =
            std::to_string(result.refusedRequests) + " message(s) refused by the MIDI service";
        result.exitCode = KZ_EXIT_FAILED;
    }
    result.ok = result.error.empty();
    return result;
}

// The settings job (settings_job.h): a control program on the machine that
// acquires the device's command services through the device manager.
#include "tools/kzrun/settings_job.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "devmgr/manager/kz_device_manager_win.h"
#include "devmgr/services/kz_command_services.h"
#include "shared/kz_client_ids.h"
#include "shared/kz_driver_entries.h"
#include "shared/kz_user_results.h"

namespace {

// Where the runner keeps what the driver does not: the capture pair's boost (0 or 1).
constexpr char16_t kKeptKey[] = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Kezmar\\kzrun";
constexpr char16_t kCaptureBoostValue[] = u"CaptureBoost";

// Registry path of the driver's parameters, read by KzDriverLockedFormat.
std::u16string ParametersKey() {
    return KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) + u"\\Parameters";
}

// Prints 0x and eight upper-case hex digits, e.g. 255 gives 0x000000FF; the 11 characters fit the
// 16-byte buffer.
std::string Hex(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

struct Setting {
    std::string name;
    std::string value;
};

// Splits at the first '=', so "a=b=c" gives name a and value "b=c". A missing '=' or an empty name
// gives nothing; an empty value is kept and later refused by the value checks.
std::optional<Setting> Split(const std::string& text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        return std::nullopt;
    }
    return Setting{text.substr(0, equals), text.substr(equals + 1)};
}

// A whole number in [low, high], and nothing else.
std::optional<std::uint32_t> Whole(const std::string& text, std::uint32_t low, std::uint32_t high) {
    // Digits only, so signs, spaces and hex are refused. At most 10 digits keeps strtoull from
    // overflowing; "4294967296" passes the length test but is still above every high used in this
    // file.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value < low || value > high) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Accepts only the exact lowercase words on and off.
std::optional<bool> OnOff(const std::string& text) {
    if (text == "on") {
        return true;
    }
    if (text == "off") {
        return false;
    }
    return std::nullopt;
}

// The device's command services as the program holds them.
struct Services {
    KzDeviceDescription* unit = nullptr;
    KzTorvelService* torvel = nullptr;
    KzBwAudioService* audio = nullptr;
    KzStudioCatrixConfigService* config = nullptr;
    // The ids actually acquired, in order, so ReleaseAll gives back exactly those.
    std::vector<std::uint32_t> held;

    KzBaseService* Take(std::uint32_t id) {
        if (unit == nullptr || !unit->HasService(id)) {
            return nullptr;
        }
        // A service counts as taken only when it is non-null and the result is not a failure;
        // otherwise nothing is recorded.
        std::uint32_t result = KZ_E_FAIL;
        KzBaseService* service = unit->AcquireService(id, &result);
        if (service != nullptr && !KzFailed(result)) {
            held.push_back(id);
            return service;
        }
        return nullptr;
    }
    void ReleaseAll() {
        for (std::uint32_t id : held) {
            unit->ReleaseService(id);
        }
        held.clear();
    }
};

class SettingsRun {
  public:
    SettingsRun(KzMachine& machine, KzSettingsReport& report)
        : machine_(machine), report_(report) {}

    void Run(const KzSettingsJob& job, std::optional<std::uint32_t> keptBoost) {
        KzDeviceMgrBase* manager = GetDeviceManager();
        if (manager == nullptr) {
            report_.errors.push_back("settings: no device manager");
            return;
        }
        // Start's result is not checked here; the device search below decides whether there is
        // anything to set.
        manager->Start(KZ_CLIENTID_CONTROL_PANEL);
        // Takes the first device that has a controller; the loop condition stops as soon as one is
        // found.
        for (std::uint32_t i = 0; i < manager->GetNumDevices() && s_.unit == nullptr; ++i) {
            if (manager->GetDevice(i)->HasController()) {
                s_.unit = manager->GetDevice(i);
            }
        }
        if (s_.unit == nullptr) {
            report_.errors.push_back("settings: the device manager found no device to set");
        } else {
            // Each of these may stay null when the device does not offer that service; Change and
            // Show check per setting.
            s_.torvel = static_cast<KzTorvelService*>(s_.Take(KZ_SERVICE_TORVEL));
            s_.audio = static_cast<KzBwAudioService*>(s_.Take(KZ_SERVICE_BW_AUDIO));
            s_.config =
                static_cast<KzStudioCatrixConfigService*>(s_.Take(KZ_SERVICE_STUDIOCATRIX_CONFIG));
            bool boostChanged = false;
            for (const std::string& text : job.changes) {
                // Each change is dereferenced without a check, so every entry must already pass
                // KzCheckSetting.
                const Setting setting = *Split(text);
                boostChanged = boostChanged || setting.name == "capture-boost";
                Change(setting);
            }
            // The kept boost is reapplied only when this job did not set capture-boost itself,
            // since such a change has already applied and stored its own value.
            if (keptBoost && !boostChanged && s_.audio != nullptr) {
                Done(std::string("capture boost kept by kzrun (") +
                         (*keptBoost != 0 ? "on" : "off") + ")",
                     s_.audio->SetBoostAB(*keptBoost != 0 ? 1 : 0, 0));
            }
            // Show runs after the changes, so it reports the values they left.
            if (job.show) {
                Show();
            }
            // Services are given back before the manager is destroyed; DestroyDeviceManager also
            // runs when no device was found.
            s_.ReleaseAll();
        }
        DestroyDeviceManager();
    }

  private:
    // Each setting ends as exactly one report line or one error.
    void Done(const std::string& what, std::uint32_t result) {
        if (KzFailed(result)) {
            report_.errors.push_back("settings: " + what + ": refused (" + Hex(result) + ")");
        } else {
            report_.lines.push_back(what + ": done");
        }
    }
    void Missing(const std::string& what, const char* service) {
        report_.errors.push_back("settings: " + what + ": the device's control offers no " +
                                 service + " service");
    }

    // Input needs the configuration service; every other setting needs the audio settings service.
    void Change(const Setting& setting) {
        const std::string what = "set " + setting.name + "=" + setting.value;
        if (setting.name == "input") {
            if (s_.config == nullptr) {
                return Missing(what, "configuration");
            }
            // The value is in 0 to 14, so the cast to a byte loses nothing.
            return Done(what, s_.config->SelectInput(
                                  static_cast<std::uint8_t>(*Whole(setting.value, 0, 14))));
        }
        if (s_.audio == nullptr) {
            return Missing(what, "audio settings");
        }
        if (setting.name == "ppu") {
            return Done(what, s_.audio->SetPPU(*Whole(setting.value, 1, 20)));
        }
        if (setting.name == "format-lock") {
            return Done(what, s_.audio->SetForceFormat(*OnOff(setting.value) ? 1 : 0));
        }
        if (setting.name == "capture-boost") {
            // The boost is stored in the runner's own key only after the driver accepted it, so a
            // refused change leaves the kept value as it was.
            const bool on = *OnOff(setting.value);
            const std::uint32_t result = s_.audio->SetBoostAB(on ? 1 : 0, 0);
            if (!KzFailed(result)) {
                machine_.Registry().CreateKey(kKeptKey);
                machine_.Registry().SetDword(kKeptKey, kCaptureBoostValue, on ? 1 : 0);
            }
            return Done(what, result);
        }
        // The default format: the rate and the word size go together.
        KzAudioFormat format{};
        // Read-modify-write of the default format, so the field not named keeps its value; e.g.
        // rate=48000 sets sampleRate to 48000.0 and leaves bitsPerSample alone. Any name reaching
        // here other than rate is handled as bits. A failed read skips the write, and the read's
        // result is reported.
        std::uint32_t result = s_.audio->GetDefaultAudioFormat(&format);
        if (!KzFailed(result)) {
            if (setting.name == "rate") {
                format.sampleRate = static_cast<float>(*Whole(setting.value, 1, 384000));
            } else {
                format.bitsPerSample = *Whole(setting.value, 16, 32);
            }
            result = s_.audio->SetDefaultAudioFormat(&format);
        }
        Done(what, result);
    }

    void Line(const std::string& text) { report_.lines.push_back(text); }
    void Failed(const std::string& what, std::uint32_t result) {
        report_.errors.push_back("settings: reading the " + what + " failed (" + Hex(result) + ")");
    }

    void Show() {
        char text[160];
        if (s_.audio != nullptr) {
            KzAudioFormat format{};
            if (const std::uint32_t r = s_.audio->GetAudioFormat(&format); KzFailed(r)) {
                Failed("stream format", r);
            } else {
                std::snprintf(text, sizeof text, "stream format: %g Hz, %u-bit", format.sampleRate,
                              format.bitsPerSample);
                Line(text);
            }
            std::uint8_t locked = 0;
            // The lock is read first, and a failure there shows only as unknown in the
            // default-format line rather than as an error.
            const std::uint32_t lockResult = s_.audio->GetForceFormat(&locked);
            if (const std::uint32_t r = s_.audio->GetDefaultAudioFormat(&format); KzFailed(r)) {
                Failed("default format", r);
            } else {
                std::snprintf(text, sizeof text, "default format: %g Hz, %u-bit, lock %s",
                              format.sampleRate, format.bitsPerSample,
                              KzFailed(lockResult) ? "unknown"
                              : locked != 0        ? "on"
                                                   : "off");
                Line(text);
            }
            std::uint32_t ppu = 0;
            float latency = 0.0f;
            if (const std::uint32_t r = s_.audio->GetPPU(&ppu); KzFailed(r)) {
                Failed("buffer setting", r);
            } else {
                // The latency lookup's result is not checked; latency stays 0 if the lookup does
                // not fill it.
                s_.audio->GetLatencyForPPU(ppu, &latency);
                std::snprintf(text, sizeof text, "buffer: %u packets per transfer, %.3f ms", ppu,
                              latency);
                Line(text);
            }
        }
        if (s_.config != nullptr) {
            std::uint8_t input = 0;
            if (const std::uint32_t r = s_.config->GetSelectedInput(&input); KzFailed(r)) {
                Failed("selected input", r);
            } else {
                Line("selected input: " + std::to_string(input));
            }
        } else {
            Line("selected input: not offered by the device's control");
        }
        // The boost line comes from the runner's registry value, not from the driver; no stored
        // value means the driver's starting state.
        const auto kept = machine_.Registry().GetDword(kKeptKey, kCaptureBoostValue);
        Line(std::string("capture boost: ") + (kept && *kept != 0 ? "on (+18 dB)" : "off") +
             (kept ? " (kept by kzrun)" : " (as the driver starts)"));
        if (s_.torvel != nullptr) {
            std::uint16_t version = 0;
            std::uint8_t status = 0;
            // Status is read only after the version read succeeded, and one error reports
            // whichever read failed first.
            if (const std::uint32_t r = s_.torvel->GetFirmwareVersion(&version); KzFailed(r)) {
                Failed("firmware version", r);
            } else if (const std::uint32_t r2 = s_.torvel->GetFirmwareStatus(&status);
                       KzFailed(r2)) {
                Failed("firmware status", r2);
            } else {
                std::snprintf(text, sizeof text, "firmware: version 0x%04X, status 0x%02X", version,
                              status);
                Line(text);
            }
        }
    }

    KzMachine& machine_;
    KzSettingsReport& report_;
    Services s_;
};

}  // namespace

// Returns an empty string for an accepted setting and the error text otherwise; the ranges match
// those that Change later dereferences.
std::string KzCheckSetting(const std::string& text) {
    const auto setting = Split(text);
    if (!setting) {
        return "not NAME=VALUE: " + text;
    }
    const std::string& name = setting->name;
    const std::string& value = setting->value;
    bool good;
    if (name == "rate") {
        good = Whole(value, 1, 384000).has_value();
    } else if (name == "bits") {
        // bits takes only these exact strings, so 024 or 17 are refused even though Change reads
        // any value from 16 to 32.
        good = value == "16" || value == "24" || value == "32";
    } else if (name == "ppu") {
        good = Whole(value, 1, 20).has_value();
    } else if (name == "input") {
        good = Whole(value, 0, 14).has_value();
    } else if (name == "format-lock") {
        good = OnOff(value).has_value();
    } else if (name == "capture-boost") {
        good = OnOff(value).has_value();
    } else {
        return "no setting named " + name + " (" + KZ_SETTING_NAMES + ")";
    }
    return good ? std::string() : "a value " + name + " does not take: " + value;
}

KzSettingsReport KzRunSettingsJob(KzMachine& machine, const KzSettingsJob& job) {
    KzSettingsReport report;
    const auto kept = machine.Registry().GetDword(kKeptKey, kCaptureBoostValue);
    // Runs when the job asks for something or a kept boost exists, so a stored boost is reapplied
    // on every run even when no settings are given.
    if (!job.Enabled() && !kept) {
        return report;
    }
    report.ran = true;
    // The process scope lasts until the function returns, covering the whole settings run.
    KzProcessScope program(machine.CreateProcess(u"control32.exe", 32));
    SettingsRun(machine, report).Run(job, kept);
    return report;
}

// Answers a rate and word size only when EngineFormatLock is present and nonzero; an absent rate
// or size value comes back as 0.
KzLockedFormat KzDriverLockedFormat(KzMachine& machine) {
    const std::u16string key = ParametersKey();
    const auto lock = machine.Registry().GetDword(key, u"EngineFormatLock");
    if (!lock || *lock == 0) {
        return {};
    }
    const auto rate = machine.Registry().GetDword(key, u"DefaultSampleRate");
    const auto bits = machine.Registry().GetDword(key, u"DefaultWordSize");
    return {rate.value_or(0), bits.value_or(0)};
}

// The audio streaming service of the command controls.
#include <cmath>

#include "devmgr/command/kz_gain_units.h"
#include "devmgr/services/kz_command_control.h"

namespace {

// The service's gains go to the driver in 1/65535 dB steps, as the applet has always sent them.
constexpr double kServiceStepsPerDb = 65535.0;

// The pair of a gain request: a value above 0 dB is not served; one that is not a number or is
// infinite has no integer and is refused before it becomes one.
std::uint32_t GainPairSteps(float leftDb, float rightDb, std::int32_t* left, std::int32_t* right) {
    if (std::isnan(leftDb) || std::isnan(rightDb)) {
        return KZ_E_INVALIDARG;
    }
    if (leftDb > 0.0f || rightDb > 0.0f) {
        return KZ_E_NOTIMPL;
    }
    if (!KzGainToFixed(leftDb, kServiceStepsPerDb, left) ||
        !KzGainToFixed(rightDb, kServiceStepsPerDb, right)) {
        return KZ_E_INVALIDARG;
    }
    return 0;
}

}  // namespace

std::uint32_t KzCommandControl::StartStreaming(std::uint8_t a, std::uint32_t b) {
    return OnClient(KZ_E_DEVICE_REQUEST,
                    [&](KzLegacyCommands& c) { return c.StartStreaming(a, b); });
}

std::uint32_t KzCommandControl::StopStreaming() {
    return OnClient(KZ_E_DEVICE_REQUEST, [](KzLegacyCommands& c) { return c.StopStreaming(); });
}

std::uint32_t KzCommandControl::GetAudioFormat(KzAudioFormat* format) {
    if (format == nullptr) {
        return KZ_E_INVALIDARG;
    }
    return OnClient(KZ_E_DEVICE_COMMAND,
                    [&](KzLegacyCommands& c) { return c.GetAudioFormat(format); });
}

std::uint32_t KzCommandControl::CaptureEngineInput(std::uint8_t* buffer, std::uint32_t length) {
    if (buffer == nullptr || length == 0) {
        return KZ_E_INVALIDARG;
    }
    // Engine writes see the flag at once and are refused while the capture runs.
    busy_.store(true);
    const std::uint32_t result = OnClient(KZ_E_DEVICE_COMMAND, [&](KzLegacyCommands& c) {
        return c.CaptureEngineInput(buffer, length);
    });
    busy_.store(false);
    return result;
}

std::uint32_t KzCommandControl::GetPPU(std::uint32_t* ppu) {
    if (ppu == nullptr) {
        return KZ_E_INVALIDARG;
    }
    return OnClient(KZ_E_DEVICE_COMMAND, [&](KzLegacyCommands& c) { return c.GetPPU(ppu); });
}

std::uint32_t KzCommandControl::SetPPU(std::uint32_t ppu) {
    return OnClient(KZ_E_DEVICE_COMMAND, [&](KzLegacyCommands& c) { return c.SetPPU(ppu); });
}

std::uint32_t KzCommandControl::GetLatencyForPPU(std::uint32_t ppu, float* latencyMs) {
    if (latencyMs == nullptr) {
        return KZ_E_INVALIDARG;
    }
    // A format that could not be read gives no latency: 0.0 and the failure, not a success.
    return OnClient(KZ_E_DEVICE_COMMAND,
                    [&](KzLegacyCommands& c) { return c.GetLatencyForPPU(ppu, latencyMs); });
}

std::uint32_t KzCommandControl::GetLoadPercent(float* percent) {
    if (percent == nullptr) {
        return KZ_E_INVALIDARG;
    }
    // 0 while the stream has no timing; a timing that could not be read is a failure.
    return OnClient(KZ_E_DEVICE_COMMAND,
                    [&](KzLegacyCommands& c) { return c.GetLoadPercent(percent); });
}

std::uint32_t KzCommandControl::SetMute(std::uint8_t on, std::int32_t bankD) {
    return OnClient(KZ_E_DEVICE_COMMAND, [&](KzLegacyCommands& c) {
        return c.SetMute(on, static_cast<std::uint32_t>(bankD));
    });
}

std::uint32_t KzCommandControl::SendGainPair(float leftDb, float rightDb, std::uint32_t bank,
                                             GainSetter setGain) {
    std::int32_t left = 0;
    std::int32_t right = 0;
    const std::uint32_t checked = GainPairSteps(leftDb, rightDb, &left, &right);
    if (checked != 0) {
        return checked;
    }
    // Both channels under one hold of the lock; the second is sent even when the first failed.
    return OnClient(KZ_E_DEVICE_COMMAND, [&](KzLegacyCommands& c) {
        const std::uint32_t first = (c.*setGain)(0, static_cast<std::uint32_t>(left), bank);
        const std::uint32_t second = (c.*setGain)(1, static_cast<std::uint32_t>(right), bank);
        return first != KZ_CLIENT_OK ? first : second;
    });
}

std::uint32_t KzCommandControl::SetGainPair(float leftDb, float rightDb, std::uint32_t bankD) {
    return SendGainPair(leftDb, rightDb, bankD, &KzLegacyCommands::SetGain);
}

std::uint32_t KzCommandControl::SetGainPairAB(float leftDb, float rightDb, std::uint32_t bankB) {
    return SendGainPair(leftDb, rightDb, bankB, &KzLegacyCommands::SetGainAB);
}

std::uint32_t KzCommandControl::SetBoost(std::uint8_t on, std::int32_t bankD) {
    return OnClient(KZ_E_DEVICE_COMMAND, [&](KzLegacyCommands& c) {
        return c.SetBoost(on, static_cast<std::uint32_t>(bankD));
    });
}

std::uint32_t KzCommandControl::GetBoost(std::uint8_t* on, std::int32_t bankD) {
    if (on == nullptr) {
        return KZ_E_INVALIDARG;
    }
    return OnClient(KZ_E_DEVICE_COMMAND, [&](KzLegacyCommands& c) {
        return c.GetBoost(on, static_cast<std::uint32_t>(bankD));
    });
}

std::uint32_t KzCommandControl::SetBoostAB(std::uint8_t on, std::uint32_t bankB) {
    return OnClient(KZ_E_DEVICE_COMMAND,
                    [&](KzLegacyCommands& c) { return c.SetBoostAB(on, bankB); });
}

std::uint32_t KzCommandControl::SetDefaultAudioFormat(const KzAudioFormat* format) {
    // A rate that is no whole number of Hz is refused by the client before it is sent.
    const bool wholeRate = format != nullptr && std::isfinite(format->sampleRate) &&
                           format->sampleRate >= 0.0f && format->sampleRate < 4294967296.0f;
    return OnTunnel(wholeRate,
                    [&](KzTunnelCommands& c) { return c.SetDefaultAudioFormat(format); });
}

std::uint32_t KzCommandControl::GetDefaultAudioFormat(KzAudioFormat* format) {
    return OnTunnel(format != nullptr,
                    [&](KzTunnelCommands& c) { return c.GetDefaultAudioFormat(format); });
}

std::uint32_t KzCommandControl::SetForceFormat(std::uint8_t on) {
    return OnTunnel(true, [&](KzTunnelCommands& c) { return c.SetForceFormat(on); });
}

std::uint32_t KzCommandControl::GetForceFormat(std::uint8_t* on) {
    return OnTunnel(on != nullptr, [&](KzTunnelCommands& c) { return c.GetForceFormat(on); });
}

std::uint32_t KzCommandControl::GetStreamState(std::uint8_t* active) {
    return OnTunnel(active != nullptr,
                    [&](KzTunnelCommands& c) { return c.GetStreamState(active); });
}

std::uint32_t KzCommandControl::GetSampleRateConverterState(std::uint8_t* active) {
    return OnTunnel(active != nullptr,
                    [&](KzTunnelCommands& c) { return c.GetSampleRateConverterState(active); });
}

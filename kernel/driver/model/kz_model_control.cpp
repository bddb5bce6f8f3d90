// KzModelControl: the base of every model control (each operation a model
// lacks answers KZ_E_NOTIMPL), the client MIDI forwarding and the delay, and
// the desktop interfaces' KzBrenModelControl.
#include "kernel/driver/model/kz_model_control.h"

#include "kernel/driver/device_caps.h"
#include "kernel/driver/midi/kz_midi_router.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "platform/kernel/wait.h"

// The base Bind answers KZ_E_NOTIMPL and keeps nothing; a model control that talks to a device
// supplies its own, as KzBrenModelControl does below.
KzResult KzModelControl::Bind(PDEVICE_OBJECT, KzUsbDevice*) {
    return KZ_E_NOTIMPL;
}

// Maps the flag to 1 or 0 for SetSwitchA and folds its KzResult into an NTSTATUS; with the base
// SetSwitchA, which answers KZ_E_NOTIMPL, the result is STATUS_UNSUCCESSFUL.
NTSTATUS KzModelControl::SetSwitch(bool on) {
    return KzSucceeded(SetSwitchA(on ? 1 : 0)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

KzResult KzModelControl::SendRawMessage(std::uint32_t*, std::uint32_t) {
    return KZ_E_NOTIMPL;
}

// Bytes from the device are dropped here; KzFramedModelControl replaces this to feed its message
// receiver.
void KzModelControl::ReceiveFrames(const std::uint8_t*, ULONG) {}

KzResult KzModelControl::SetSampleRate(std::uint32_t) {
    return KZ_E_NOTIMPL;
}

// clang-format off
KzResult KzModelControl::StopDsp() { return KZ_E_NOTIMPL; }
KzResult KzModelControl::StartDsp() { return KZ_E_NOTIMPL; }
KzResult KzModelControl::QueryVersion() { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetFirmwareVersion(std::uint32_t*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::SetInput(std::uint32_t, std::uint32_t) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetInput(std::uint32_t, std::uint8_t*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::SetClockSource(std::uint8_t) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetClockSource(std::uint8_t*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::SetMonitorMute(std::uint32_t, std::uint32_t, std::uint8_t) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetMonitorMute(std::uint32_t, std::uint32_t, std::uint8_t*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::SetMonitorGain(std::uint32_t, std::uint32_t, float) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetMonitorGain(std::uint32_t, std::uint32_t, float*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::SetMonitorOutputGain(std::uint32_t, float) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetMonitorOutputGain(std::uint32_t, float*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::SetOnBoardMonitorLevel(float) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetOnBoardMonitorLevel(float*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::RequestMeterLow(std::uint32_t) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::RequestMeterHigh(std::uint32_t) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::RequestAllMeters() { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetMeterHigh(std::uint32_t, std::uint32_t*, std::uint8_t*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetMeterLow(std::uint32_t, std::uint32_t*, std::uint8_t*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::SetVuMeterSource(std::uint8_t) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetVuMeterSource(std::uint8_t*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::SendFrames(const std::uint8_t*, std::uint32_t) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::SendVuLevels(float, float, std::uint8_t, std::uint8_t) { return KZ_E_NOTIMPL; }
// ResetDefaults is the one base operation that answers KZ_S_OK, so asking a model without defaults
// to reset them counts as success.
KzResult KzModelControl::ResetDefaults() { return KZ_S_OK; }
KzResult KzModelControl::SetStereoInputPair(std::uint32_t, std::uint8_t) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetStereoInputPair(std::uint32_t, std::uint8_t*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::SetSecondMonitorMute(std::uint32_t, std::uint32_t, std::uint8_t) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetSecondMonitorMute(std::uint32_t, std::uint32_t, std::uint8_t*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::SetSecondMonitorGain(std::uint32_t, std::uint32_t, float) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetSecondMonitorGain(std::uint32_t, std::uint32_t, float*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::SetRouting(std::uint8_t) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetRouting(std::uint8_t*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetLevel(std::uint32_t, float*, std::uint8_t*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::SetSwitchA(std::uint8_t) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::GetChannelPair(std::uint32_t, std::uint32_t, std::uint8_t*) { return KZ_E_NOTIMPL; }
KzResult KzModelControl::SetChannelPair(std::uint32_t, std::uint32_t, std::uint32_t) { return KZ_E_NOTIMPL; }
// clang-format on

std::uint32_t KzModelControl::MidiPortOf(KzClientId clientId) {
    // Each client id not listed here, known or unknown, shares the one "other" port.
    switch (clientId) {
        case KZ_CLIENTID_ORBLY:
            return KZ_MIDI_PORT_CLIENT_ORBLY;
        case KZ_CLIENTID_TRELLUP:
            return KZ_MIDI_PORT_CLIENT_TRELLUP;
        case KZ_CLIENTID_CONTROL_PANEL:
            return KZ_MIDI_PORT_CLIENT_PANEL;
        default:
            return KZ_MIDI_PORT_CLIENT_OTHER;
    }
}

KzResult KzModelControl::SendMidiToPort(const std::uint8_t* bytes, std::uint32_t length,
                                        KzClientId clientId) {
    // The router is read once into a local, so both parses below use the same router even if
    // router_ changes meanwhile; with none set, nothing is parsed and the call fails.
    KzMidiRouter* router = router_.load();
    if (router == nullptr) {
        return KZ_E_FAIL;
    }
    const std::uint32_t port = MidiPortOf(clientId);
    // The same bytes are parsed twice on the client's port, first toward the device and then
    // toward capture, so they reach both directions.
    router->ParseBytes(port, KZ_MIDI_TO_DEVICE, bytes, length);
    router->ParseBytes(port, KZ_MIDI_TO_CAPTURE, bytes, length);
    return KZ_S_OK;
}

// A non-alertable kernel-mode delay of the given milliseconds; it always answers KZ_S_OK.
KzResult KzModelControl::Sleep(std::uint32_t milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = KzRelativeMs(milliseconds);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    return KZ_S_OK;
}

KzResult KzModelControl::EngineChannelPair(KzUsbDevice* device, std::uint32_t direction,
                                           std::uint32_t which, std::uint8_t* type) {
    // A null device yields no engine, and no engine yields KZ_E_FAIL, but only after the output
    // pointer has been checked.
    KzStreamEnginePort* engine = device != nullptr ? device->StreamEngine() : nullptr;
    // A null output pointer is refused first, even when there is no engine.
    if (type == nullptr) {
        return KZ_E_INVALIDARG;
    }
    if (engine == nullptr) {
        return KZ_E_FAIL;
    }
    // Any nonzero direction counts as 2 and any nonzero `which` as 1, giving a bank index of 0 to
    // 3; for example direction 1 and which 7 give index 3.
    const std::uint32_t index = (direction != 0 ? 2 : 0) + (which != 0 ? 1 : 0);
    *type = static_cast<std::uint8_t>(engine->BankSource(index));
    return KZ_S_OK;
}

KzResult KzModelControl::SelectEngineChannelPair(KzUsbDevice* device, std::uint32_t direction,
                                                 std::uint32_t which, std::uint32_t type) {
    KzStreamEnginePort* engine = device != nullptr ? device->StreamEngine() : nullptr;
    if (engine == nullptr) {
        return KZ_E_FAIL;
    }
    // Direction 0 selects an input bank and any other value an output bank; `which` and `type` go
    // to the engine as given, not folded to 0 or 1 as EngineChannelPair does.
    if (direction == 0) {
        engine->SelectInputBankSource(which, type);
    } else {
        engine->SelectOutputBankSource(which, type);
    }
    return KZ_S_OK;
}

// --- the desktop interfaces ------------------------------------------------------------------

KzBrenModelControl::KzBrenModelControl() : KzModelControl(KZ_MODEL_CLASS_DESKTOP_INTERFACE) {}

// The desktop interfaces keep only the USB device and ignore the device object; binding always
// succeeds, even with a null device.
KzResult KzBrenModelControl::Bind(PDEVICE_OBJECT, KzUsbDevice* device) {
    device_ = device;
    return KZ_S_OK;
}

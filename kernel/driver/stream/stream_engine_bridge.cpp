/*
 * Adapts the streaming engine to the device's stream-engine port. The constructor makes the
 * engine, and Start binds it to the device's caps, lower device, isochronous pipes and first
 * interface and hands it a control callback. The other calls forward to the engine, and each
 * checks for it first, so a bridge whose engine allocation failed answers with failure, defaults
 * or nothing.
 */
#include "kernel/driver/stream/stream_engine_bridge.h"

#include "kernel/driver/fifo/kz_audio_taps.h"
#include "kernel/driver/engine_host/engine_host.h"
#include "kernel/driver/usb/kz_usb_device.h"

KzIsochronousStreamEngine::KzIsochronousStreamEngine(KzEngineHostFactory hostFactory)
    : engine_(new (NonPagedPool) KzUsbStreamEngine(hostFactory)) {}

KzIsochronousStreamEngine::~KzIsochronousStreamEngine() {
    if (engine_ != nullptr) {
        // The engine is shut down before it is deleted, and engine_ is cleared so later calls see
        // no engine.
        engine_->Shutdown();
        delete engine_;
        engine_ = nullptr;
    }
}

NTSTATUS KzIsochronousStreamEngine::SendControl(void* context, std::uint8_t id) {
    // The context is the device that Start stores in the binding, so the engine's control requests
    // go through that device's vendor channel.
    auto* device = static_cast<KzUsbDevice*>(context);
    return device->VendorChannel().SendControl(id);
}

NTSTATUS KzIsochronousStreamEngine::Start(KzUsbDevice* device) {
    if (engine_ == nullptr || device == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    device_ = device;
    KzStreamBinding binding;
    binding.caps = &device->Caps();
    binding.lower = &device->Lower();
    binding.isoIn = device->IsochInPipe();
    binding.isoOut = device->IsochOutPipe();
    // The streaming interface is the one interface description the device registers.
    binding.streamInterface = device->Lower().InterfaceAt(0);
    binding.sendControl = &KzIsochronousStreamEngine::SendControl;
    binding.context = device;
    // The pins' FIFOs meet the stream through the driver-wide taps; they do nothing until a pin
    // joins the stream.
    engine_->SetCaptureTap(KzDriverCaptureSink());
    engine_->SetRenderTap(KzDriverRenderSource());
    return engine_->Start(binding);
}

void KzIsochronousStreamEngine::SetFormat(std::uint32_t rate, std::uint32_t wordSize) {
    if (engine_ != nullptr) {
        engine_->SetFormat(rate, wordSize);
    }
}

NTSTATUS KzIsochronousStreamEngine::StartStream() {
    return engine_ != nullptr ? engine_->Restart(false) : STATUS_UNSUCCESSFUL;
}

void KzIsochronousStreamEngine::StopStream() {
    if (engine_ != nullptr) {
        engine_->StopStream();
    }
}

bool KzIsochronousStreamEngine::IsStreaming() const {
    return engine_ != nullptr && engine_->IsRunning();
}

std::uint32_t KzIsochronousStreamEngine::CurrentRate() const {
    // Without an engine the rate and word size report 44100 Hz and 16 bits, the values the format
    // block starts with.
    return engine_ != nullptr ? engine_->CurrentRate() : 44100;
}

std::uint32_t KzIsochronousStreamEngine::CurrentWordSize() const {
    return engine_ != nullptr ? engine_->CurrentWordSize() : 16;
}

void KzIsochronousStreamEngine::ConfigureToneEngine() {
    if (engine_ != nullptr) {
        engine_->ConfigureToneEngine();
    }
}

void KzIsochronousStreamEngine::RampCommandGainToUnity() {
    if (engine_ != nullptr) {
        engine_->RampBankToUnity(KZ_BANK_MIX_C);
    }
}

void KzIsochronousStreamEngine::Shutdown() {
    if (engine_ != nullptr) {
        engine_->Shutdown();
    }
}

void KzIsochronousStreamEngine::CloseDeviceUseAndWait() {
    if (engine_ != nullptr) {
        engine_->CloseDeviceUseAndWait();
    }
}

KzUsbStreamEngine* KzIsochronousStreamEngine::EngineOf(KzStreamEnginePort* port) {
    auto* bridge = dynamic_cast<KzIsochronousStreamEngine*>(port);
    return bridge != nullptr ? bridge->Engine() : nullptr;
}

KzStreamEnginePort* KzCreateStreamEngine(const KzDeviceCaps& caps) {
    return KzCreateIsochronousStreamEngine(caps);
}

KzStreamEnginePort* KzCreateIsochronousStreamEngine(const KzDeviceCaps&) {
    // The caps are not used. If the bridge got memory but its engine did not, the bridge is
    // deleted, so callers see null in both cases.
    auto* bridge = new (NonPagedPool) KzIsochronousStreamEngine(&KzCreateEngineHost);
    if (bridge != nullptr && bridge->Engine() == nullptr) {
        delete bridge;
        return nullptr;
    }
    return bridge;
}

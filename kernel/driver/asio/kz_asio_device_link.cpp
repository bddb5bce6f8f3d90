/*
 * Builds the ASIO client's stream settings from the stored driver values, the global streaming
 * state and, when a USB device is present, its capabilities and running stream engine. It also
 * passes stream start, stop and the saving of driver values on to that device or to the driver.
 */
#include "kernel/driver/asio/kz_asio_device_link.h"

#include "kernel/driver/driver/kz_driver.h"
#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_streaming_globals.h"
#include "kernel/driver/usb/kz_usb_device.h"

KzAsioStreamSettings KzAsioUsbDeviceLink::Settings() const {
    KzAsioStreamSettings s;
    s.ppu = KzClampPpu(g_KzParameters.ppu);
    s.formatLock = g_KzParameters.EngineFormatLock == 1;
    s.defaultWordSize = g_KzParameters.DefaultWordSize;
    s.defaultRate = g_KzParameters.DefaultSampleRate;
    s.deviceRate = g_KzStreaming.currentSampleRate;
    s.deviceWordSize = g_KzStreaming.currentWordSize;
    if (device_ == nullptr) {
        return s;
    }
    const KzDeviceCaps& caps = device_->Caps();
    s.streamMode = caps.streamMode;
    s.inChannels = caps.inChannels;
    s.frameChannels = caps.frameChannels;
    s.outChannels = caps.outChannels;
    s.stream32Bit = caps.stream32Bit != 0;
    s.maxSampleRate = caps.maxSampleRate;
    if (const KzStreamEnginePort* engine = device_->StreamEngine()) {
        // A running stream engine's rate and word size take precedence over the global streaming
        // values read above.
        s.deviceRate = engine->CurrentRate();
        s.deviceWordSize = engine->CurrentWordSize();
    }
    // Example: 24-bit words and 2 device inputs give 3 * 2 = 6 bytes; without a device the early
    // return keeps the default 4.
    s.deviceFrameBytes = s.deviceWordSize / 8 * caps.inChannels;
    s.streamHasUsers = device_->AllUsers() > 0;
    return s;
}

bool KzAsioUsbDeviceLink::StartStream(std::uint32_t wordSize, std::uint32_t rate) {
    return device_ != nullptr && NT_SUCCESS(device_->StartStreaming(wordSize, rate));
}

void KzAsioUsbDeviceLink::StopStream() {
    if (device_ != nullptr) {
        device_->StopStreaming(true);
    }
}

void KzAsioUsbDeviceLink::SaveParameters() {
    if (KzDriver* driver = KzDriver::Instance()) {
        driver->SaveParameters();
    }
}

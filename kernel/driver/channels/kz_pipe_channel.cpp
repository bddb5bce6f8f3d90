// KzPipeChannel: the channel's slots over the pipe reader.
#include "kernel/driver/channels/kz_pipe_channel.h"

#include <cstring>

#include "kernel/driver/channels/kz_pipe_reader.h"
#include "kernel/driver/model/kz_model_control.h"
#include "kernel/driver/usb/kz_usb_device.h"

KzPipeChannel::KzPipeChannel() = default;

KzPipeChannel::~KzPipeChannel() {
    Shutdown();
    OnDeviceStop();
}

bool KzPipeChannel::Bind(KzUsbDevice* device) {
    if (device == nullptr || !device->Caps().hasOrselPort || reader_ != nullptr) {
        return true;
    }
    auto* reader = new (NonPagedPool) KzPipeReader(device);
    if (reader == nullptr || !reader->Create()) {
        delete reader;
        return false;
    }
    device_ = device;
    reader_ = reader;
    // Units with the MIDI-in reader send the port's bytes as device messages.
    if (device->Caps().hasMidiInReader) {
        if (auto* control = static_cast<KzModelControl*>(device->ModelControl())) {
            control->SetPipeSink(reader);
        }
    }
    return true;
}

bool KzPipeChannel::Start() {
    return !closing.load() && reader_ != nullptr;
}

bool KzPipeChannel::Open() {
    if (reader_ == nullptr || closing.load()) {
        return false;
    }
    reader_->StartReading();
    return true;
}

bool KzPipeChannel::Close() {
    if (reader_ != nullptr) {
        reader_->StopReading();
    }
    return true;
}

void KzPipeChannel::OnDeviceStop() {
    if (reader_ == nullptr) {
        return;
    }
    // No client and no unit reaches the reader any more before it goes.
    Shutdown();
    if (device_ != nullptr && device_->Caps().hasMidiInReader) {
        if (auto* control = static_cast<KzModelControl*>(device_->ModelControl())) {
            control->SetPipeSink(nullptr);
        }
    }
    KzPipeReader* reader = reader_;
    reader_ = nullptr;
    delete reader;  // stops reading, frees the ring
}

bool KzPipeChannel::Write(const std::uint8_t* data, std::uint32_t length) {
    if (!started.load() || closing.load() || reader_ == nullptr || data == nullptr) {
        return false;
    }
    return reader_->Write(data, length) == STATUS_SUCCESS;
}

bool KzPipeChannel::OnBufferReady(std::uint8_t* buffer, std::uint32_t size) {
    ULONG got = 0;
    // The count word comes first: a buffer without room for a byte behind it gets nothing.
    if (reader_ != nullptr && size > sizeof(std::uint32_t) &&
        NT_SUCCESS(reader_->Read(buffer + sizeof(std::uint32_t), size - sizeof(std::uint32_t), &got,
                                 wakeEvent->Object())) &&
        got != 0) {
        const std::uint32_t count = got;
        std::memcpy(buffer, &count, sizeof(count));
        return SignalData();
    }
    if (ReplyEvent() != nullptr) {
        KeSetEvent(ReplyEvent(), IO_NO_INCREMENT, FALSE);
    }
    wakeEvent->WaitMs(KZ_PIPE_RETRY_MS);
    return false;
}

/*
 * Wraps one ASIO driver object for the runner and bridges its context-free callbacks to a host
 * instance. The constructor joins COM and creates the driver. CreateBuffers claims the
 * process-wide current_ slot before asking the driver for buffers. The static callbacks reach the
 * host only through that slot: they count switches and reset requests and call the handler.
 * DisposeBuffers, and a failed creation, give the slot back. KzAsioToFloat and KzFloatToAsio
 * convert between the sample types SampleBytes knows and floats, scaling integers so that their
 * full scale maps to ±1.
 */
#include "tools/kzrun/asio_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The slot is null except between a successful claim in CreateBuffers and the matching
// DisposeBuffers.
std::atomic<KzAsioHost*> KzAsioHost::current_{nullptr};

KzAsioHost::KzAsioHost(const CLSID& clsid) {
    CoInitialize(nullptr);
    void* object = nullptr;
    // created_ keeps the answer even on failure, so callers can report it. The callbacks are
    // filled in either way; callbacks_ is a member, so the address handed to createBuffers stays
    // valid as long as the host lives.
    created_ = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &object);
    driver_ = SUCCEEDED(created_) ? static_cast<IASIO*>(object) : nullptr;
    callbacks_.bufferSwitch = &OnBufferSwitch;
    callbacks_.bufferSwitchTimeInfo = &OnBufferSwitchTimeInfo;
    callbacks_.sampleRateDidChange = &OnSampleRateDidChange;
    callbacks_.asioMessage = &OnAsioMessage;
}

KzAsioHost::~KzAsioHost() {
    if (driver_ != nullptr) {
        // infos_ is non-empty only while buffers made by this host are still held.
        if (!infos_.empty()) {
            DisposeBuffers();
        }
        driver_->Release();
    }
    CoUninitialize();
}

ASIOError KzAsioHost::CreateBuffers(std::int32_t inputs, std::int32_t outputs,
                                    std::int32_t frames) {
    // Inputs come first, then outputs, each numbered from 0. With inputs 2 and outputs 0 the
    // entries are input 0 and input 1; with 0 and 2 they are output 0 and output 1.
    infos_.assign(static_cast<std::size_t>(inputs + outputs), ASIOBufferInfo{});
    for (std::int32_t i = 0; i < inputs + outputs; ++i) {
        infos_[i].isInput = i < inputs ? ASIOTrue : ASIOFalse;
        infos_[i].channelNum = i < inputs ? i : i - inputs;
    }
    inputs_ = inputs;
    KzAsioHost* none = nullptr;
    // The slot is claimed before the driver call, so callbacks that arrive during createBuffers
    // already find this host.
    if (!current_.compare_exchange_strong(none, this)) {
        infos_.clear();
        return ASE_InvalidMode;  // another host of this program has buffers
    }
    const ASIOError result = driver_->createBuffers(
        infos_.data(), static_cast<std::int32_t>(infos_.size()), frames, &callbacks_);
    if (result != ASE_OK) {
        current_ = nullptr;
        infos_.clear();
    }
    return result;
}

ASIOError KzAsioHost::DisposeBuffers() {
    const ASIOError result = driver_->disposeBuffers();
    KzAsioHost* self = this;
    // The slot is cleared only if it still holds this host, so disposing never takes another
    // host's slot.
    current_.compare_exchange_strong(self, nullptr);
    infos_.clear();
    return result;
}

void* KzAsioHost::Buffer(bool input, std::int32_t channel, std::int32_t half) const {
    // Outputs follow the inputs: with inputs_ 2, output channel 1 is entry 3. Only bit 0 of half
    // selects between the two buffers. An index out of range, including one from a negative
    // channel, gives null.
    const std::size_t index = static_cast<std::size_t>(input ? channel : inputs_ + channel);
    return index < infos_.size() ? infos_[index].buffers[half & 1] : nullptr;
}

void KzAsioHost::OnBufferSwitch(std::int32_t half, ASIOBool /*direct*/) {
    // The slot is read on each call; with no host holding buffers the switch is ignored.
    if (KzAsioHost* host = current_.load()) {
        host->switches_.fetch_add(1);
        if (host->handler_) {
            host->handler_(half);
        }
    }
}

ASIOTime* KzAsioHost::OnBufferSwitchTimeInfo(ASIOTime* time, std::int32_t half, ASIOBool direct) {
    OnBufferSwitch(half, direct);
    return time;
}

void KzAsioHost::OnSampleRateDidChange(ASIOSampleRate /*rate*/) {}

std::int32_t KzAsioHost::OnAsioMessage(std::int32_t selector, std::int32_t /*value*/,
                                       void* /*message*/, double* /*opt*/) {
    // A reset request is counted and answered 1; every other selector gets 0.
    if (selector == kAsioResetRequest) {
        if (KzAsioHost* host = current_.load()) {
            host->resetRequests_.fetch_add(1);
        }
        return 1;
    }
    return 0;  // no time-info mode: bufferSwitch is enough for the runner
}

std::string KzAsioHost::SampleTypeName(ASIOSampleType type) {
    switch (type) {
        case ASIOSTInt16LSB:
            return "Int16LSB";
        case ASIOSTInt24LSB:
            return "Int24LSB";
        case ASIOSTInt32LSB:
            return "Int32LSB";
        case ASIOSTFloat32LSB:
            return "Float32LSB";
        default:
            return "type " + std::to_string(type);
    }
}

std::uint32_t KzAsioHost::SampleBytes(ASIOSampleType type) {
    switch (type) {
        case ASIOSTInt16LSB:
            return 2;
        case ASIOSTInt24LSB:
            return 3;
        case ASIOSTInt32LSB:
        case ASIOSTFloat32LSB:
            return 4;
        default:
            return 0;
    }
}

void KzAsioToFloat(const void* buffer, ASIOSampleType type, std::size_t frames, float* out,
                   std::size_t stride) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const std::uint32_t size = KzAsioHost::SampleBytes(type);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint8_t* at = bytes + i * size;
        float value = 0.0f;
        if (type == ASIOSTFloat32LSB) {
            std::memcpy(&value, at, 4);
        } else if (size != 0) {
            std::uint32_t word = 0;
            for (std::uint32_t b = 0; b < size; ++b) {
                // Each sample's bytes fill the top of a 32-bit word: for Int24 the bytes land at
                // bits 8, 16 and 24, so 0x7FFFFF becomes 0x7FFFFF00.
                word |= static_cast<std::uint32_t>(at[b]) << (8 * (4 - size + b));
            }
            // Dividing the signed word by 2^31 maps full scale to -1 up to just under 1; Int16
            // 0x8000 gives exactly -1.0.
            value = static_cast<float>(static_cast<std::int32_t>(word) / 2147483648.0);
        }
        out[i * stride] = value;
    }
}

void KzFloatToAsio(const float* in, std::size_t stride, ASIOSampleType type, std::size_t frames,
                   void* buffer) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const std::uint32_t size = KzAsioHost::SampleBytes(type);
    for (std::size_t i = 0; i < frames; ++i) {
        std::uint8_t* at = bytes + i * size;
        const float value = std::clamp(in[i * stride], -1.0f, 1.0f);
        if (type == ASIOSTFloat32LSB) {
            std::memcpy(at, &value, 4);
        } else if (size != 0) {
            // +1.0 scaled by 2^31 exceeds the int32 range, so it is held at 2147483647; -1.0 gives
            // exactly INT32_MIN.
            const double scaled = std::min(std::round(value * 2147483648.0), 2147483647.0);
            const auto word = static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled));
            for (std::uint32_t b = 0; b < size; ++b) {
                // Only the top `size` bytes of the word are written: 2147483647 as Int16 stores
                // 0xFF and 0x7F, that is 0x7FFF.
                at[b] = static_cast<std::uint8_t>(word >> (8 * (4 - size + b)));
            }
        }
    }
}

/*
 * Drains the device's OUT sink into a job output. Start must come first: while frameBytes_ is 0,
 * Collect discards the sink. Collect decodes only whole frames and keeps leftover bytes at the
 * front of pending_.
 */
#include "tools/kzrun/device_sink.h"

#include "platform/kernel/machine_wait.h"
#include "tools/kzrun/device_audio.h"

void KzDeviceSink::Start(const KzSimStreamFormat& format) {
    format_ = format;
    frameBytes_ = format.BytesPerSample() * format.outChannels;
}

void KzDeviceSink::Collect() {
    if (frameBytes_ == 0) {
        device_->ClearSink();
        return;
    }
    device_->TakeSink(&pending_);
    // For 2 channels of 24 bits a frame is 6 bytes, so 20 pending bytes give 3 frames with 2 bytes
    // kept.
    const std::size_t frames = pending_.size() / frameBytes_;
    samples_.resize(frames * format_.outChannels);
    KzDecodeWire(pending_.data(), format_.bits, samples_.size(), samples_.data());
    output_->Add(samples_.data(), frames);
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes_));
}

void KzDeviceSink::LetTimePass(std::uint32_t ms) {
    // Time passes one millisecond at a time so the sink is drained after each step.
    for (std::uint32_t i = 0; i < ms; ++i) {
        KzRunForMs(1);
        Collect();
    }
}

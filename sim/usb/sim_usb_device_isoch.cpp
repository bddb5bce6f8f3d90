// The simulated device's answers to isochronous packets: what each IN packet carries, where each
// OUT packet goes. Apart from the requests and the fault injection (sim_usb_device.cpp) so that a
// build can leave this part uninstrumented: a stream asks it every (micro)frame the same way
// (cmake/KzFuzz.cmake).
#include <algorithm>
#include <cstring>

#include "sim/usb/sim_usb_device.h"

KzUsbOutcome KzSimUsbDevice::IsochPacket(UCHAR endpointAddress, ULONG frame, UCHAR* buffer,
                                         ULONG length) {
    KzUsbIsochPacket packet{frame, buffer, length, {}};
    IsochPackets(endpointAddress, std::span(&packet, 1));
    return packet.outcome;
}

std::size_t KzSimUsbDevice::IsochPackets(UCHAR endpointAddress,
                                         std::span<KzUsbIsochPacket> packets) {
    std::lock_guard guard(lock_);
    if (neverAnswers_ || configuration_ == 0) {
        for (KzUsbIsochPacket& packet : packets) {
            packet.outcome = KzUsbOutcome::Wait();
        }
        return packets.size();
    }
    // The endpoint's injected faults, looked up once for all the packets: the lock is held
    // throughout, so nothing else changes them meanwhile.
    const auto failure = failures_.find(endpointAddress);
    InjectedFailure* const failing = failure != failures_.end() ? &failure->second : nullptr;
    const auto missed = missedPackets_.find(endpointAddress);
    std::uint32_t* const missing = missed != missedPackets_.end() ? &missed->second : nullptr;
    const bool stalled = stalled_[endpointAddress];
    const bool in = USB_ENDPOINT_DIRECTION_IN(endpointAddress);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        KzUsbIsochPacket& packet = packets[i];
        if (failing != nullptr && failing->count > 0) {
            --failing->count;
            packet.outcome = KzUsbOutcome::Fail(failing->status);
            return i + 1;
        }
        if (missing != nullptr && *missing > 0) {
            --*missing;
            packet.outcome = KzUsbOutcome::Wait();  // not served in its frame: not accessed
        } else if (stalled) {
            packet.outcome = KzUsbOutcome::Stall();
        } else if (in) {
            packet.outcome = IsochInLocked(packet.buffer, packet.length);
        } else {
            packet.outcome = IsochOutLocked(packet.buffer, packet.length);
        }
    }
    return packets.size();
}

KzUsbOutcome KzSimUsbDevice::IsochOutLocked(const UCHAR* buffer, ULONG length) {
    ++isoPacketsOut_;
    sinkTotal_ += length;
    if (keepSink_ && buffer != nullptr && sink_.size() < KZ_SIM_SINK_CAPACITY) {
        if (sink_.capacity() == 0) {
            // All of it at once: growing by doubling copies what it holds at each step,
            // and a job that never takes the sink fills it to the end. Pages not
            // written to stay untouched.
            sink_.reserve(KZ_SIM_SINK_CAPACITY);
        }
        const std::size_t n = std::min<std::size_t>(length, KZ_SIM_SINK_CAPACITY - sink_.size());
        sink_.insert(sink_.end(), buffer, buffer + n);
    }
    // Packets built for another format (still in flight while the setting changes) are
    // not whole frames of this one: the cable drops them rather than shift the channels.
    const std::size_t outFrameBytes =
        std::size_t{streamFormat_.outChannels} * streamFormat_.BytesPerSample();
    const bool wholeFrames = outFrameBytes != 0 && length % outFrameBytes == 0;
    if (!wholeFrames) {
        ++partialOutPackets_;
    }
    if (loopback_ && buffer != nullptr && wholeFrames) {
        loopbackFrames_.insert(loopbackFrames_.end(), buffer, buffer + length);
    }
    return KzUsbOutcome::Ok(length);
}

KzUsbOutcome KzSimUsbDevice::IsochInLocked(UCHAR* buffer, ULONG length) {
    ++isoPacketsIn_;
    const KzSimStreamFormat format = streamFormat_;
    const double rate = format.rate == 39062 ? 39062.5 : format.rate;
    const double perPacket = rate / (model_.speed == KzUsbSpeed::High ? 8000.0 : 1000.0);
    const std::uint32_t frameBytes = format.inChannels * format.BytesPerSample();
    inFrameCarry_ += perPacket;
    auto frames = static_cast<std::uint32_t>(inFrameCarry_);
    inFrameCarry_ -= frames;
    if (frameBytes == 0) {
        return KzUsbOutcome::Ok(0);
    }
    frames = std::min(frames, length / frameBytes);
    if (buffer != nullptr) {
        if (loopback_) {
            LoopBackLocked(format, buffer, frames);
        } else if (source_) {
            source_(format, buffer, frames, inFramesSent_);
        } else {
            std::memset(buffer, 0, static_cast<std::size_t>(frames) * frameBytes);
        }
    }
    inFramesSent_ += frames;
    return KzUsbOutcome::Ok(frames * frameBytes);
}

void KzSimUsbDevice::LoopBackLocked(const KzSimStreamFormat& format, std::uint8_t* buffer,
                                    std::uint32_t frames) {
    const std::uint32_t sampleBytes = format.BytesPerSample();
    const std::size_t outFrameBytes = std::size_t{format.outChannels} * sampleBytes;
    const std::size_t inFrameBytes = std::size_t{format.inChannels} * sampleBytes;
    const std::size_t shared = std::min(format.outChannels, format.inChannels) * sampleBytes;
    std::memset(buffer, 0, frames * inFrameBytes);
    for (std::uint32_t f = 0; f < frames && outFrameBytes != 0; ++f) {
        if (loopbackFrames_.size() < outFrameBytes) {
            break;  // not arrived yet: the rest of the packet stays silent
        }
        std::copy_n(loopbackFrames_.begin(), shared, buffer + f * inFrameBytes);
        loopbackFrames_.erase(loopbackFrames_.begin(), loopbackFrames_.begin() + outFrameBytes);
    }
}

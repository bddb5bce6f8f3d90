// A device for the MIDI router and port manager without the USB stack: it
// keeps every MIDI write, serves MIDI IN reads from bytes a test feeds (a
// read waits until there are some), and an abort ends the reads that wait
// at that moment, as the bus does.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "kernel/driver/midi/kz_midi_device_link.h"
#include "platform/kernel/wait.h"
#include "platform/kit/kernel_event.h"
#include "platform/kit/kernel_mutex.h"

class FakeMidiDevice final : public KzMidiDeviceLink {
  public:
    using Bytes = std::vector<std::uint8_t>;

    explicit FakeMidiDevice(const KzDeviceCaps& caps) : caps_(caps) {}

    const KzDeviceCaps& Caps() const override { return caps_; }
    bool IsDeviceGone() const override { return gone_; }
    NTSTATUS WriteMidiPipe(const void* data, ULONG length) override {
        std::lock_guard guard(lock_);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        writes_.emplace_back(bytes, bytes + length);
        return STATUS_SUCCESS;
    }
    NTSTATUS ReadMidiPipe(void* buffer, ULONG* length) override {
        std::unique_lock guard(lock_);
        const unsigned generation = aborts_;
        ++readsWaiting_;
        while (input_.empty() && generation == aborts_) {
            changed_.Clear();  // set again (under the lock) by the next feed or abort
            readWaits_.Set();
            guard.unlock();
            changed_.Wait();
            guard.lock();
        }
        readWaits_.Clear();
        --readsWaiting_;
        if (generation != aborts_) {
            *length = 0;
            return STATUS_CANCELLED;
        }
        Bytes& front = input_.front();
        const ULONG n = front.size() < *length ? static_cast<ULONG>(front.size()) : *length;
        std::copy_n(front.begin(), n, static_cast<std::uint8_t*>(buffer));
        front.erase(front.begin(), front.begin() + n);
        if (front.empty()) {
            input_.pop_front();
        }
        *length = n;
        return STATUS_SUCCESS;
    }
    NTSTATUS QueueAbortPipe() override {
        std::lock_guard guard(lock_);
        ++aborts_;
        changed_.Set();
        return STATUS_SUCCESS;
    }
    ULONG MidiPacketSize() const override { return caps_.hasOrselPort ? 16 : caps_.midiPacketSize; }
    KernelMutex* DeviceMidiMutex() override { return &mutex_; }
    NTSTATUS SendMidiControl(bool on) override {
        std::lock_guard guard(lock_);
        controls_.push_back(on);
        return STATUS_SUCCESS;
    }

    // --- the test's side ------------------------------------------------------
    void Feed(Bytes bytes) {
        std::lock_guard guard(lock_);
        input_.push_back(std::move(bytes));
        readWaits_.Clear();  // set again when a read waits with nothing left
        changed_.Set();
    }
    std::vector<Bytes> Writes() {
        std::lock_guard guard(lock_);
        return writes_;
    }
    std::vector<bool> Controls() {
        std::lock_guard guard(lock_);
        return controls_;
    }
    int ReadsWaiting() {
        std::lock_guard guard(lock_);
        return readsWaiting_;
    }
    void SetGone(bool gone) { gone_ = gone; }
    // Set while a read waits with no bytes left (cleared by Feed).
    KernelEvent& ReadWaits() { return readWaits_; }

  private:
    KzDeviceCaps caps_;
    std::mutex lock_;
    std::deque<Bytes> input_;
    std::vector<Bytes> writes_;
    std::vector<bool> controls_;
    unsigned aborts_ = 0;
    int readsWaiting_ = 0;
    std::atomic<bool> gone_{false};
    KernelEvent changed_{NotificationEvent, FALSE};
    KernelEvent readWaits_{NotificationEvent, FALSE};
    KernelMutex mutex_;
};

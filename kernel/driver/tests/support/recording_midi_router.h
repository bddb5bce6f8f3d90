// A MIDI router that records where its thread sends each message instead of
// sending it, and MIDI helpers for the router and port manager tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/driver/midi/kz_midi_router.h"
#include "platform/kit/kernel_event.h"

inline std::string Hex(const std::uint8_t* data, std::uint32_t length) {
    std::string text;
    char byte[4];
    for (std::uint32_t i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof(byte), i == 0 ? "%02X" : " %02X", data[i]);
        text += byte;
    }
    return text;
}

inline KzMidiMessage Message(const std::vector<std::uint8_t>& bytes) {
    KzMidiMessage message;
    message.Clear();
    for (std::uint8_t byte : bytes) {
        message.Append(byte);
    }
    return message;
}

// Records where the router thread sends each message, as "capture 90 3C 40",
// "clients3 ...", "device ...". A marker message sent last tells the test
// that the thread has seen everything before it.
class RecordingRouter final : public KzMidiRouter {
  public:
    bool ToCapturePort(const KzMidiMessage& m) override { return Record("capture", m); }
    bool ToClients(std::uint32_t type, const KzMidiMessage& m) override {
        if (type == KZ_MIDI_TO_CLIENTS_NOT_TRELLUP && m.length == 1 && m.data[0] == 0xFD) {
            done_.Set();
            return true;
        }
        return Record("clients" + std::to_string(type), m);
    }
    bool ToDevice(const KzMidiMessage& m) override { return Record("device", m); }

    // Waits until every message queued so far went on; answers what did.
    std::vector<std::string> Settle() {
        done_.Clear();
        QueueMessage(0, KZ_MIDI_TO_CLIENTS_NOT_TRELLUP, Message({0xFD}));
        EXPECT_EQ(STATUS_SUCCESS, done_.WaitMs(10000));
        std::lock_guard guard(lock_);
        return routed_;
    }

  private:
    bool Record(const std::string& where, const KzMidiMessage& m) {
        std::lock_guard guard(lock_);
        routed_.push_back(where + " " + Hex(m.data, m.length));
        return true;
    }
    std::mutex lock_;
    std::vector<std::string> routed_;
    KernelEvent done_{NotificationEvent, FALSE};
};

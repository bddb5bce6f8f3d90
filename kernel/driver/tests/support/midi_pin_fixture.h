// The driver on the simulated machine with the MIDI pins in front of it, as a
// MIDI application uses them through the stream class: open, run, write
// SRBs of KSMUSICFORMAT events, read SRBs of captured events; and the
// simulated device's MIDI pipes on the other side.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/driver/midi/kz_midi_port_manager.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "platform/ks/ks_music.h"
#include "platform/streamclass/ks_client.h"
#include "sim/usb/sim_usb_midi.h"

using MidiBytes = std::vector<std::uint8_t>;

// One data request with its buffer and stream header.
struct MidiRequest {
    MidiBytes data;
    KSSTREAM_HEADER header{};
    KzKsDataRequest* request = nullptr;
};

// One captured event: the SRB's status, DataUsed and the event it carries.
struct CapturedEvent {
    NTSTATUS status = STATUS_SUCCESS;
    ULONG dataUsed = 0;
    ULONG byteCount = 0;
    MidiBytes bytes;
};

// KSMUSICFORMAT events back to back, each padded to 4 bytes.
inline MidiBytes PackMidiEvents(const std::vector<MidiBytes>& events) {
    MidiBytes out;
    for (const MidiBytes& event : events) {
        const KSMUSICFORMAT header{0, static_cast<ULONG>(event.size())};
        const std::size_t at = out.size();
        out.resize(at + KzMusicEventSpan(header.ByteCount), 0);
        std::memcpy(out.data() + at, &header, sizeof(header));
        std::memcpy(out.data() + at + sizeof(header), event.data(), event.size());
    }
    return out;
}

class MidiPinTest : public UsbDeviceTest {
  protected:
    void TearDown() override {
        for (KzKsStream* stream : open_) {
            KzKsCloseStream(stream);
        }
        open_.clear();
        FinishClean();
        UsbDeviceTest::TearDown();
    }

    PDEVICE_OBJECT Fdo() { return Node()->functionalDevice; }
    KzMidiPortManager* PortManager() { return KzMidiPortManager::Instance(); }

    static KSDATAFORMAT MidiFormat() {
        KSDATAFORMAT format{};
        format.FormatSize = sizeof(format);
        format.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
        format.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI;
        format.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
        return format;
    }
    // Opens a MIDI stream and runs it (ACQUIRE, PAUSE, RUN).
    KzKsStream* OpenRunning(ULONG index) {
        const KSDATAFORMAT format = MidiFormat();
        KzKsStream* stream = nullptr;
        EXPECT_EQ(STATUS_SUCCESS, KzKsOpenStream(Fdo(), index, &format, &stream));
        if (stream == nullptr) {
            return nullptr;
        }
        open_.push_back(stream);
        for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            EXPECT_EQ(STATUS_SUCCESS, KzKsSetState(stream, state));
        }
        return stream;
    }
    NTSTATUS Close(KzKsStream* stream) {
        std::erase(open_, stream);
        return KzKsCloseStream(stream);
    }

    // Submits a write SRB carrying `data` (DataUsed = its size).
    static void SubmitWrite(KzKsStream* stream, MidiRequest& r, MidiBytes data) {
        r.data = std::move(data);
        r.header.Size = sizeof(r.header);
        r.header.Data = r.data.data();
        r.header.FrameExtent = static_cast<ULONG>(r.data.size());
        r.header.DataUsed = static_cast<ULONG>(r.data.size());
        r.request = KzKsSubmitData(stream, true, &r.header);
    }
    // A write SRB of `events`, waited for; answers its status.
    static NTSTATUS Write(KzKsStream* stream, const std::vector<MidiBytes>& events) {
        MidiRequest r;
        SubmitWrite(stream, r, PackMidiEvents(events));
        const NTSTATUS status = KzKsWaitData(r.request, 10000);
        EXPECT_TRUE(KzKsReleaseData(r.request));
        return status;
    }
    static void SubmitRead(KzKsStream* stream, MidiRequest& r, ULONG frameExtent) {
        r.data.assign(frameExtent == 0 ? 1 : frameExtent, 0);
        r.header.Size = sizeof(r.header);
        r.header.Data = r.data.data();
        r.header.FrameExtent = frameExtent;
        r.header.DataUsed = 0;
        r.request = KzKsSubmitData(stream, false, &r.header);
    }
    // Reads the next captured event into an SRB of `frameExtent` bytes.
    // Reads that come back empty and successful (the pin was woken without
    // a message) are read again.
    static CapturedEvent ReadEvent(KzKsStream* stream, ULONG frameExtent) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            MidiRequest r;
            SubmitRead(stream, r, frameExtent);
            CapturedEvent event;
            event.status = KzKsWaitData(r.request, 10000);
            event.dataUsed = r.header.DataUsed;
            if (event.status == STATUS_SUCCESS && event.dataUsed >= sizeof(KSMUSICFORMAT)) {
                KSMUSICFORMAT header;
                std::memcpy(&header, r.data.data(), sizeof(header));
                event.byteCount = header.ByteCount;
                event.bytes.assign(r.data.begin() + sizeof(header),
                                   r.data.begin() + sizeof(header) + header.ByteCount);
            }
            EXPECT_TRUE(KzKsReleaseData(r.request));
            if (event.status != STATUS_SUCCESS || event.dataUsed != 0) {
                return event;
            }
        }
        return CapturedEvent{STATUS_TIMEOUT, 0, 0, {}};
    }
    // The next whole captured message (read in SRBs of 64 bytes).
    static MidiBytes ReadMessage(KzKsStream* stream) { return ReadEvent(stream, 64).bytes; }

    // What reached the device's MIDI OUT pipe, waiting until it holds at
    // least `bytes` bytes.
    MidiBytes DeviceOut(std::size_t bytes) {
        EXPECT_TRUE(WaitUntil([&] {
            const MidiBytes more = KzSimTakeMidiOut(*Sim());
            out_.insert(out_.end(), more.begin(), more.end());
            return out_.size() >= bytes;
        })) << "the device got "
            << out_.size() << " of " << bytes << " bytes";
        MidiBytes got;
        got.swap(out_);
        return got;
    }

    std::vector<KzKsStream*> open_;
    MidiBytes out_;
};

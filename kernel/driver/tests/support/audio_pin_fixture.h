// The driver on the simulated machine with one device started and the
// stand-in stream class in front of it, for tests that use the audio pins as
// an application does. The streaming engine is the recording one: the test
// itself plays the engine's completion path by calling the capture sink and
// the render source at DISPATCH_LEVEL ("device ticks").
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/driver/fifo/kz_audio_taps.h"
#include "kernel/driver/tests/support/app_streams.h"
#include "kernel/driver/tests/support/recording_stream_engine.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "platform/io/process.h"
#include "platform/kernel/irql.h"
#include "platform/streamclass/ks_client.h"

// One data request with its buffer and stream header.
struct ClientBuffer {
    explicit ClientBuffer(std::vector<std::uint8_t> bytes) : data(std::move(bytes)) {
        header.Size = sizeof(header);
        header.Data = data.data();
        header.FrameExtent = static_cast<ULONG>(data.size());
        header.DataUsed = static_cast<ULONG>(data.size());
    }
    std::vector<std::uint8_t> data;
    KSSTREAM_HEADER header{};
    KzKsDataRequest* request = nullptr;
};

class AudioPinTest : public UsbDeviceTest {
  protected:
    void SetUp() override {
        UsbDeviceTest::SetUp();
        KzSetWindowsVersion6OrLater(true);
        RecordingStreamEngine::Install();
    }
    void TearDown() override {
        for (KzKsStream* stream : open_) {
            KzKsCloseStream(stream);
        }
        open_.clear();
        FinishClean();
        KzSetWindowsVersion6OrLater(true);
        UsbDeviceTest::TearDown();
    }

    PDEVICE_OBJECT Fdo() { return Node()->functionalDevice; }
    RecordingStreamEngine* Engine() { return RecordingStreamEngine::Current(); }

    // Opens a stream and keeps it for the close at the end of the test.
    NTSTATUS Open(ULONG index, ULONG rate, USHORT bits, KzKsStream** stream) {
        const auto format = PcmOpenFormat(rate, bits);
        const NTSTATUS status = KzKsOpenStream(Fdo(), index, &format.DataFormat, stream);
        if (NT_SUCCESS(status)) {
            open_.push_back(*stream);
        }
        return status;
    }
    NTSTATUS Close(KzKsStream* stream) {
        std::erase(open_, stream);
        return KzKsCloseStream(stream);
    }
    KSSTATE StateOf(KzKsStream* stream) {
        KSSTATE state = KSSTATE_STOP;
        EXPECT_EQ(STATUS_SUCCESS, KzKsGetState(stream, &state));
        return state;
    }
    NTSTATUS Position(KzKsStream* stream, KSAUDIO_POSITION* position) {
        KSPROPERTY property{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
        ULONG returned = 0;
        const NTSTATUS status = KzKsStreamProperty(stream, &property, sizeof(property), position,
                                                   sizeof(*position), &returned);
        EXPECT_EQ(NT_SUCCESS(status) ? sizeof(*position) : 0u, returned);
        return status;
    }

    // One render tick: the engine's completion path asks for `frames` frames.
    static void RenderTick(std::vector<float>& left, std::vector<float>& right,
                           std::uint32_t frames) {
        std::vector<float> l(frames, 0.0f);
        std::vector<float> r(frames, 0.0f);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        KzDriverRenderSource()->Render(l.data(), r.data(), frames, 44100.0f);
        KeLowerIrql(old);
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }
    // One capture tick: a block of device input at `rate`.
    static void CaptureTick(const float* left, const float* right, std::uint32_t frames,
                            float rate) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        KzDriverCaptureSink()->Capture(left, right, frames, rate);
        KeLowerIrql(old);
    }

    std::vector<KzKsStream*> open_;
};

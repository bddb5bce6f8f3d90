/*
 * Derives every format of one stream in a single pass from the streaming engine's fields. The
 * device formats keep the device's channel counts, while the engine formats are the same formats
 * cut to two channels and, at 88200 or 96000 Hz, to half the rate.
 */
#include "kernel/driver/engine_host/stream_formats.h"

KzStreamFormats KzDeriveStreamFormats(const KzEngineStreamState& s) {
    KzStreamFormats f;
    const float rate = KzStreamRateHz(s.deviceRate);
    f.halfRate = s.deviceRate == 96000 || s.deviceRate == 88200;
    // At 96000 Hz the engine formats run at 48000 Hz, while the device formats keep 96000.
    const float engineRate = f.halfRate ? rate * 0.5f : rate;
    const std::uint32_t sampleBytes = s.bits / 8;

    f.deviceInput =
        KzEngineFormat{rate,          s.inChannels,       s.bits,      sampleBytes * s.inChannels,
                       s.inputLayout, s.engineSampleKind, s.inputFlags};
    f.engineInput = f.deviceInput;
    f.engineInput.channels = 2;
    f.engineInput.bytesPerFrame = sampleBytes * 2;
    f.engineInput.rate = engineRate;

    f.deviceOutput =
        KzEngineFormat{rate,          s.outChannels,      s.bits,       sampleBytes * s.outChannels,
                       KZ_LAYOUT_ALL, s.engineSampleKind, s.outputFlags};
    f.engineOutput = f.deviceOutput;
    f.engineOutput.channels = 2;
    f.engineOutput.bytesPerFrame = sampleBytes * 2;
    f.engineOutput.rate = engineRate;

    // Capture is always mono 32-bit float, 4 bytes a frame, at the device rate, whatever the
    // stream's bits.
    f.capture = KzEngineFormat{rate, 1, 32, 4, KZ_LAYOUT_ALL, KZ_SAMPLE_FLOAT, 0};
    return f;
}

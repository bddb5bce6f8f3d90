/*
 * Derives the block's engine-facing formats: each device format is copied into a stereo engine
 * format at the engine's rate.
 */
#include "kernel/driver/stream/stream_format_block.h"

namespace {

// The engine's side of a device format: the same samples, one stereo pair, at the engine's rate.
KzEngineFormat EnginePair(const KzEngineFormat& device, float engineRate,
                          std::uint32_t sampleBytes) {
    // The copy keeps the device format's word size, layout, sample kind and flags; only channels,
    // frame size and rate change.
    KzEngineFormat engine = device;
    engine.channels = 2;
    engine.bytesPerFrame = sampleBytes * 2;
    engine.rate = engineRate;
    return engine;
}

}  // namespace

void KzStreamFormatBlock::DeriveFormats() {
    const float deviceRate = RateHz();
    // Only exactly 96000 and 88200 halve the engine rate: a 96000 Hz stream of 24-bit samples
    // gives the engine 48000 Hz and 6-byte stereo frames.
    halfRate = rate == 96000 || rate == 88200;
    const float engineRate = halfRate ? deviceRate * 0.5f : deviceRate;
    const std::uint32_t sampleKind = StreamSampleKind();
    const std::uint32_t sampleBytes = SampleBytes();

    deviceInputFormat = KzEngineFormat{deviceRate,       inChannels, wordSize,  InFrameBytes(),
                                       channelSelection, sampleKind, inputFlags};
    engineInputFormat = EnginePair(deviceInputFormat, engineRate, sampleBytes);

    deviceOutputFormat = KzEngineFormat{deviceRate,    outChannels, wordSize,   OutFrameBytes(),
                                        KZ_LAYOUT_ALL, sampleKind,  outputFlags};
    engineOutputFormat = EnginePair(deviceOutputFormat, engineRate, sampleBytes);

    captureFormat = KzEngineFormat{deviceRate, 1, 32, 4, KZ_LAYOUT_ALL, KZ_SAMPLE_FLOAT, 0};
}

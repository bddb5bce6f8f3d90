#include "kernel/driver/stream/stream_format_block.h"

void KzStreamFormatBlock::DeriveFormats() {
    const float deviceRate = RateHz();
    halfRate = rate == 96000 || rate == 88200;
    const float engineRate = halfRate ? deviceRate * 0.5f : deviceRate;
    const std::uint32_t sampleKind = StreamSampleKind();
    const std::uint32_t sampleBytes = SampleBytes();

    deviceInputFormat = KzEngineFormat{deviceRate,       inChannels, wordSize,  InFrameBytes(),
                                       channelSelection, sampleKind, inputFlags};
    engineInputFormat = deviceInputFormat;
    engineInputFormat.channels = 2;
    engineInputFormat.bytesPerFrame = sampleBytes * 2;
    engineInputFormat.rate = engineRate;

    deviceOutputFormat = KzEngineFormat{deviceRate,    outChannels, wordSize,   OutFrameBytes(),
                                        KZ_LAYOUT_ALL, sampleKind,  outputFlags};
    engineOutputFormat = deviceOutputFormat;
    engineOutputFormat.channels = 2;
    engineOutputFormat.bytesPerFrame = sampleBytes * 2;
    engineOutputFormat.rate = engineRate;

    captureFormat = KzEngineFormat{deviceRate, 1, 32, 4, KZ_LAYOUT_ALL, KZ_SAMPLE_FLOAT, 0};
}

#include "kernel/driver/stream/direct_channel_steps.h"

#include <cstring>

namespace {

std::uint32_t Min(std::uint32_t a, std::uint32_t b) {
    return a < b ? a : b;
}

}  // namespace

void KzDirectChannelSteps::Setup(const KzStreamFormatBlock& block) {
    const KzEngineFormat channel{
        block.RateHz(),         1, block.wordSize, block.SampleBytes(), KZ_LAYOUT_ALL,
        block.engineSampleKind, 0};
    input_ = KzInputConverter{};  // a refused format leaves it empty
    KzSelectInputConverter(&input_, &channel);
    for (KzGainSmoother& gain : outputGains_) {
        gain.SetSampleRate(block.RateHz());
        gain.section.state = gain.section.target;
        gain.meter.Clear();
    }
}

void KzDirectChannelSteps::ConvertInputs(KzTransferSet* set) const {
    if (set == nullptr || set->Block() == nullptr) {
        return;
    }
    // At most 8 engine buffers, so the scratch buffers stay among the device input channels.
    const std::uint32_t channels = Min(set->Block()->inChannels, set->EngineBufferCount());
    const std::uint32_t frames = set->Frames();
    for (std::uint32_t c = 0; c < channels; ++c) {
        float* engine = set->EngineBuffer(c);
        float* scratch = set->Channel(KZ_CH_DEVICE_IN + c);
        if (engine == nullptr || scratch == nullptr) {
            continue;
        }
        if (input_.read == nullptr) {
            std::memset(engine, 0, sizeof(float) * frames);
            continue;
        }
        // The mono converters write the left output only (the float one both): both point at
        // the scratch buffer.
        input_.read(reinterpret_cast<const std::uint8_t*>(engine), frames, scratch, scratch);
        std::memcpy(engine, scratch, sizeof(float) * frames);
    }
}

void KzDirectChannelSteps::ApplyOutputGains(KzTransferSet* set) {
    if (set == nullptr || set->Block() == nullptr) {
        return;
    }
    const std::uint32_t channels = Min(set->Block()->outChannels, KZ_MAX_OUT_CHANNELS);
    for (std::uint32_t c = 0; c < channels; ++c) {
        if (float* out = set->Channel(KZ_CH_MONITOR + c)) {
            outputGains_[c].Process(out, set->Frames(), nullptr, false);
        }
    }
}

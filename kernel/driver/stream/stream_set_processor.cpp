/*
 * Processes one completed transfer set per call. It unpacks the device input from the set's
 * packets and runs the engine host, gain banks, capture and render taps and ASIO client over the
 * set's channel buffers. It then packs the result as the set's output before the set is
 * resubmitted. Process picks one of three paths by stream mode, and PrepareRun resets the per-run
 * state before a stream runs.
 */
#include "kernel/driver/stream/stream_set_processor.h"

#include <cstring>

#include "kernel/driver/audio/sample_rate_converter.h"
#include "kernel/driver/stream/iso_packet_codec.h"

void KzStreamSetProcessor::PrepareRun() {
    // The direct steps and the output writer take the block's formats as they stand at this call.
    directSteps_.Setup(block_);
    outputCarry_.Reset();  // the output converters were reset with the formats
    outputWriter_.Select(&block_.deviceOutputFormat);
    capture_->Reset();
    render_->Reset();
}

void KzStreamSetProcessor::Process(KzTransferSet* set, std::uint32_t completedSets) {
    // An OUT-only stream carries no input, so the set's buffers are left untouched.
    if (block_.urbMode == KZ_URB_MODE_OUT_ONLY) {
        return;
    }
    switch (block_.streamMode) {
        case KZ_STREAM_MODE_MULTICHANNEL:
            ProcessMultichannel(set, completedSets);
            break;
        case KZ_STREAM_MODE_DIRECT:
            ProcessDirect(set);
            break;
        // Any stream mode other than multichannel and direct takes the stereo path.
        default:
            ProcessStereo(set, completedSets);
            break;
    }
}

void KzStreamSetProcessor::ProcessStereo(KzTransferSet* set, std::uint32_t completedSets) {
    const std::uint32_t frames = KzIsoPacketCodec::UnpackBytes(set);
    const float rate = block_.RateHz();
    set->PrepareIo();
    if (host_ != nullptr) {
        host_->OnAudioBuffer(set);
    }
    const KzChannelBufferTable& table = set->Table();
    banks_.Bank(KZ_BANK_CAPTURE_A).Process(table);
    banks_.Bank(KZ_BANK_CAPTURE_B).Process(table);
    capture_->Capture(set->Channel(KZ_CH_INPUT_PAIRS), set->Channel(KZ_CH_INPUT_PAIRS + 1), frames,
                      rate);
    // The monitor pair is zeroed before the render tap, so each set starts it from silence.
    std::memset(set->Channel(KZ_CH_MONITOR), 0, sizeof(float) * frames);
    std::memset(set->Channel(KZ_CH_MONITOR + 1), 0, sizeof(float) * frames);
    render_->Render(set->Channel(KZ_CH_MONITOR), set->Channel(KZ_CH_MONITOR + 1), frames, rate);
    asio_->Input(table);
    asio_->Output(table);
    banks_.Bank(KZ_BANK_MIX_C).Process(table);
    banks_.Bank(KZ_BANK_MIX_D).Process(table);
    banks_.Bank(KZ_BANK_MONITOR_RETURN_M).Process(table);
    banks_.Bank(KZ_BANK_OUTPUT_E).Process(table);
    std::uint32_t packed = 0;
    const std::uint32_t frameBytes = block_.OutFrameBytes();
    // A zero frame size (no output channels) skips packing. Otherwise the frames are capped by the
    // output buffer: with 96 frames, a 256-byte buffer and 4-byte frames, 64 frames are written. A
    // failed writer leaves the packed size at 0.
    if (frameBytes != 0) {
        const std::uint32_t writable = frames < set->OutBufferBytes() / frameBytes
                                           ? frames
                                           : set->OutBufferBytes() / frameBytes;
        if (outputWriter_.Process(set->Channel(KZ_CH_MIX), set->Channel(KZ_CH_MIX + 1),
                                  set->PackedOutput(), writable)) {
            packed = writable * frameBytes;
        }
    }
    set->SetPackedOutputBytes(packed);
    banks_.UpdateMeters(set->FramesPerSet(), completedSets);
}

void KzStreamSetProcessor::ProcessMultichannel(KzTransferSet* set, std::uint32_t completedSets) {
    const std::uint32_t frames = KzIsoPacketCodec::UnpackChannels(set);
    const float rate = block_.RateHz();
    const bool converting = block_.halfRate && host_ != nullptr;
    if (converting) {
        // The two routed device inputs go to the engine's rate; the engine then runs on the
        // converted pair (ResetMap points the engine's inputs there while converting).
        std::uint32_t produced = 0;
        for (std::uint32_t i = 0; i < 2; ++i) {
            KzSampleRateConverter* converter = host_->InputConverter(i);
            const std::uint32_t channel =
                block_.inputRouting[i] < block_.frameChannels ? block_.inputRouting[i] : i;
            std::uint32_t n = 0;
            if (converter != nullptr &&
                converter->ProcessFloat(set->Channel(KZ_CH_DEVICE_IN + channel), frames,
                                        set->Channel(KZ_CH_ROUTED + i), set->ChannelCapacity(),
                                        &n)) {
                // The engine frame count is the output of the last converter that succeeded, or 0
                // if neither did.
                produced = n;
            }
        }
        set->SetEngineFrames(produced);
    }
    set->PrepareIo();
    if (host_ != nullptr) {
        host_->OnAudioBuffer(set);
    }
    if (converting) {
        KzSampleRateConverter* converters[KZ_MAX_ENGINE_CHANNELS] = {};
        for (std::uint32_t c = 0; c < KZ_MAX_ENGINE_CHANNELS; ++c) {
            converters[c] = host_->OutputConverter(c);
        }
        // Output conversion follows the host's processing of the set. Its carry state lives in
        // outputCarry_ across sets, and PrepareRun resets it.
        KzIsoPacketCodec::ConvertOutputs(set, converters, KZ_MAX_ENGINE_CHANNELS, &outputCarry_);
    }
    const KzChannelBufferTable& table = set->Table();
    banks_.Bank(KZ_BANK_CAPTURE_A).Process(table);
    banks_.Bank(KZ_BANK_CAPTURE_B).Process(table);
    KzIsoPacketCodec::ClearOutputs(set);
    capture_->Capture(set->Channel(20), set->Channel(21), frames, rate);
    render_->Render(set->Channel(KZ_CH_MONITOR), set->Channel(KZ_CH_MONITOR + 1), frames, rate);
    banks_.Bank(KZ_BANK_MIX_C).Process(table);
    banks_.Bank(KZ_BANK_MIX_D).Process(table);
    // Four monitor sends of each kind, G and H, are processed in pairs, eight banks in all.
    for (std::uint32_t k = 0; k < 4; ++k) {
        banks_.Bank(static_cast<KzStreamBank>(KZ_BANK_MONITOR_SEND_G1 + k)).Process(table);
        banks_.Bank(static_cast<KzStreamBank>(KZ_BANK_MONITOR_SEND_H1 + k)).Process(table);
    }
    asio_->Input(table);
    asio_->Output(table);
    KzIsoPacketCodec::PackChannels(set);
    // Meters advance by the set's full frame count, not by the unpacked count.
    banks_.UpdateMeters(set->FramesPerSet(), completedSets);
}

void KzStreamSetProcessor::ProcessDirect(KzTransferSet* set) {
    const std::uint32_t frames = KzIsoPacketCodec::UnpackChannelsToEngine(set);
    const float rate = block_.RateHz();
    // The direct path uses no engine host, gain banks or meters; its own steps convert the inputs
    // and apply the output gains around the ASIO client.
    directSteps_.ConvertInputs(set);
    KzIsoPacketCodec::ClearOutputs(set);
    capture_->Capture(set->Channel(KZ_CH_ENGINE), set->Channel(KZ_CH_ENGINE + 1), frames, rate);
    render_->Render(set->Channel(KZ_CH_MONITOR), set->Channel(KZ_CH_MONITOR + 1), frames, rate);
    asio_->Input(set->Table());
    asio_->Output(set->Table());
    directSteps_.ApplyOutputGains(set);
    KzIsoPacketCodec::PackChannels(set);
}

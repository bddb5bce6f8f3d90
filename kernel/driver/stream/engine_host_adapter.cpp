/*
 * Wraps a KzEngineHost behind the streaming engine's KzEngineHostPort. Start stores the format
 * block, copies its rate, width, channels, layout and flags into the host's stream state, then
 * starts the host. SetupFormats copies the state again, lets the host derive its formats and
 * writes them back into the block. For each completed set, the set's io record, frame counts,
 * engine buffers and byte sizes go into one reused audio buffer record before the host runs. The
 * remaining calls forward unchanged.
 */
#include "kernel/driver/stream/engine_host_adapter.h"

#include "kernel/driver/engine_host/engine_host.h"
#include "kernel/driver/stream/stream_format_block.h"
#include "kernel/driver/stream/transfer_set.h"

namespace {

class KzEngineHostAdapter final : public KzEngineHostPort {
  public:
    explicit KzEngineHostAdapter(const KzEngineVariantCatalog* catalog) : host_(catalog) {}
    ~KzEngineHostAdapter() override { host_.Destroy(); }

    NTSTATUS Start(KzStreamFormatBlock* block, std::uint32_t endpointId) override {
        block_ = block;
        // The state is copied before the host starts because the host's command thread runs
        // SetupFormats before it reports started.
        SyncState();
        return host_.Start(endpointId);
    }
    bool SetupFormats() override {
        // Called before Start, it finds no block and fails without touching the host.
        if (block_ == nullptr) {
            return false;
        }
        SyncState();
        const bool ok = host_.SetupFormats();
        const KzEngineStreamState& state = host_.streamState();
        // The host's formats are written back whether or not the host accepted them.
        block_->SetFormats(KzStreamFormats{state.deviceInputFormat, state.engineInputFormat,
                                           state.deviceOutputFormat, state.engineOutputFormat,
                                           state.captureFormat, state.halfRate != 0});
        return ok;
    }
    bool OnAudioBuffer(KzTransferSet* set) override {
        // buffer_ is a member reused for every set, so this completion-path call builds no new
        // record.
        buffer_.io = set->Io();
        buffer_.frames = set->Frames();
        buffer_.halfRateFrames = set->EngineFrames();
        buffer_.engineOutputs = set->EngineBuffers();
        buffer_.engineOutputCount = set->EngineBufferCount();
        buffer_.engineBytes = set->EngineBytes();
        buffer_.captureBytes = set->CaptureBytes();
        return host_.OnAudioBuffer(buffer_);
    }
    std::uint32_t SendMessage(const KzEngineMessage* message) override {
        return host_.SendMessage(message);
    }
    std::uint32_t SendMessageList(const void* list, std::uint32_t size, bool packed) override {
        // `packed` selects the list form sent by 32-bit callers.
        return packed ? host_.SendPackedMessageList(list, size) : host_.SendMessageList(list, size);
    }
    NTSTATUS CaptureInput(void* target, std::uint32_t bytes) override {
        return host_.CaptureInput(target, bytes);
    }
    void SetVariantOption(std::uint32_t value) override { host_.SetVariantOption(value); }
    void SetEngineActive(bool on) override { host_.SetEngineActive(on); }
    KzToneEngine* Engine() override { return host_.engine(); }
    KzSampleRateConverter* InputConverter(std::uint32_t i) override {
        return host_.InputConverter(i);
    }
    KzSampleRateConverter* OutputConverter(std::uint32_t i) override {
        return host_.OutputConverter(i);
    }
    void Destroy() override { host_.Destroy(); }

  private:
    // Dereferences block_, so it needs a block stored by Start.
    void SyncState() {
        KzEngineStreamState& state_ = host_.streamState();
        state_.deviceRate = block_->rate;
        state_.bits = block_->wordSize;
        state_.inChannels = block_->inChannels;
        state_.outChannels = block_->outChannels;
        state_.inputLayout = block_->channelSelection;
        state_.inputFlags = block_->inputFlags;
        state_.outputFlags = block_->outputFlags;
        state_.engineSampleKind = block_->engineSampleKind;
        state_.srcChannels = block_->srcChannels;
    }

    KzEngineHost host_;
    KzEngineAudioBuffer buffer_{};
    KzStreamFormatBlock* block_ = nullptr;
};

}  // namespace

KzEngineHostPort* KzCreateEngineHostWithCatalog(const KzEngineVariantCatalog* catalog) {
    return new (NonPagedPool) KzEngineHostAdapter(catalog);
}

KzEngineHostPort* KzCreateEngineHost() {
    return KzCreateEngineHostWithCatalog(nullptr);
}

// KzStreamSetProcessor: the audio path of one completed transfer set, hop by hop, by stream mode:
//
//   stream mode 0: IN packets -> unpack -> engine host (tone engine) -> banks A, B -> capture tap
//                  -> render tap -> ASIO in, out -> banks C, D, M, E -> output writer -> meters
//   stream mode 1: IN packets -> unpack channels -> [half rate: input converters] -> engine host
//                  -> [half rate: output converters] -> banks A, B -> clear outputs -> capture
//                  tap -> render tap -> banks C, D, G1..4, H1..4 -> ASIO in, out -> pack -> meters
//   stream mode 2: IN packets -> unpack channels -> input converters -> clear outputs -> capture
//                  tap -> render tap -> ASIO in, out -> output gain steps -> pack
//
// It runs on the completion path at DISPATCH_LEVEL (KzStreamCompletion calls it for one set at a
// time, in completion order); nothing here allocates, waits or takes a lock of its own. The URB
// builder's refill and the resubmission follow in the completion path.
#pragma once

#include <cstdint>

#include "kernel/driver/audio/output_writer_stage.h"
#include "kernel/driver/stream/direct_channel_steps.h"
#include "kernel/driver/stream/engine_host_port.h"
#include "kernel/driver/stream/iso_urb_builder.h"
#include "kernel/driver/stream/output_carry.h"
#include "kernel/driver/stream/stream_bank_set.h"
#include "kernel/driver/stream/stream_format_block.h"
#include "kernel/driver/stream/stream_taps.h"
#include "kernel/driver/stream/transfer_set.h"

class KzStreamSetProcessor {
  public:
    KzStreamSetProcessor(const KzStreamFormatBlock& block, KzStreamBankSet& banks)
        : block_(block), banks_(banks) {}
    KzStreamSetProcessor(const KzStreamSetProcessor&) = delete;
    KzStreamSetProcessor& operator=(const KzStreamSetProcessor&) = delete;

    // --- set on the command side while no set is in flight ---------------------------------
    void SetHost(KzEngineHostPort* host) { host_ = host; }
    // Null: none.
    void SetCaptureTap(KzCaptureTap* tap) { capture_ = tap != nullptr ? tap : &nullCapture_; }
    void SetRenderTap(KzRenderTap* tap) { render_ = tap != nullptr ? tap : &nullRender_; }
    void SetAsioPort(KzAsioStreamPort* port) { asio_ = port != nullptr ? port : &nullAsio_; }
    KzAsioStreamPort& Asio() const { return *asio_; }
    // The output writer for the block's device output format (engine start).
    void SelectOutputWriter() { outputWriter_.Select(&block_.deviceOutputFormat); }
    // Before a run's first set: the stream mode 2 steps and the output carry for the new
    // format, the output writer, and both taps reset.
    void PrepareRun();

    // The processing of one completed set; `completedSets` times the level meters.
    void Process(KzTransferSet* set, std::uint32_t completedSets);

    // Stream mode 2: the per-channel input converter and output gain steps.
    KzDirectChannelSteps& DirectSteps() { return directSteps_; }

  private:
    void ProcessStereo(KzTransferSet* set, std::uint32_t completedSets);
    void ProcessMultichannel(KzTransferSet* set, std::uint32_t completedSets);
    void ProcessDirect(KzTransferSet* set);

    // The stream's one format record (the streaming engine's; read only here).
    const KzStreamFormatBlock& block_;
    KzStreamBankSet& banks_;
    // Set on the command side while no set is in flight; read by the completion path.
    KzEngineHostPort* host_ = nullptr;
    KzCaptureTap nullCapture_;
    KzRenderTap nullRender_;
    KzAsioStreamPort nullAsio_;
    KzCaptureTap* capture_ = &nullCapture_;
    KzRenderTap* render_ = &nullRender_;
    KzAsioStreamPort* asio_ = &nullAsio_;
    // Prepared on the command side while no set is in flight, then the completion path's alone
    // (one set at a time).
    KzOutputWriterStage outputWriter_;
    KzOutputCarry outputCarry_{};       // stream mode 1 at half rate
    KzDirectChannelSteps directSteps_;  // stream mode 2
};

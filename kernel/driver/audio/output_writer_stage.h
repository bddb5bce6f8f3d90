// KzOutputWriterStage: the stage of the streaming engine that writes its stereo float output into
// the device's PCM layout. It holds the output writer record (kind and signs, chosen by
// KzSelectOutputFormat) and an enabled flag. (The record itself is KzOutputWriter, from the
// audio helpers; this is the stage around it.)
#pragma once

#include <cstdint>

#include "kernel/engine/audio/pcm_writer.h"
#include "kernel/engine/engine_types.h"

class KzOutputWriterStage {
  public:
    KzOutputWriterStage() = default;
    virtual ~KzOutputWriterStage() = default;

    // When enabled and every pointer is present: KzWritePcmStereo of `frames` frames from left
    // and right to out, and true; otherwise false.
    virtual bool Process(const float* left, const float* right, std::uint8_t* out,
                         std::uint32_t frames);

    // Selects the writer kind and signs from the device output format; enables the stage when
    // the format has a stereo writer. A refused format leaves the record and disables the stage.
    bool Select(const KzEngineFormat* format);
    void SetEnabled(bool on) { enabled_ = on ? 1 : 0; }
    bool enabled() const { return enabled_ != 0; }
    const KzOutputWriter& record() const { return record_; }

  private:
    KzOutputWriter record_{};
    std::uint8_t enabled_ = 0;
};

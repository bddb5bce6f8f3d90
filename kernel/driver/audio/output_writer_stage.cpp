/*
 * Converts a left/right pair of float buffers into the output format chosen by Select, using
 * KzWritePcmStereo. Select must succeed first. Process returns false without writing while
 * disabled or when any buffer is null.
 */
#include "kernel/driver/audio/output_writer_stage.h"

bool KzOutputWriterStage::Process(const float* left, const float* right, std::uint8_t* out,
                                  std::uint32_t frames) {
    if (enabled_ == 0 || left == nullptr || right == nullptr || out == nullptr) {
        return false;
    }
    KzWritePcmStereo(&record_, left, right, out, frames);
    return true;
}

bool KzOutputWriterStage::Select(const KzEngineFormat* format) {
    // A failed selection disables the stage until the next successful Select.
    if (format == nullptr || KzSelectOutputFormat(&record_, format) != KZ_S_OK) {
        enabled_ = 0;
        return false;
    }
    // Only the stereo kinds write anything through KzWritePcmStereo.
    enabled_ = (record_.kind == KZ_PCM_STEREO16 || record_.kind == KZ_PCM_STEREO24 ||
                record_.kind == KZ_PCM_STEREO_FLOAT)
                   ? 1
                   : 0;
    return enabled_ != 0;
}

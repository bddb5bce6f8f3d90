/*
 * Picks a writer kind and the channel signs for a format record. Every refusal returns before the
 * record is written, so a refused format leaves it as it was.
 */
#include "kernel/engine/audio/pcm_writer.h"

KzResult KzSelectOutputFormat(KzOutputWriter* writer, const KzEngineFormat* format) {
    if (writer == nullptr || format == nullptr) {
        return KZ_E_INVALIDARG;
    }
    if (format->layout != KZ_LAYOUT_ALL) {
        return KZ_E_FORMAT_NOT_SUPPORTED;
    }
    // 0 is no writer kind, so it marks that no case matched.
    std::uint32_t kind = 0;
    if (format->channels == 2) {
        if (format->sampleKind == KZ_SAMPLE_PCM && format->bits == 16) {
            kind = KZ_PCM_STEREO16;
        } else if (format->sampleKind == KZ_SAMPLE_PCM && format->bits == 24) {
            kind = KZ_PCM_STEREO24;
        } else if (format->sampleKind == KZ_SAMPLE_FLOAT) {
            kind = KZ_PCM_STEREO_FLOAT;
        }
    } else if (format->channels == 1 && format->sampleKind == KZ_SAMPLE_PCM) {
        if (format->bits == 16) {
            kind = KZ_PCM_MONO16;
        } else if (format->bits == 24) {
            kind = KZ_PCM_MONO24;
        }
    }
    if (kind == 0) {
        return KZ_E_FORMAT_NOT_SUPPORTED;
    }
    writer->kind = kind;
    // A set flag bit gives -1, which inverts that channel's samples.
    writer->leftSign = (format->flags & KZ_FORMAT_FLAG_INVERT_LEFT) != 0 ? -1.0f : 1.0f;
    writer->rightSign = (format->flags & KZ_FORMAT_FLAG_INVERT_RIGHT) != 0 ? -1.0f : 1.0f;
    return KZ_S_OK;
}

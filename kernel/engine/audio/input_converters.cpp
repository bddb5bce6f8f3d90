/*
 * Picks the reader routine for a format record from its channel count, sample kind, layout and bit
 * depth, and stores it in the converter. A combination with no reader returns KZ_E_NOTIMPL.
 */
#include "kernel/engine/audio/input_converters.h"

KzResult KzSelectInputConverter(KzInputConverter* converter, const KzEngineFormat* format) {
    if (converter == nullptr || format == nullptr) {
        return KZ_E_INVALIDARG;
    }
    const bool pcm16 = format->bits == 16;
    const bool pcm24 = format->bits == 24;
    KzInputConverterFn chosen = nullptr;
    // Mono float needs KZ_LAYOUT_ALL. Any other mono sample kind is read as PCM by bit depth,
    // whatever its layout.
    if (format->channels == 1) {
        if (format->sampleKind == KZ_SAMPLE_FLOAT) {
            chosen = format->layout == KZ_LAYOUT_ALL ? KzReadMonoFloat : nullptr;
        } else {
            chosen = pcm16 ? KzReadMonoPcm16 : (pcm24 ? KzReadMonoPcm24 : nullptr);
        }
    } else if (format->channels == 2 && format->sampleKind == KZ_SAMPLE_PCM) {
        switch (format->layout) {
            case KZ_LAYOUT_ALL:
                chosen = pcm16 ? KzReadStereoPcm16 : (pcm24 ? KzReadStereoPcm24 : nullptr);
                break;
            case KZ_LAYOUT_LEFT_ONLY:
                chosen = pcm16 ? KzReadLeftPcm16 : (pcm24 ? KzReadLeftPcm24 : nullptr);
                break;
            case KZ_LAYOUT_RIGHT_ONLY:
                chosen = pcm16 ? KzReadRightPcm16 : (pcm24 ? KzReadRightPcm24 : nullptr);
                break;
            default:
                break;
        }
    } else if (format->channels == 2 && format->sampleKind == KZ_SAMPLE_FLOAT) {
        switch (format->layout) {
            case KZ_LAYOUT_ALL:
                chosen = KzReadStereoFloat;
                break;
            case KZ_LAYOUT_LEFT_ONLY:
                chosen = KzReadLeftFloat;
                break;
            case KZ_LAYOUT_RIGHT_ONLY:
                chosen = KzReadRightFloat;
                break;
            default:
                break;
        }
    }
    // The record is written only on success, so a refused format keeps the reader chosen before.
    if (chosen == nullptr) {
        return KZ_E_NOTIMPL;
    }
    converter->read = chosen;
    return KZ_S_OK;
}

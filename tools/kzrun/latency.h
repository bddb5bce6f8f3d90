// Latency measured by correlation: where the start of what was sent shows up
// in what came back. The reference is a window of the sent sound around its
// onset (50 ms of what precedes it, silence before the sound's start
// included, and 50 ms from it), converted to the received signal's rate; the
// probe keeps just the received frames that window can land on (the first
// two seconds after it) and finds the lag of the best normalised correlation
// (through FFTW), to a fraction of a frame. Both sides are mixed to mono.
// The window's silence before the onset makes a periodic sound (the test
// tone) match at one lag only.
//
// The correlation's buffers (some megabytes) pass from a probe to the next one
// of the same transform length, as the record job's probe to the play job's:
// fresh pages cost a fault each on their first touch, more than the
// transforms on them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/kzrun/sound_source.h"

struct KzLatencyReference {
    std::vector<float> window;  // at the received rate
    double startSeconds = 0.0;  // the window's start on the sent sound's time line
    bool found = false;         // false: no onset in the sound's first minute
};

// Reads `sent` from its start (a fresh source) to find its onset: the first
// frame above -60 dBFS.
KzLatencyReference KzMakeLatencyReference(KzSoundSource& sent, double receivedRate);

struct KzCorrelationBuffers;

class KzLatencyProbe {
  public:
    static constexpr double kMaxLagSeconds = 2.0;

    KzLatencyProbe(KzLatencyReference reference, double receivedRate);
    ~KzLatencyProbe();
    KzLatencyProbe(const KzLatencyProbe&) = delete;
    KzLatencyProbe& operator=(const KzLatencyProbe&) = delete;

    // The received signal in order from its first frame.
    void Add(const float* samples, std::uint32_t channels, std::size_t frames);
    // Received time minus sent time of the sound's start, in seconds; nothing
    // when no lag correlates at 0.5 or better.
    std::optional<double> LatencySeconds() const;

  private:
    KzLatencyReference reference_;
    double rate_;
    std::int64_t begin_ = 0;  // received frame of the first kept (may be before the first)
    std::size_t kept_ = 0;    // frames kept: the window and every lag after it
    KzCorrelationBuffers* buffers_ = nullptr;  // null when there is nothing to look for
    std::uint64_t received_ = 0;
};

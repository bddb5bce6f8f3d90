// The progress line of a job longer than a few seconds, redrawn in place on
// standard error (only when that is a terminal: main decides) at most five
// times a second of wall time, and cleared when the job ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class KzProgress {
  public:
    static constexpr double kMinSeconds = 3.0;  // shorter jobs show none

    // `enabled`: the run asked for progress; `seconds`: the job's length.
    KzProgress(bool enabled, std::string label, double seconds);
    ~KzProgress();
    void Update(double secondsDone);

  private:
    bool shown_;
    std::string label_;
    double seconds_;
    std::chrono::steady_clock::time_point last_{};
    bool drawn_ = false;
};

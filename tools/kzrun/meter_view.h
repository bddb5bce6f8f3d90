// The device's level meters while a job runs, read as an application reads them: through the
// driver's meter channel (KSPROPSETID_KzMeters) with a shared buffer and three events, one meter
// set per hand-over, polled without blocking the job.
//
// Shown on standard error: on a terminal a live line of level bars (input L/R, output L/R), each
// with a peak-hold mark and a clip mark, redrawn at most five times a second and cleared at the
// end; otherwise a plain line of levels once per second of audio.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/io/device_object.h"
#include "platform/kernel/nt_types.h"

inline constexpr std::uint32_t KZ_METER_VIEW_CHANNELS = 4;

// One channel as shown: the level of the last set, the held peak and the clip mark.
struct KzMeterViewChannel {
    float db = -300.0f;
    float peakDb = -300.0f;
    double peakAt = 0.0;  // seconds of audio when the peak was set
    double clipAt = -1.0;
};

// "[########----|-----] " for one level: 20 cells over -60..0 dB, '|' at the held peak.
std::string KzMeterBar(float db, float peakDb);

class KzMeterView {
  public:
    enum class Mode { Off, Live, Plain };

    // Opens the meter channel of the device in the calling process; Off shows nothing.
    KzMeterView(Mode mode, PDEVICE_OBJECT fdo, std::string label, double seconds);
    ~KzMeterView();
    KzMeterView(const KzMeterView&) = delete;
    KzMeterView& operator=(const KzMeterView&) = delete;

    // Takes a meter set when one is ready and asks for the next; draws as the mode says.
    void Poll(double secondsDone);
    bool Connected() const { return view_ != nullptr; }
    const std::array<KzMeterViewChannel, KZ_METER_VIEW_CHANNELS>& Channels() const {
        return channels_;
    }
    // The plain line of the levels now.
    std::string PlainLine(double secondsDone) const;

  private:
    bool Call(ULONG id, std::uint8_t* request, ULONG requestBytes);
    void Take(double secondsDone);
    void Draw(double secondsDone);

    Mode mode_;
    PDEVICE_OBJECT fdo_;
    std::string label_;
    double seconds_;
    HANDLE events_[3] = {};
    std::uint8_t* view_ = nullptr;
    bool pending_ = false;
    bool drawn_ = false;
    double nextPlain_ = 1.0;
    std::chrono::steady_clock::time_point lastDraw_{};
    std::array<KzMeterViewChannel, KZ_METER_VIEW_CHANNELS> channels_{};
};

// The driver's level meters while a job runs, read as an application reads them: through the
// driver's meter channel (KSPROPSETID_KzMeters) with a shared buffer and three events, one meter
// set per hand-over, polled without blocking the job.
//
// The meter set holds 30 peak levels in dB; each job shows the ones that measure its signal,
// named for what they measure: the record job the tone engine's input stage and its first output
// stage, which feeds the capture pin (entries 0-3); the play job the device's output, where the
// driver's output gain bank gives it (entries 14 and 15, on the models with a stereo output
// through the engine's path).
//
// Shown on standard error: on a terminal a live line of level bars, each with a peak-hold mark
// and a clip mark, fitted to the terminal's width, redrawn at most five times a second and
// cleared at the end; otherwise (main asks for it only with --verbose) a plain line of levels
// once per second of audio. Silence reads "-inf".
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/io/device_object.h"
#include "platform/kernel/nt_types.h"

// One level the view shows: its entry in the meter set and its name.
struct KzMeterSource {
    std::uint32_t entry = 0;
    std::string name;  // "engine in L"
};

// What the record job's meters measure, and the play job's, on a model: none where the
// driver's meters do not measure that signal (the Catrix Z5 family streams past the tone engine
// and its gain banks; the eight-input models' outputs pass no bank that is metered).
std::vector<KzMeterSource> KzCaptureMeterSources(std::uint16_t productId);
std::vector<KzMeterSource> KzDeviceOutputMeterSources(std::uint16_t productId);

// One level as shown.
struct KzMeterReading {
    std::string name;
    float db = -300.0f;
    float peakDb = -300.0f;  // the held peak
    bool clipped = false;    // clipped within the hold time
};

// "-6.2" or "-inf" (the meters read far below -200 dB for silence).
std::string KzMeterDb(float db);
// "[########----|-----]": `cells` cells over -60..0 dB, '|' at the held peak.
std::string KzMeterBar(float db, float peakDb, int cells = 20);
// The live line, at most `width` - 1 columns (the last column would wrap): the bars narrow
// to fit, then give way to numbers, and what still does not fit is cut.
std::string KzMeterLine(const std::string& label, const std::vector<KzMeterReading>& readings,
                        double secondsDone, double seconds, std::size_t width);
// The plain line: "meters record 1.0 s (tone engine): engine in L -6.2 dB (peak -5.8), ...".
std::string KzMeterPlainLine(const std::string& label, const std::string& what,
                             const std::vector<KzMeterReading>& readings, double secondsDone);
// The columns of the terminal on standard error (80 when it does not say).
std::size_t KzTerminalWidth();

// Reads one entry of the meter set (its clip flag and level in dB): the meter service a control
// program holds. False when the entry cannot be read.
using KzMeterEntryReader = std::function<bool(std::uint32_t entry, std::uint32_t* clip, float* db)>;

class KzMeterView {
  public:
    enum class Mode { Off, Live, Plain };

    // Opens the meter channel of the device in the calling process, or reads the meters through
    // `reader` when one is given (a control program's meter service); Off, or no sources,
    // shows nothing. `what` says what the sources measure ("tone engine, capture path").
    KzMeterView(Mode mode, PDEVICE_OBJECT fdo, std::string label, std::string what,
                std::vector<KzMeterSource> sources, double seconds, std::FILE* stream,
                KzMeterEntryReader reader = {});
    ~KzMeterView();
    KzMeterView(const KzMeterView&) = delete;
    KzMeterView& operator=(const KzMeterView&) = delete;

    // Takes a meter set when one is ready and asks for the next; draws as the mode says.
    void Poll(double secondsDone);
    bool Connected() const { return view_ != nullptr || (reader_ && !sources_.empty()); }
    std::vector<KzMeterReading> Readings(double secondsDone) const;

  private:
    struct Level {
        float db = -300.0f;
        float peakDb = -300.0f;
        double peakAt = 0.0;  // seconds of audio when the peak was set
        double clipAt = -1.0;
    };

    bool Call(ULONG id, std::uint8_t* request, ULONG requestBytes);
    void Take(double secondsDone);
    void Note(std::size_t source, std::uint32_t clip, float db, double secondsDone);
    void Draw(double secondsDone);

    Mode mode_;
    PDEVICE_OBJECT fdo_;
    std::FILE* stream_;
    std::string label_;
    std::string what_;
    std::vector<KzMeterSource> sources_;
    double seconds_;
    HANDLE events_[3] = {};
    std::uint8_t* view_ = nullptr;
    bool pending_ = false;
    bool drawn_ = false;
    double nextPlain_ = 1.0;
    std::chrono::steady_clock::time_point lastDraw_{};
    std::vector<Level> levels_;
    KzMeterEntryReader reader_;
};

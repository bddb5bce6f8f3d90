/*
 * Turns rises of the driver's stream counters into dated events for a job's report. Start fixes
 * the time origin and takes a first reading as the baseline. Each Poll reads the counters again,
 * takes the difference from the last reading, adds it to the totals and records one event per
 * counter that rose. Settle moves the baseline forward without counting anything. Poll and Settle
 * share the last reading in last_, so each rise is seen once, by whichever of the two reads first
 * after it.
 */
#include "tools/kzrun/stream_watch.h"

#include "platform/kernel/clock.h"
#include "tools/kzrun/request_trace.h"

namespace {

// What a rise of each counter means, for its event.
struct CounterMeaning {
    // Pointer to the field this entry stands for, used by both Add and Poll, so the table alone
    // decides which counters are totalled and reported.
    std::uint32_t KzStreamCounters::*counter;
    const char* kind;
    const char* one;
    const char* many;
    const char* what;
};

// Entry order is the order of one poll's events when several counters rose at once; a counter left
// out of this table would be neither totalled nor reported.
constexpr CounterMeaning kMeanings[] = {
    {&KzStreamCounters::renderUnderruns, "late audio", "render underrun", "render underruns",
     " (the device read before the data arrived)"},
    {&KzStreamCounters::captureOverflows, "dropped audio", "capture overflow", "capture overflows",
     " (device input dropped)"},
    {&KzStreamCounters::inPacketErrors, "dropped audio", "isochronous IN packet",
     "isochronous IN packets", " failed or missed its frame"},
    {&KzStreamCounters::outPacketErrors, "dropped audio", "isochronous OUT packet",
     "isochronous OUT packets", " failed or missed its frame"},
    {&KzStreamCounters::lateStarts, "late audio", "transfer", "transfers",
     " missed its start frame"},
};

void Add(KzStreamCounters* to, const KzStreamCounters& d) {
    for (const CounterMeaning& m : kMeanings) {
        to->*m.counter += d.*m.counter;
    }
}

// e.g. Count(1, "render underrun", "render underruns") gives "1 render underrun", and a count of 3
// gives "3 render underruns".
std::string Count(std::uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Start must come before Poll, Settle or Seconds: filter_ and startMs_ are set only here, and the
// first reading becomes the baseline, so anything counted before Start never shows up.
void KzStreamWatch::Start(PDEVICE_OBJECT filter) {
    filter_ = filter;
    startMs_ = KzClockNowMs();
    KzUnlistedRequests unlisted;
    last_ = KzStreamCounters::Now(filter_);
    totals_ = {};
    events_.clear();
}

double KzStreamWatch::Seconds() const {
    return static_cast<double>(KzClockNowMs() - startMs_) / 1000.0;
}

KzStreamCounters KzStreamWatch::Rise() {
    KzUnlistedRequests unlisted;
    const KzStreamCounters now = KzStreamCounters::Now(filter_);
    // Replacing last_ right after the difference means the next Poll or Settle measures only from
    // this reading.
    const KzStreamCounters d = now.Since(last_);
    last_ = now;
    return d;
}

void KzStreamWatch::Poll() {
    const KzStreamCounters d = Rise();
    Add(&totals_, d);
    // Every event of one poll carries the same time, taken after the counters were read.
    const double at = Seconds();
    for (const CounterMeaning& m : kMeanings) {
        const std::uint32_t n = d.*m.counter;
        if (n != 0) {
            events_.push_back({at, m.kind, Count(n, m.one, m.many) + m.what});
        }
    }
}

void KzStreamWatch::Settle() {
    // The rise is read and dropped: last_ moves forward, while totals_ and events_ keep what they
    // held.
    Rise();
}

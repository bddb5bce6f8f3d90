/*
 * Shows the driver's level meters while a job runs, read one of two ways: through the driver's
 * meter channel, or through an injected reader that returns one entry at a time. For the channel,
 * the constructor sends an open request carrying three event handles and a buffer size, and takes
 * a view address from the reply. It then sends START; the destructor sends CLOSE. Poll signals
 * event 2 to ask for a set, and on later calls checks event 0 (set ready, Take copies the entries)
 * or event 1 (asks again). Note keeps each source's level, held peak and clip time, and Draw
 * prints them as a live bar line or a plain line once per second.
 */
#include "tools/kzrun/meter_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/streamclass/ks_client.h"
#include "platform/win32/sync.h"
#include "shared/kz_kmsg_channel.h"
#include "shared/kz_property_sets.h"
#include "sim/usb/sim_usb_models.h"
#include "tools/kzrun/engine_query.h"

namespace {

constexpr std::uint32_t kEntries = 30;
// The buffer holds a 4-byte count, then 8 bytes per entry (a clip word, then a float dB), as Take
// reads it: 4 + 30 * 8 = 244 bytes.
constexpr std::uint32_t kBufferBytes = 4 + kEntries * 8;
constexpr double kHoldSeconds = 1.5;
constexpr float kBottomDb = -60.0f;
// The meters give silence as their floor (-300 dB) less whatever gain follows; nothing a
// sample can hold reads below this (a 24-bit step is -144 dB, a float's far above -200 dB).
constexpr float kSilenceDb = -200.0f;

// Maps -60..0 dB onto `cells` cells; with 20 cells, -30 dB gives (30 / 60) * 20 = 10. The negated
// test also sends NaN to 0.
int Cell(float db, int cells) {
    if (!(db > kBottomDb)) {
        return 0;
    }
    if (db >= 0.0f) {
        return cells;
    }
    return static_cast<int>((db - kBottomDb) / -kBottomDb * cells);
}

// Keeps the last column free: a width of 80 admits at most 79 characters.
bool Fits(const std::string& line, std::size_t width) {
    return line.size() + 1 <= width;
}

}  // namespace

// Empty when the model is unknown or its stream bypasses the engine; otherwise the four engine
// entries 0-3.
std::vector<KzMeterSource> KzCaptureMeterSources(std::uint16_t productId) {
    const KzSimUsbModel* model = KzSimFindModel(productId);
    if (model == nullptr || KzStreamBypassesEngine(*model)) {
        return {};
    }
    return {{0, "engine in L"}, {1, "engine in R"}, {2, "engine out L"}, {3, "engine out R"}};
}

std::vector<KzMeterSource> KzDeviceOutputMeterSources(std::uint16_t productId) {
    const KzSimUsbModel* model = KzSimFindModel(productId);
    // Models with stream32Bit also get no device output meters.
    if (model == nullptr || KzStreamBypassesEngine(*model) || model->stream32Bit) {
        return {};
    }
    return {{14, "device out L"}, {15, "device out R"}};
}

std::string KzMeterDb(float db) {
    // Written as a negated test so NaN also reads "-inf".
    if (!(db > kSilenceDb)) {
        return "-inf";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", db);
    return text;
}

std::string KzMeterBar(float db, float peakDb, int cells) {
    std::string bar = "[";
    const int level = Cell(db, cells);
    const int peak = Cell(peakDb, cells);
    for (int i = 0; i < cells; ++i) {
        // '|' is drawn at cell peak - 1 only when the peak lies past the level. With level 10 and
        // peak 15 of 20 cells, the bar is 10 '#', four '-', '|' at index 14, then '-'.
        bar += i < level ? '#' : (i == peak - 1 && peak > level ? '|' : '-');
    }
    return bar + "]";
}

std::string KzMeterLine(const std::string& label, const std::vector<KzMeterReading>& readings,
                        double secondsDone, double seconds, std::size_t width) {
    char tail[64];
    std::snprintf(tail, sizeof tail, " %.1f/%.1f s", secondsDone, seconds);
    // A left and right pair shares its name: "engine in L/R".
    auto pairAt = [&](std::size_t i) {
        // A reading ending in " L" pairs with the next one only when that one has the same stem
        // ending in " R".
        const std::string& a = readings[i].name;
        return i + 1 < readings.size() && a.size() > 2 && a.ends_with(" L") &&
               readings[i + 1].name == a.substr(0, a.size() - 2) + " R";
    };
    // The line with each level drawn by `part`, pairs joined by `join`.
    auto build = [&](auto part, const char* join) {
        std::string line = label;
        for (std::size_t i = 0; i < readings.size(); ++i) {
            const KzMeterReading& r = readings[i];
            if (pairAt(i)) {
                // Consumes the right reading, so the loop does not draw it again.
                const KzMeterReading& right = readings[++i];
                line += " " + r.name + "/R " + part(r) + join + part(right);
            } else {
                line += " " + r.name + " " + part(r);
            }
        }
        return line + tail;
    };
    // Tries bars from 20 cells down to 4, returning the first line that fits. If none fits, it
    // falls back to dB numbers, with pairs joined by "/".
    for (int cells = 20; cells >= 4; --cells) {
        const std::string line = build(
            [cells](const KzMeterReading& r) {
                return KzMeterBar(r.db, r.peakDb, cells) + (r.clipped ? "!" : "");
            },
            "");
        if (Fits(line, width)) {
            return line;
        }
    }
    std::string line = build(
        [](const KzMeterReading& r) { return KzMeterDb(r.db) + (r.clipped ? "!" : ""); }, "/");
    if (!Fits(line, width)) {
        // Cuts the line to width - 1; a width of 0 or 1 gives an empty line.
        line.resize(width > 1 ? width - 1 : 0);
    }
    return line;
}

std::string KzMeterPlainLine(const std::string& label, const std::string& what,
                             const std::vector<KzMeterReading>& readings, double secondsDone) {
    char head[96];
    // snprintf truncates a long label or `what` to the 95 characters that fit in `head`.
    std::snprintf(head, sizeof head, "meters %s %.1f s (%s):", label.c_str(), secondsDone,
                  what.c_str());
    std::string line = head;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const KzMeterReading& r = readings[i];
        line += std::string(i == 0 ? " " : ", ") + r.name + " " + KzMeterDb(r.db) + " dB (peak " +
                KzMeterDb(r.peakDb) + ")" + (r.clipped ? " CLIP" : "");
    }
    return line;
}

std::size_t KzTerminalWidth() {
    winsize size{};
    // Asks standard error's terminal first, then COLUMNS; a missing, zero or unparsable value
    // falls back to 80.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    const char* columns = std::getenv("COLUMNS");
    const long fromEnv = columns != nullptr ? std::strtol(columns, nullptr, 10) : 0;
    return fromEnv > 0 ? static_cast<std::size_t>(fromEnv) : 80;
}

KzMeterView::KzMeterView(Mode mode, PDEVICE_OBJECT fdo, std::string label, std::string what,
                         std::vector<KzMeterSource> sources, double seconds, std::FILE* stream,
                         KzMeterEntryReader reader)
    : mode_(mode),
      fdo_(fdo),
      stream_(stream),
      label_(std::move(label)),
      what_(std::move(what)),
      sources_(std::move(sources)),
      seconds_(seconds),
      levels_(sources_.size()),
      reader_(mode == Mode::Off ? KzMeterEntryReader{} : std::move(reader)) {
    // With a reader, no channel or events are opened; view_ stays null.
    if (mode_ == Mode::Off || fdo_ == nullptr || sources_.empty() || reader_) {
        return;
    }
    for (HANDLE& event : events_) {
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    // Request layout: the KSPROPERTY header at offset 0 (copied in below), the three event handles
    // as 64-bit values at 24, 32 and 40, and the buffer size at 48.
    std::uint8_t open[KZ_KMSG_OPEN_REQUEST_BYTES64] = {};
    for (int i = 0; i < 3; ++i) {
        const auto handle = reinterpret_cast<std::uint64_t>(events_[i]);
        std::memcpy(open + 24 + 8 * i, &handle, sizeof(handle));
    }
    const std::uint32_t size = kBufferBytes;
    std::memcpy(open + 48, &size, sizeof(size));
    std::vector<std::uint8_t> reply(KZ_KMSG_REPLY_BYTES64, 0);
    KSPROPERTY property{KSPROPSETID_KzMeters, KSPROPERTY_KZMSG_OPEN, KSPROPERTY_TYPE_GET};
    std::memcpy(open, &property, sizeof(property));
    ULONG returned = 0;
    if (NT_SUCCESS(KzKsFilterProperty(fdo_, open, sizeof(open), reply.data(),
                                      static_cast<ULONG>(reply.size()), &returned))) {
        std::uint64_t address = 0;
        // The reply carries the shared buffer's address at offset 40.
        std::memcpy(&address, reply.data() + 40, sizeof(address));
        view_ = reinterpret_cast<std::uint8_t*>(address);
    }
    std::uint8_t start[sizeof(KSPROPERTY)];
    // If START fails, the channel is closed and view_ cleared, so Poll and the destructor do
    // nothing with it.
    if (view_ != nullptr && !Call(KSPROPERTY_KZMSG_START, start, sizeof(start))) {
        Call(KSPROPERTY_KZMSG_CLOSE, start, sizeof(start));
        view_ = nullptr;
    }
}

KzMeterView::~KzMeterView() {
    if (view_ != nullptr) {
        std::uint8_t close[sizeof(KSPROPERTY)];
        Call(KSPROPERTY_KZMSG_CLOSE, close, sizeof(close));
        view_ = nullptr;
    }
    for (HANDLE event : events_) {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
    if (drawn_) {
        std::fprintf(stream_, "\r\033[K");
        std::fflush(stream_);
    }
}

bool KzMeterView::Call(ULONG id, std::uint8_t* request, ULONG requestBytes) {
    KSPROPERTY property{KSPROPSETID_KzMeters, id, KSPROPERTY_TYPE_GET};
    std::memcpy(request, &property, sizeof(property));
    std::vector<std::uint8_t> reply(KZ_KMSG_REPLY_BYTES64, 0);
    ULONG returned = 0;
    const NTSTATUS status = KzKsFilterProperty(fdo_, request, requestBytes, reply.data(),
                                               static_cast<ULONG>(reply.size()), &returned);
    // The reply's status word sits at offset 32; it starts at -1, so a reply that leaves it
    // unwritten counts as failure.
    std::int32_t word = -1;
    std::memcpy(&word, reply.data() + 32, sizeof(word));
    return NT_SUCCESS(status) && word == KZ_KMSG_STATUS_SUCCESS;
}

void KzMeterView::Poll(double secondsDone) {
    if (reader_ && !sources_.empty()) {
        // The service keeps the latest set itself: each entry is read as it stands.
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            std::uint32_t clip = 0;
            float db = 0.0f;
            if (sources_[i].entry < kEntries && reader_(sources_[i].entry, &clip, &db)) {
                Note(i, clip, db, secondsDone);
            }
        }
        Draw(secondsDone);
        return;
    }
    if (view_ == nullptr) {
        return;
    }
    // One request is outstanding at a time. A poll either asks for a set, takes a ready one, or
    // clears the request on event 1 so the next poll asks again. All waits use a zero timeout, so
    // the job never blocks.
    if (!pending_) {
        SetEvent(events_[2]);
        pending_ = true;
    } else if (WaitForSingleObject(events_[0], 0) == WAIT_OBJECT_0) {
        Take(secondsDone);
        pending_ = false;
    } else if (WaitForSingleObject(events_[1], 0) == WAIT_OBJECT_0) {
        pending_ = false;
    }
    Draw(secondsDone);
}

void KzMeterView::Take(double secondsDone) {
    std::uint32_t count = 0;
    std::memcpy(&count, view_, sizeof(count));
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const std::uint32_t entry = sources_[i].entry;
        // Entries beyond the count the buffer reports, or beyond kEntries, keep their previous
        // level.
        if (entry >= count || entry >= kEntries) {
            continue;
        }
        std::uint32_t clip = 0;
        float db = 0.0f;
        std::memcpy(&clip, view_ + 4 + 8 * entry, sizeof(clip));
        std::memcpy(&db, view_ + 8 + 8 * entry, sizeof(db));
        Note(i, clip, db, secondsDone);
    }
}

void KzMeterView::Note(std::size_t source, std::uint32_t clip, float db, double secondsDone) {
    Level& c = levels_[source];
    c.db = db;
    // The peak resets once it has been held longer than 1.5 s. A peak of -6 dB set at 2.0 s
    // becomes -20 dB when -20 dB arrives at 3.6 s.
    if (db >= c.peakDb || secondsDone - c.peakAt > kHoldSeconds) {
        c.peakDb = db;
        c.peakAt = secondsDone;
    }
    // Only the clip word's low byte is tested.
    if ((clip & 0xFF) != 0) {
        c.clipAt = secondsDone;
    }
}

std::vector<KzMeterReading> KzMeterView::Readings(double secondsDone) const {
    std::vector<KzMeterReading> readings;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const Level& c = levels_[i];
        readings.push_back({sources_[i].name, c.db, c.peakDb,
                            c.clipAt >= 0.0 && secondsDone - c.clipAt <= kHoldSeconds});
    }
    return readings;
}

void KzMeterView::Draw(double secondsDone) {
    if (mode_ == Mode::Plain) {
        // nextPlain_ starts at 1.0, so the first plain line comes at the first poll at or after 1
        // s of audio, and each later one 1 s after the previous.
        if (secondsDone >= nextPlain_) {
            std::fprintf(
                stream_, "%s\n",
                KzMeterPlainLine(label_, what_, Readings(secondsDone), secondsDone).c_str());
            nextPlain_ = secondsDone + 1.0;
        }
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Redrawing waits 200 ms since the last draw, hence at most five times a second; the first
    // draw is immediate.
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(200)) {
        return;
    }
    lastDraw_ = now;
    drawn_ = true;
    const std::string line =
        KzMeterLine(label_, Readings(secondsDone), secondsDone, seconds_, KzTerminalWidth());
    // "\r\033[K" returns to the line's start and clears it, so each line overwrites the last; the
    // destructor uses the same sequence to erase it.
    std::fprintf(stream_, "\r\033[K%s", line.c_str());
    std::fflush(stream_);
}

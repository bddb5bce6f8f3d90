#include "tools/kzrun/meter_view.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/streamclass/ks_client.h"
#include "platform/win32/sync.h"
#include "shared/kz_kmsg_channel.h"
#include "shared/kz_property_sets.h"

namespace {

constexpr std::uint32_t kEntries = 30;
constexpr std::uint32_t kBufferBytes = 4 + kEntries * 8;
constexpr double kHoldSeconds = 1.5;
constexpr int kCells = 20;
constexpr float kBottomDb = -60.0f;
const char* const kNames[KZ_METER_VIEW_CHANNELS] = {"in L", "in R", "out L", "out R"};

int Cell(float db) {
    if (!(db > kBottomDb)) {
        return 0;
    }
    if (db >= 0.0f) {
        return kCells;
    }
    return static_cast<int>((db - kBottomDb) / -kBottomDb * kCells);
}

}  // namespace

std::string KzMeterBar(float db, float peakDb) {
    std::string bar = "[";
    const int level = Cell(db);
    const int peak = Cell(peakDb);
    for (int i = 0; i < kCells; ++i) {
        bar += i < level ? '#' : (i == peak - 1 && peak > level ? '|' : '-');
    }
    return bar + "]";
}

KzMeterView::KzMeterView(Mode mode, PDEVICE_OBJECT fdo, std::string label, double seconds)
    : mode_(mode), fdo_(fdo), label_(std::move(label)), seconds_(seconds) {
    if (mode_ == Mode::Off || fdo_ == nullptr) {
        return;
    }
    for (HANDLE& event : events_) {
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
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
        std::memcpy(&address, reply.data() + 40, sizeof(address));
        view_ = reinterpret_cast<std::uint8_t*>(address);
    }
    std::uint8_t start[sizeof(KSPROPERTY)];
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
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}

bool KzMeterView::Call(ULONG id, std::uint8_t* request, ULONG requestBytes) {
    KSPROPERTY property{KSPROPSETID_KzMeters, id, KSPROPERTY_TYPE_GET};
    std::memcpy(request, &property, sizeof(property));
    std::vector<std::uint8_t> reply(KZ_KMSG_REPLY_BYTES64, 0);
    ULONG returned = 0;
    const NTSTATUS status = KzKsFilterProperty(fdo_, request, requestBytes, reply.data(),
                                               static_cast<ULONG>(reply.size()), &returned);
    std::int32_t word = -1;
    std::memcpy(&word, reply.data() + 32, sizeof(word));
    return NT_SUCCESS(status) && word == KZ_KMSG_STATUS_SUCCESS;
}

void KzMeterView::Poll(double secondsDone) {
    if (view_ == nullptr) {
        return;
    }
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
    if (count < KZ_METER_VIEW_CHANNELS) {
        return;
    }
    for (std::uint32_t i = 0; i < KZ_METER_VIEW_CHANNELS; ++i) {
        std::uint32_t clip = 0;
        float db = 0.0f;
        std::memcpy(&clip, view_ + 4 + 8 * i, sizeof(clip));
        std::memcpy(&db, view_ + 8 + 8 * i, sizeof(db));
        KzMeterViewChannel& c = channels_[i];
        c.db = db;
        if (db >= c.peakDb || secondsDone - c.peakAt > kHoldSeconds) {
            c.peakDb = db;
            c.peakAt = secondsDone;
        }
        if ((clip & 0xFF) != 0) {
            c.clipAt = secondsDone;
        }
    }
}

std::string KzMeterView::PlainLine(double secondsDone) const {
    char head[96];
    std::snprintf(head, sizeof head, "meters %s %.1f s:", label_.c_str(), secondsDone);
    std::string line = head;
    for (std::uint32_t i = 0; i < KZ_METER_VIEW_CHANNELS; ++i) {
        const KzMeterViewChannel& c = channels_[i];
        char part[96];
        const bool clipped = c.clipAt >= 0.0 && secondsDone - c.clipAt <= kHoldSeconds;
        std::snprintf(part, sizeof part, "%s %s %.1f dB (peak %.1f)%s", i == 0 ? "" : ",",
                      kNames[i], c.db < -199.0f ? -200.0 : c.db,
                      c.peakDb < -199.0f ? -200.0 : c.peakDb, clipped ? " CLIP" : "");
        line += part;
    }
    return line;
}

void KzMeterView::Draw(double secondsDone) {
    if (mode_ == Mode::Plain) {
        if (secondsDone >= nextPlain_) {
            std::fprintf(stderr, "%s\n", PlainLine(secondsDone).c_str());
            nextPlain_ = secondsDone + 1.0;
        }
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(200)) {
        return;
    }
    lastDraw_ = now;
    drawn_ = true;
    std::string line = "\r\033[K" + label_;
    for (std::uint32_t i = 0; i < KZ_METER_VIEW_CHANNELS; ++i) {
        const KzMeterViewChannel& c = channels_[i];
        const bool clipped = c.clipAt >= 0.0 && secondsDone - c.clipAt <= kHoldSeconds;
        line +=
            std::string(" ") + kNames[i] + " " + KzMeterBar(c.db, c.peakDb) + (clipped ? "!" : " ");
    }
    char tail[64];
    std::snprintf(tail, sizeof tail, " %.1f/%.1f s", secondsDone, seconds_);
    line += tail;
    std::fprintf(stderr, "%s", line.c_str());
    std::fflush(stderr);
}

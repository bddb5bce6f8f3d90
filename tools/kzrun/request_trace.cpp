/*
 * Collects every SRB the stream class passes to a sink installed for the object's lifetime, and
 * lists them among the simulated device's USB requests. Each SRB entry records how long the
 * device's USB log was when it arrived, and Lines walks the entries in order, emitting the USB
 * records up to each position before that SRB. A completion is matched back to its still-open
 * entry, and runs of data SRBs are kept as one counted entry. SRBs sent while a KzUnlistedRequests
 * lives are only counted. Watch must come before the requests to be placed, and Unwatch hands over
 * the final log.
 */
#include "tools/kzrun/request_trace.h"

#include "platform/kernel/fiber_local.h"
#include "platform/ks/ks.h"
#include "sim/usb/sim_usb_plug.h"
#include "tools/kzrun/job_device.h"
#include "tools/kzrun/usb_request_names.h"

namespace {

// Depth of the live KzUnlistedRequests scopes for the current KzFiberLocal slot; Sink lists SRBs
// only while it is zero.
KzFiberLocal<int> g_unlisted;
int& Unlisted() {
    return *g_unlisted;
}

// Indexed by the command value from 0, so the entries must stay in the numeric order of the stream
// commands.
constexpr const char* kStreamSrbs[] = {
    "SRB_READ_DATA",
    "SRB_WRITE_DATA",
    "SRB_GET_STREAM_STATE",
    "SRB_SET_STREAM_STATE",
    "SRB_SET_STREAM_PROPERTY",
    "SRB_GET_STREAM_PROPERTY",
    "SRB_OPEN_MASTER_CLOCK",
    "SRB_INDICATE_MASTER_CLOCK",
    "SRB_UNKNOWN_STREAM_COMMAND",
    "SRB_SET_STREAM_RATE",
    "SRB_PROPOSE_DATA_FORMAT",
    "SRB_CLOSE_MASTER_CLOCK",
    "SRB_PROPOSE_STREAM_RATE",
    "SRB_SET_DATA_FORMAT",
    "SRB_GET_DATA_FORMAT",
    "SRB_BEGIN_FLUSH",
    "SRB_END_FLUSH",
};
// Indexed by the command value minus SRB_GET_STREAM_INFO, in the same numeric order.
constexpr const char* kDeviceSrbs[] = {
    "SRB_GET_STREAM_INFO",        "SRB_OPEN_STREAM",
    "SRB_CLOSE_STREAM",           "SRB_OPEN_DEVICE_INSTANCE",
    "SRB_CLOSE_DEVICE_INSTANCE",  "SRB_GET_DEVICE_PROPERTY",
    "SRB_SET_DEVICE_PROPERTY",    "SRB_INITIALIZE_DEVICE",
    "SRB_CHANGE_POWER_STATE",     "SRB_UNINITIALIZE_DEVICE",
    "SRB_UNKNOWN_DEVICE_COMMAND", "SRB_PAGING_OUT_DRIVER",
    "SRB_GET_DATA_INTERSECTION",  "SRB_INITIALIZATION_COMPLETE",
    "SRB_SURPRISE_REMOVAL",       "SRB_DEVICE_METHOD",
    "SRB_STREAM_METHOD",          "SRB_NOTIFY_IDLE_STATE",
};

const char* StateName(ULONG state) {
    switch (state) {
        case KSSTATE_STOP:
            return "KSSTATE_STOP";
        case KSSTATE_ACQUIRE:
            return "KSSTATE_ACQUIRE";
        case KSSTATE_PAUSE:
            return "KSSTATE_PAUSE";
        case KSSTATE_RUN:
            return "KSSTATE_RUN";
        default:
            return "?";
    }
}

// The name gets the new state for a set-state request and the stream number when one is set; an
// uncompleted SRB keeps an empty result, so the text prints it without one.
KzRequestLine SrbLine(const KzSrbTraceRecord& r) {
    KzRequestLine line;
    line.kind = "srb";
    line.name = KzSrbName(r.command);
    if (r.command == SRB_SET_STREAM_STATE) {
        line.name += std::string("(") + StateName(r.streamState) + ")";
    }
    if (r.streamNumber >= 0) {
        line.name += " (stream " + std::to_string(r.streamNumber) + ")";
    }
    if (r.completed) {
        line.result = KzDescribeStatus(r.status);
    }
    return line;
}

// Folds a line into the previous one when kind, name, result and detail all match, so five equal
// USB lines in a row become one line with count 5.
void Append(std::vector<KzRequestLine>* lines, KzRequestLine line) {
    if (!lines->empty()) {
        KzRequestLine& last = lines->back();
        if (last.kind == line.kind && last.name == line.name && last.result == line.result &&
            last.detail == line.detail) {
            ++last.count;
            return;
        }
    }
    lines->push_back(std::move(line));
}

}  // namespace

// Two tables cover two ranges of command values; a value in neither range gets "SRB (unknown)".
const char* KzSrbName(SRB_COMMAND command) {
    const auto c = static_cast<std::size_t>(command);
    if (c < std::size(kStreamSrbs)) {
        return kStreamSrbs[c];
    }
    if (c >= SRB_GET_STREAM_INFO && c - SRB_GET_STREAM_INFO < std::size(kDeviceSrbs)) {
        return kDeviceSrbs[c - SRB_GET_STREAM_INFO];
    }
    return "SRB (unknown)";
}

KzRequestTrace::KzRequestTrace() {
    KzStreamClassSetTraceSink(&KzRequestTrace::Sink, this);
}

KzRequestTrace::~KzRequestTrace() {
    KzStreamClassSetTraceSink(nullptr, nullptr);
}

void KzRequestTrace::Watch(KzSimUsbDevice* device) {
    std::lock_guard<std::mutex> hold(lock_);
    device_ = device;
}

void KzRequestTrace::Unwatch(std::vector<KzSimUsbRecord> deviceLog) {
    std::lock_guard<std::mutex> hold(lock_);
    device_ = nullptr;
    usb_ = std::move(deviceLog);
    usbEnd_ = usb_.size();
}

KzUnlistedRequests::KzUnlistedRequests() {
    ++Unlisted();
}

KzUnlistedRequests::~KzUnlistedRequests() {
    --Unlisted();
}

// Called for each SRB sent and again when it completes. A completion is matched to the newest
// uncompleted non-data entry with the same identity; data entries are merged by count and never
// take a status. Inside an unlisted scope, sends are only counted and completions are dropped.
void KzRequestTrace::Sink(void* self, const KzSrbTraceRecord& record) {
    auto* me = static_cast<KzRequestTrace*>(self);
    std::lock_guard<std::mutex> hold(me->lock_);
    const bool data = record.command == SRB_READ_DATA || record.command == SRB_WRITE_DATA;
    if (Unlisted() > 0) {
        me->unlisted_ += record.completed ? 0 : 1;
        return;
    }
    if (record.completed) {
        for (auto it = me->srbs_.rbegin(); it != me->srbs_.rend(); ++it) {
            const bool dataEntry =
                it->record.command == SRB_READ_DATA || it->record.command == SRB_WRITE_DATA;
            if (!dataEntry && it->record.identity == record.identity && !it->record.completed) {
                it->record.status = record.status;
                it->record.completed = true;
                return;
            }
        }
        return;
    }
    // The USB log length right now: the live log while a device is watched, otherwise the length
    // frozen by Unwatch, which is 0 before any Unwatch.
    const std::size_t position = me->device_ != nullptr ? me->device_->LogSize() : me->usbEnd_;
    // A job's data requests come a hundred a second: a run of them is kept
    // as one entry, so that the list does not grow with the job's length.
    if (data && !me->srbs_.empty()) {
        // A merge needs the same command and stream and an unchanged USB position, so any USB
        // request in between starts a new entry.
        Srb& last = me->srbs_.back();
        if (last.record.command == record.command &&
            last.record.streamNumber == record.streamNumber && last.usbPosition == position) {
            ++last.count;
            return;
        }
    }
    me->srbs_.push_back({record, position, 1});
}

// Rebuilds the list on each call. Before each SRB entry come the USB records logged up to its
// position, then the SRB repeated count times, which Append folds back into one counted line.
// Because usb_ is filled only by Unwatch, USB lines appear only after it. The unlisted count
// closes the list.
std::vector<KzRequestLine> KzRequestTrace::Lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<KzRequestLine> lines;
    std::size_t next = 0;
    auto usbUpTo = [&](std::size_t end) {
        for (; next < end && next < usb_.size(); ++next) {
            Append(&lines,
                   {"usb", KzNameUsbRequest(usb_[next]), "", KzSimDescribeRecord(usb_[next]), 1});
        }
    };
    for (const Srb& srb : srbs_) {
        usbUpTo(srb.usbPosition);
        for (std::uint32_t i = 0; i < srb.count; ++i) {
            Append(&lines, SrbLine(srb.record));
        }
    }
    usbUpTo(usb_.size());
    if (unlisted_ != 0) {
        lines.push_back({"srb", "SRB_GET_DEVICE_PROPERTY (the runner's statistics reads)", "", "",
                         static_cast<std::uint32_t>(unlisted_)});
    }
    return lines;
}

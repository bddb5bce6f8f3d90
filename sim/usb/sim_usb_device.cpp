// A simulated device: descriptors, standard and vendor requests, device
// memory with timed sequences, pipes, isochronous audio and fault injection.
#include "sim/usb/sim_usb_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/kernel/clock.h"
#include "platform/usb/usb_host_controller.h"
#include "shared/kz_device_ids.h"
#include "sim/usb/sim_usb_midi.h"

namespace {

// Every vendor request the device accepts uses this bRequest; the operation below travels in the
// low byte of wValue and its argument in the high byte.
constexpr std::uint8_t kVendorRequest = 0x67;
constexpr std::uint8_t kOpControl = 0x01;
constexpr std::uint8_t kOpControlIndexed = 0x02;
constexpr std::uint8_t kOpFirmwareStatus = 0x11;
constexpr std::uint8_t kOpBusyStatus = 0x12;
constexpr std::uint8_t kOpMemoryData = 0x13;
constexpr std::uint8_t kOpMemoryRead = 0x21;
constexpr std::uint8_t kOpMemoryWrite = 0x22;

// Writes one sample of `bits` little-endian: 16 and 24 bits integer, 32 bits float.
void PutSample(std::uint8_t* at, std::uint32_t bits, double value) {
    if (bits == 32) {
        const float f = static_cast<float>(value);
        std::memcpy(at, &f, 4);
        return;
    }
    // Any width other than 16 or 32 takes the 24-bit scale. For example, 0.5 at 16 bits is
    // 16383.5, which lround makes 16384, written as 00 40; a negative value writes the low bytes
    // of its two's complement int32.
    const double scale = bits == 16 ? 32767.0 : 8388607.0;
    const auto s = static_cast<std::int32_t>(std::lround(value * scale));
    for (std::uint32_t b = 0; b < bits / 8; ++b) {
        at[b] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(s) >> (8 * b)) & 0xFF);
    }
}

}  // namespace

KzSimUsbDevice::KzSimUsbDevice(const KzSimUsbModel& model)
    : model_(model), descriptors_(KzSimDescriptorsOf(model)) {
    // The lock is not taken here because no other thread can reach the object yet. The format
    // starts from alternate setting 0.
    UpdateStreamFormatLocked();
}

KzSimUsbDevice::~KzSimUsbDevice() = default;

void KzSimUsbDevice::Connect(KzUsbHostController* host, PDEVICE_OBJECT physicalDevice) {
    // Until Connect runs, host_ is null, so NotifyReady and Unplug do nothing.
    host_ = host;
    physicalDevice_ = physicalDevice;
}

void KzSimUsbDevice::Unplug() {
    if (host_ != nullptr && physicalDevice_ != nullptr) {
        // Only asks the host to detach the PDO; the bus still owns and later destroys the device.
        host_->Unplug(physicalDevice_);
    }
}

// --- what the driver did -----------------------------------------------------

std::vector<KzSimUsbRecord> KzSimUsbDevice::Log() const {
    // Returns a copy, so a test can read it while the driver keeps adding records under the lock.
    std::lock_guard guard(lock_);
    return log_;
}

std::size_t KzSimUsbDevice::LogSize() const {
    std::lock_guard guard(lock_);
    return log_.size();
}

void KzSimUsbDevice::ClearLog() {
    std::lock_guard guard(lock_);
    log_.clear();
}

std::vector<KzSimUsbRecord> KzSimUsbDevice::VendorRequests() const {
    // Picks control records whose type bits (0x60) say vendor and whose bRequest is the device's
    // one vendor request; only records kept while KeepRecords is on are there.
    std::lock_guard guard(lock_);
    std::vector<KzSimUsbRecord> out;
    for (const auto& record : log_) {
        if (record.kind == KzSimUsbRecord::Kind::Control &&
            (record.requestType & 0x60) == USB_REQUEST_TYPE_VENDOR &&
            record.request == kVendorRequest) {
            out.push_back(record);
        }
    }
    return out;
}

// The key packs the operation in the high byte and the id in the low byte, as VendorRequest stores
// it: operation 1, id 5 is key 0x0105. -1 means no such write came.
int KzSimUsbDevice::ControlValue(std::uint8_t operation, std::uint8_t id) const {
    std::lock_guard guard(lock_);
    auto it = controls_.find(static_cast<std::uint16_t>(operation << 8 | id));
    return it == controls_.end() ? -1 : it->second;
}

std::uint8_t KzSimUsbDevice::Configuration() const {
    std::lock_guard guard(lock_);
    return configuration_;
}

std::uint8_t KzSimUsbDevice::AlternateSetting(std::uint8_t interfaceNumber) const {
    std::lock_guard guard(lock_);
    // Only interfaces 0 and 1 exist; any other number reads as setting 0.
    return interfaceNumber < 2 ? alternate_[interfaceNumber] : 0;
}

// --- device memory -----------------------------------------------------------

void KzSimUsbDevice::WriteMemory(std::uint16_t address, std::span<const std::uint8_t> bytes) {
    std::lock_guard guard(lock_);
    // The length is cut at the end of memory, so a write running past it stops there instead of
    // wrapping: 8 bytes at size - 4 write 4.
    const std::size_t n = std::min<std::size_t>(bytes.size(), memory_.size() - address);
    memory_.Write(address, bytes.data(), n);
}

std::vector<std::uint8_t> KzSimUsbDevice::ReadMemory(std::uint16_t address,
                                                     std::uint32_t length) const {
    std::lock_guard guard(lock_);
    // The same cut as WriteMemory, so the returned vector can be shorter than `length`.
    const std::size_t n = std::min<std::size_t>(length, memory_.size() - address);
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = memory_.At(address + i);
    }
    return bytes;
}

void KzSimUsbDevice::SetBusyTimeMs(std::uint32_t milliseconds) {
    std::lock_guard guard(lock_);
    busyTimeMs_ = milliseconds;
}

void KzSimUsbDevice::SetSequenceFails(bool fails) {
    std::lock_guard guard(lock_);
    sequenceFails_ = fails;
}

void KzSimUsbDevice::SetFirmwareStatus(std::uint16_t version, std::uint8_t state) {
    std::lock_guard guard(lock_);
    firmwareVersion_ = version;
    firmwareState_ = state;
}

// Before any read or write sequence has started, the status is done. After one starts, it is busy
// until busyUntil_, then failed when a failure was injected or the sequence ran past memory. The
// caller holds lock_.
std::uint8_t KzSimUsbDevice::BusyStatusLocked() const {
    if (!sequenceStarted_) {
        return KZ_SIM_DONE;
    }
    if (KzClockNow() < busyUntil_) {
        return KZ_SIM_BUSY;
    }
    return sequenceFails_ || sequenceRangeFailed_ ? KZ_SIM_FAILED : KZ_SIM_DONE;
}

// --- pipes ---------------------------------------------------------------------

void KzSimUsbDevice::PushIn(std::uint8_t endpointAddress, std::span<const std::uint8_t> bytes) {
    {
        // The data is queued under the lock, and the host is told only after the lock is released,
        // the same order Transfer and SetStall keep.
        std::lock_guard guard(lock_);
        inQueues_[endpointAddress].emplace_back(bytes.begin(), bytes.end());
    }
    NotifyReady(endpointAddress);
}

// The swap leaves the endpoint empty, so each call returns only the bytes sent since the last
// call; bytes are collected only while records are kept.
std::vector<std::uint8_t> KzSimUsbDevice::TakeOut(std::uint8_t endpointAddress) {
    std::lock_guard guard(lock_);
    std::vector<std::uint8_t> out;
    out.swap(outData_[endpointAddress]);
    return out;
}

// Drops the queued IN data and the collected OUT data of every endpoint.
void KzSimUsbDevice::DiscardPipeData() {
    std::lock_guard guard(lock_);
    inQueues_.clear();
    outData_.clear();
}

void KzSimUsbDevice::NotifyReady(std::uint8_t endpointAddress) {
    if (host_ != nullptr) {
        host_->EndpointReady(this, endpointAddress);
    }
}

// Wakes endpoint 0 and every endpoint any pipe layout can have, so transfers that waited while the
// device did not answer are tried again.
void KzSimUsbDevice::NotifyAllReady() {
    NotifyReady(0);
    for (UCHAR address :
         {KZ_SIM_EP_EVENTS, KZ_SIM_EP_MIDI_OUT, KZ_SIM_EP_MIDI_IN, KZ_SIM_EP_MIDI2_OUT,
          KZ_SIM_EP_MIDI2_IN, KZ_SIM_EP_BULK_OUT, KZ_SIM_EP_BULK_IN}) {
        NotifyReady(address);
    }
}

// --- device messages -----------------------------------------------------------

KzSimDeviceMessageState KzSimUsbDevice::DeviceMessageState() const {
    // Each of these forwards to messages_ under lock_, the lock that also guards Feed in
    // TransferLocked.
    std::lock_guard guard(lock_);
    return messages_.State();
}

std::vector<std::vector<std::uint8_t>> KzSimUsbDevice::DeviceMessagesReceived() const {
    std::lock_guard guard(lock_);
    return messages_.Received();
}

void KzSimUsbDevice::SetDeviceFirmwareVersion(std::uint32_t version) {
    std::lock_guard guard(lock_);
    messages_.SetFirmwareVersion(version);
}

void KzSimUsbDevice::SetDeviceMeter(bool high, std::uint32_t n, std::uint32_t level,
                                    std::uint32_t clip) {
    std::lock_guard guard(lock_);
    messages_.SetMeter(high, n, level, clip);
}

// --- the CatrixQe family's system-exclusive messages -----------------------------

bool KzSimUsbDevice::SpeaksQeSysEx() const {
    // Only these six product ids get MIDI OUT bytes parsed as the unit's system-exclusive
    // messages; for other models those bytes are only recorded.
    switch (model_.productId) {
        case KZ_PID_CATRIXQE:
        case KZ_PID_CATRIXQE_PRO:
        case KZ_PID_CATRIXQE_LIVE:
        case KZ_PID_BASS_CATRIXQE:
        case KZ_PID_BASS_CATRIXQE_PRO:
        case KZ_PID_BASS_CATRIXQE_LIVE:
            return true;
        default:
            return false;
    }
}

KzSimQeUnitState KzSimUsbDevice::QeUnitState() const {
    std::lock_guard guard(lock_);
    return qeSysEx_.State();
}

void KzSimUsbDevice::SetQeUnitState(std::uint32_t routingMode, std::uint32_t monitorLevel) {
    std::lock_guard guard(lock_);
    qeSysEx_.SetState(routingMode, monitorLevel);
}

void KzSimUsbDevice::SetQeUnitAnswers(bool answers) {
    std::lock_guard guard(lock_);
    qeSysEx_.SetAnswers(answers);
}

void KzSimUsbDevice::SetQeUnitReplyBytes(std::size_t bytes) {
    std::lock_guard guard(lock_);
    qeSysEx_.SetReplyBytes(bytes);
}

// Splits the framed message at the cuts, each piece becoming its own IN queue entry and so its own
// transfer. A cut that does not pass the last one or lies outside the frame is skipped: with 10
// framed bytes and cuts {4, 4, 12}, the pieces are 0-4 and 4-10.
void KzSimUsbDevice::SendDeviceMessage(const std::vector<std::uint8_t>& message,
                                       const std::vector<std::size_t>& cuts) {
    const std::vector<std::uint8_t> framed = KzSimFrameDeviceMessage(message);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        if (cut > from && cut < framed.size()) {
            PushIn(KZ_SIM_EP_BULK_IN, std::span(framed).subspan(from, cut - from));
            from = cut;
        }
    }
    PushIn(KZ_SIM_EP_BULK_IN, std::span(framed).subspan(from));
}

// --- isochronous streams -------------------------------------------------------

KzSimStreamFormat KzSimUsbDevice::FormatOfSetting(std::uint8_t alternateSetting) const {
    // These take lock_ and forward to the Locked versions, which expect the caller to hold it.
    std::lock_guard guard(lock_);
    return FormatOfSettingLocked(alternateSetting);
}

// The model's flags are checked in order, and the first that is set decides the format. Only
// 32-bit models follow streamRate_ and accept any rate. Otherwise the alternate setting picks it:
// 1 is 48000/16, 3 is 48000/24, 4 is 44100/24, and 0, 2 or any other is 44100/16.
KzSimStreamFormat KzSimUsbDevice::FormatOfSettingLocked(std::uint8_t alternateSetting) const {
    KzSimStreamFormat format;
    format.outChannels = model_.outChannels;
    format.inChannels = model_.inChannels;
    if (model_.rate39062) {
        format.rate = 39062;
        format.bits = 24;
    } else if (model_.only48k) {
        format.rate = 48000;
        format.bits = 24;
    } else if (model_.stream32Bit) {
        format.rate = streamRate_;
        format.bits = 32;
        format.anyRate = true;
    } else {
        switch (alternateSetting) {
            case 1:
                format.rate = 48000, format.bits = 16;
                break;
            case 3:
                format.rate = 48000, format.bits = 24;
                break;
            case 4:
                format.rate = 44100, format.bits = 24;
                break;
            default:
                format.rate = 44100, format.bits = 16;
                break;
        }
    }
    return format;
}

KzSimStreamFormat KzSimUsbDevice::CurrentFormat() const {
    std::lock_guard guard(lock_);
    return streamFormat_;
}

// streamFormat_ is a cached copy, so every change of the stream interface's setting or of
// streamRate_ must call this; SetConfiguration, SetInterface, SetStreamRate and the rate messages
// in TransferLocked do.
void KzSimUsbDevice::UpdateStreamFormatLocked() {
    streamFormat_ = FormatOfSettingLocked(alternate_[KZ_SIM_STREAM_INTERFACE]);
}

void KzSimUsbDevice::SetStreamRate(std::uint32_t rate) {
    std::lock_guard guard(lock_);
    streamRate_ = rate;
    UpdateStreamFormatLocked();
}

void KzSimUsbDevice::UseSilence() {
    std::lock_guard guard(lock_);
    source_ = nullptr;
}

// A 1 kHz sine at half scale, with the same sample in every input channel, interleaved frame by
// frame. Time comes from the absolute frame number, so the wave runs on across calls: at 48000,
// frame 12 is 0.25 ms, a quarter period, giving 0.5.
void KzSimUsbDevice::UseTestSignal() {
    SetAudioSource([](const KzSimStreamFormat& format, std::uint8_t* bytes, std::uint32_t frames,
                      std::uint64_t firstFrame) {
        const double rate = format.rate == 39062 ? 39062.5 : format.rate;
        const std::uint32_t sampleBytes = format.BytesPerSample();
        for (std::uint32_t f = 0; f < frames; ++f) {
            const double t = static_cast<double>(firstFrame + f) / rate;
            const double value = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * t);
            for (std::uint32_t c = 0; c < format.inChannels; ++c) {
                PutSample(bytes + (f * format.inChannels + c) * sampleBytes, format.bits, value);
            }
        }
    });
}

void KzSimUsbDevice::SetAudioSource(KzSimAudioSource source) {
    std::lock_guard guard(lock_);
    source_ = std::move(source);
}

// Buffered loopback frames are dropped both ways, so frames held from before a toggle are never
// played back after it.
void KzSimUsbDevice::SetLoopback(bool on) {
    std::lock_guard guard(lock_);
    loopback_ = on;
    loopbackFrames_.clear();
}

std::vector<std::uint8_t> KzSimUsbDevice::TakeSink() {
    std::vector<std::uint8_t> out;
    TakeSink(&out);
    return out;
}

// Appends, then clears, so each byte is handed out once; the overload that returns a vector uses
// this one.
void KzSimUsbDevice::TakeSink(std::vector<std::uint8_t>* into) {
    std::lock_guard guard(lock_);
    into->insert(into->end(), sink_.begin(), sink_.end());
    sink_.clear();
}

void KzSimUsbDevice::ClearSink() {
    std::lock_guard guard(lock_);
    sink_.clear();
}

// Turning records off frees the log's storage (a swap with an empty vector, which clear would not
// do) and drops the collected OUT data, since both grow only while records are kept; messages_
// follows the same setting.
void KzSimUsbDevice::KeepRecords(bool keep) {
    std::lock_guard guard(lock_);
    keepRecords_ = keep;
    messages_.KeepReceived(keep);
    if (!keep) {
        std::vector<KzSimUsbRecord>().swap(log_);
        outData_.clear();
    }
}

// Every record passes through here, so with records off, callers may still build records and they
// are simply dropped.
void KzSimUsbDevice::RecordLocked(KzSimUsbRecord&& record) {
    if (keepRecords_) {
        log_.push_back(std::move(record));
    }
}

// Turning the sink off releases its storage instead of only clearing it.
void KzSimUsbDevice::KeepSink(bool keep) {
    std::lock_guard guard(lock_);
    keepSink_ = keep;
    if (!keep) {
        std::vector<std::uint8_t>().swap(sink_);
    }
}

std::uint64_t KzSimUsbDevice::IsochPacketsIn() const {
    std::lock_guard guard(lock_);
    return isoPacketsIn_;
}

std::uint64_t KzSimUsbDevice::IsochPacketsOut() const {
    std::lock_guard guard(lock_);
    return isoPacketsOut_;
}

std::uint64_t KzSimUsbDevice::PartialOutPackets() const {
    std::lock_guard guard(lock_);
    return partialOutPackets_;
}

std::uint64_t KzSimUsbDevice::SinkBytesTotal() const {
    std::lock_guard guard(lock_);
    return sinkTotal_;
}

// --- fault injection -----------------------------------------------------------

void KzSimUsbDevice::SetStall(std::uint8_t endpointAddress, bool stalled) {
    {
        // The flag is set under the lock; the notification after it lets transfers that are
        // already waiting see the stall.
        std::lock_guard guard(lock_);
        stalled_[endpointAddress] = stalled;
    }
    NotifyReady(endpointAddress);  // waiting transfers see the stall now
}

// Replaces any earlier count for that endpoint. The next `count` requests there fail with
// `status`, consumed one by one in TakeInjectedFailure; endpoint 0 covers control requests.
void KzSimUsbDevice::FailNextIrps(std::uint8_t endpointAddress, std::uint32_t count,
                                  NTSTATUS status) {
    std::lock_guard guard(lock_);
    failures_[endpointAddress] = {count, status};
}

// While this is on, Control and TransferLocked return Wait before anything is recorded. Turning it
// off notifies every endpoint so those waiting requests are retried.
void KzSimUsbDevice::SetNeverAnswers(bool never) {
    {
        std::lock_guard guard(lock_);
        neverAnswers_ = never;
    }
    if (!never) {
        NotifyAllReady();
    }
}

// Replaces any earlier count for that endpoint; it does not add to it.
void KzSimUsbDevice::MissNextIsochPackets(std::uint8_t endpointAddress, std::uint32_t count) {
    std::lock_guard guard(lock_);
    missedPackets_[endpointAddress] = count;
}

// This cannot be turned back off: after it, rate codes in device messages no longer change
// streamRate_.
void KzSimUsbDevice::IgnoreRateMessages() {
    std::lock_guard guard(lock_);
    ignoresRateMessages_ = true;
}

// Each failure lowers the count by one. An entry left at zero stays in the map and simply fails
// nothing, and the caller holds lock_.
bool KzSimUsbDevice::TakeInjectedFailure(std::uint8_t endpointAddress, KzUsbOutcome* outcome) {
    if (failures_.empty()) {
        return false;
    }
    auto it = failures_.find(endpointAddress);
    if (it == failures_.end() || it->second.count == 0) {
        return false;
    }
    --it->second.count;
    *outcome = KzUsbOutcome::Fail(it->second.status);
    return true;
}

// --- KzUsbFunction -------------------------------------------------------------

KzUsbSpeed KzSimUsbDevice::Speed() const {
    // The speed is a model property, so it is read without the lock.
    return model_.speed;
}

std::span<const UCHAR> KzSimUsbDevice::DeviceDescriptor() const {
    return descriptors_.device;
}

std::span<const UCHAR> KzSimUsbDevice::ConfigurationDescriptor() const {
    return descriptors_.configuration;
}

// The order is: a device that never answers returns Wait with no record; then an injected failure
// on endpoint 0; then a stall; then vendor or standard handling; and any other request type
// stalls. Every request that gets this far is logged, failed or not.
KzUsbOutcome KzSimUsbDevice::Control(const USB_SETUP_PACKET& setup, UCHAR* data) {
    std::lock_guard guard(lock_);
    if (neverAnswers_) {
        return KzUsbOutcome::Wait();
    }
    KzSimUsbRecord record;
    record.kind = KzSimUsbRecord::Kind::Control;
    record.requestType = setup.bmRequestType;
    record.request = setup.bRequest;
    record.value = setup.wValue;
    record.index = setup.wIndex;
    record.length = setup.wLength;
    const bool in = (setup.bmRequestType & USB_REQUEST_DEVICE_TO_HOST) != 0;
    // OUT data is copied before handling, for the full wLength.
    if (keepRecords_ && !in && data != nullptr) {
        record.data.assign(data, data + setup.wLength);
    }
    KzUsbOutcome outcome;
    // The branch is empty on purpose: TakeInjectedFailure has already filled outcome.
    if (TakeInjectedFailure(0, &outcome)) {
        // the request fails as a whole
    } else if (stalled_[0]) {
        outcome = KzUsbOutcome::Stall();
    } else if ((setup.bmRequestType & 0x60) == USB_REQUEST_TYPE_VENDOR) {
        outcome = VendorRequest(setup, data);
    } else if ((setup.bmRequestType & 0x60) == USB_REQUEST_TYPE_STANDARD) {
        outcome = StandardRequest(setup, data);
    } else {
        outcome = KzUsbOutcome::Stall();
    }
    // IN data is recorded only for a successful answer, cut to what was returned: a
    // device-descriptor read with wLength 64 keeps 18 bytes.
    if (keepRecords_ && in && data != nullptr && outcome.kind == KzUsbOutcome::Done &&
        USBD_SUCCESS(outcome.status)) {
        record.data.assign(data, data + std::min<ULONG>(outcome.length, setup.wLength));
    }
    record.timeMs = KzClockNowMs();
    RecordLocked(std::move(record));
    return outcome;
}

// Answers only a descriptor read whose bmRequestType is exactly standard, device-to-host and
// device recipient, for the device or configuration descriptor at index 0, and SET or CLEAR of the
// device's remote-wakeup feature; anything else stalls.
KzUsbOutcome KzSimUsbDevice::StandardRequest(const USB_SETUP_PACKET& setup, UCHAR* data) {
    const UCHAR recipient = setup.bmRequestType & 0x1F;
    if (setup.bRequest == USB_REQUEST_GET_DESCRIPTOR &&
        setup.bmRequestType == USB_REQUEST_DEVICE_TO_HOST) {
        const auto type = static_cast<UCHAR>(setup.wValue >> 8);
        const std::vector<UCHAR>* source = type == USB_DEVICE_DESCRIPTOR_TYPE ? &descriptors_.device
                                           : type == USB_CONFIGURATION_DESCRIPTOR_TYPE
                                               ? &descriptors_.configuration
                                               : nullptr;
        if (source == nullptr || (setup.wValue & 0xFF) != 0 || data == nullptr) {
            return KzUsbOutcome::Stall();
        }
        // A short wLength gets only the first bytes: a 9-byte configuration read returns just the
        // header holding the total length.
        const ULONG n = std::min<ULONG>(setup.wLength, static_cast<ULONG>(source->size()));
        std::memcpy(data, source->data(), n);
        return KzUsbOutcome::Ok(n);
    }
    if ((setup.bRequest == USB_REQUEST_SET_FEATURE ||
         setup.bRequest == USB_REQUEST_CLEAR_FEATURE) &&
        recipient == USB_REQUEST_RECIPIENT_DEVICE && setup.wValue == USB_FEATURE_REMOTE_WAKEUP) {
        remoteWakeup_ = setup.bRequest == USB_REQUEST_SET_FEATURE;
        return KzUsbOutcome::Ok(0);
    }
    return KzUsbOutcome::Stall();
}

KzUsbOutcome KzSimUsbDevice::VendorRequest(const USB_SETUP_PACKET& setup, UCHAR* data) {
    const bool in = (setup.bmRequestType & USB_REQUEST_DEVICE_TO_HOST) != 0;
    // The recipient bits must say device, and the request must be the one vendor request. In each
    // case below, a wrong direction or missing data leaves with break, which ends in a stall.
    if (setup.bRequest != kVendorRequest || (setup.bmRequestType & 0x1F) != 0) {
        return KzUsbOutcome::Stall();
    }
    const auto operation = static_cast<std::uint8_t>(setup.wValue & 0xFF);
    const auto argument = static_cast<std::uint8_t>(setup.wValue >> 8);
    switch (operation) {
        case kOpControl:
        case kOpControlIndexed:
            if (in) {
                break;
            }
            // Stores wIndex as the control's value under operation << 8 | argument, the key
            // ControlValue reads; an IN request for a control stalls.
            controls_[static_cast<std::uint16_t>(operation << 8 | argument)] = setup.wIndex;
            return KzUsbOutcome::Ok(0);
        case kOpFirmwareStatus: {
            if (!in || data == nullptr) {
                break;
            }
            // Three bytes: version low byte, version high byte, state. A shorter wLength cuts the
            // reply.
            const UCHAR status[3] = {static_cast<UCHAR>(firmwareVersion_ & 0xFF),
                                     static_cast<UCHAR>(firmwareVersion_ >> 8), firmwareState_};
            const ULONG n = std::min<ULONG>(setup.wLength, 3);
            std::memcpy(data, status, n);
            return KzUsbOutcome::Ok(n);
        }
        case kOpBusyStatus:
            if (!in || data == nullptr || setup.wLength < 1) {
                break;
            }
            data[0] = BusyStatusLocked();
            return KzUsbOutcome::Ok(1);
        case kOpMemoryData: {
            if (!in || (data == nullptr && setup.wLength != 0)) {
                break;
            }
            // Returns up to readLength_ bytes from readAddress_, wrapping at the end of memory.
            // After a read request of 16 bytes, a data request of wLength 64 returns 16, and
            // wLength 0 returns none without touching data.
            const ULONG n = std::min<ULONG>(setup.wLength, readLength_);
            for (ULONG i = 0; i < n; ++i) {
                data[i] = memory_.At((readAddress_ + i) % memory_.size());
            }
            return KzUsbOutcome::Ok(n);
        }
        case kOpMemoryRead:
            if (in) {
                break;
            }
            // Only the address and length are stored here; the argument byte limits one read to
            // 255 bytes. A range past the end marks the sequence failed for the busy status, and
            // the data request still answers, wrapping.
            readAddress_ = setup.wIndex;
            readLength_ = argument;
            sequenceStarted_ = true;
            sequenceRangeFailed_ =
                readAddress_ + static_cast<std::uint32_t>(argument) > memory_.size();
            // busyTimeMs_ is converted to clock units at 10000 per millisecond; until that time,
            // the busy status reports busy.
            busyUntil_ = KzClockNow() + static_cast<long long>(busyTimeMs_) * 10000;
            return KzUsbOutcome::Ok(0);
        case kOpMemoryWrite:
            if (in || (data == nullptr && setup.wLength != 0)) {
                break;
            }
            sequenceStarted_ = true;
            // The range covers the whole wLength. When it is out of range or failures are
            // injected, memory is left unchanged, yet the request still reports wLength bytes
            // done; the failure shows only in the later busy status.
            sequenceRangeFailed_ =
                setup.wIndex + static_cast<std::uint32_t>(setup.wLength) > memory_.size();
            if (!sequenceRangeFailed_ && !sequenceFails_) {
                memory_.Write(setup.wIndex, data, setup.wLength);
            }
            busyUntil_ = KzClockNow() + static_cast<long long>(busyTimeMs_) * 10000;
            return KzUsbOutcome::Ok(setup.wLength);
        default:
            break;
    }
    return KzUsbOutcome::Stall();
}

// Only values 0 and 1 are taken. Both interfaces go back to setting 0, and the stream format is
// recomputed to match.
bool KzSimUsbDevice::SetConfiguration(UCHAR configurationValue) {
    std::lock_guard guard(lock_);
    if (configurationValue > 1) {
        return false;
    }
    configuration_ = configurationValue;
    alternate_[0] = alternate_[1] = 0;
    UpdateStreamFormatLocked();
    KzSimUsbRecord record;
    record.kind = KzSimUsbRecord::Kind::SetConfiguration;
    record.value = configurationValue;
    record.timeMs = KzClockNowMs();
    RecordLocked(std::move(record));
    return true;
}

// Needs a configuration set first and an interface of 0 or 1.
bool KzSimUsbDevice::SetInterface(UCHAR interfaceNumber, UCHAR alternateSetting) {
    std::lock_guard guard(lock_);
    if (configuration_ == 0 || interfaceNumber > 1) {
        return false;
    }
    alternate_[interfaceNumber] = alternateSetting;
    if (interfaceNumber == KZ_SIM_STREAM_INTERFACE) {
        UpdateStreamFormatLocked();
        // For the stream interface, the IN frame carry and count restart with the new format, so
        // they do not carry over from the old one.
        inFrameCarry_ = 0.0;
        inFramesSent_ = 0;
    }
    KzSimUsbRecord record;
    record.kind = KzSimUsbRecord::Kind::SetInterface;
    record.index = interfaceNumber;
    record.value = alternateSetting;
    record.timeMs = KzClockNowMs();
    RecordLocked(std::move(record));
    return true;
}

// When the OUT data drew a reply, the reply's endpoint is notified after the lock is released, so
// a read already waiting on MIDI IN or bulk IN picks it up.
KzUsbOutcome KzSimUsbDevice::Transfer(UCHAR endpointAddress, UCHAR* buffer, ULONG length) {
    UCHAR repliedOn = 0;
    KzUsbOutcome outcome;
    {
        std::lock_guard guard(lock_);
        outcome = TransferLocked(endpointAddress, buffer, length, &repliedOn);
    }
    if (repliedOn != 0) {
        NotifyReady(repliedOn);
    }
    return outcome;
}

// Checks in order: a device that never answers, then an injected failure, then a stall; none of
// these is recorded. An IN transfer on an empty queue waits, also unrecorded.
KzUsbOutcome KzSimUsbDevice::TransferLocked(UCHAR endpointAddress, UCHAR* buffer, ULONG length,
                                            UCHAR* repliedOn) {
    if (neverAnswers_) {
        return KzUsbOutcome::Wait();
    }
    KzUsbOutcome outcome;
    if (TakeInjectedFailure(endpointAddress, &outcome)) {
        return outcome;
    }
    if (stalled_[endpointAddress]) {
        return KzUsbOutcome::Stall();
    }
    KzSimUsbRecord record;
    record.endpoint = endpointAddress;
    record.length = static_cast<std::uint16_t>(std::min<ULONG>(length, 0xFFFF));
    if (USB_ENDPOINT_DIRECTION_IN(endpointAddress)) {
        auto& queue = inQueues_[endpointAddress];
        if (queue.empty()) {
            return KzUsbOutcome::Wait();
        }
        auto& front = queue.front();
        // A transfer takes at most the paced length and the front entry's size. A longer entry is
        // split: with a paced length of 16 and a 20-byte entry, this transfer gets 16 and the next
        // one 4.
        const ULONG n = std::min<ULONG>(KzSimPacedLength(model_, endpointAddress, length),
                                        static_cast<ULONG>(front.size()));
        std::copy_n(front.begin(), n, buffer);
        record.kind = KzSimUsbRecord::Kind::TransferIn;
        if (keepRecords_) {
            record.data.assign(front.begin(), front.begin() + n);
        }
        front.erase(front.begin(), front.begin() + n);
        if (front.empty()) {
            queue.pop_front();
        }
        record.timeMs = KzClockNowMs();
        RecordLocked(std::move(record));
        return KzUsbOutcome::Ok(n);
    }
    // An OUT transfer always reports its full length as done. The data is recorded and collected
    // only while records are kept, but it is parsed either way.
    record.kind = KzSimUsbRecord::Kind::TransferOut;
    if (buffer != nullptr) {
        if (keepRecords_) {
            record.data.assign(buffer, buffer + length);
            auto& out = outData_[endpointAddress];
            out.insert(out.end(), buffer, buffer + length);
        }
        if (endpointAddress == KZ_SIM_EP_BULK_OUT && SpeaksDeviceMessages()) {
            std::vector<std::uint8_t> replies;
            // The rate code is saved before Feed so a change can be seen. Only 32-bit-stream
            // models follow it: codes 0-3 index the table (3 gives 96000), and any other code
            // gives 44100.
            const std::int64_t rateCode = messages_.State().rateCode;
            messages_.Feed(buffer, length, &replies);
            if (!replies.empty()) {
                inQueues_[KZ_SIM_EP_BULK_IN].push_back(std::move(replies));
                *repliedOn = KZ_SIM_EP_BULK_IN;
            }
            if (messages_.State().rateCode != rateCode && model_.stream32Bit &&
                !ignoresRateMessages_) {
                static constexpr std::uint32_t kRates[] = {44100, 48000, 88200, 96000};
                const std::int64_t code = messages_.State().rateCode;
                streamRate_ = code >= 0 && code < 4 ? kRates[code] : 44100;
                UpdateStreamFormatLocked();
            }
        } else if (endpointAddress == KZ_SIM_EP_MIDI_OUT && SpeaksQeSysEx()) {
            std::vector<std::uint8_t> replies;
            qeSysEx_.Feed(buffer, length, &replies);
            if (!replies.empty()) {
                inQueues_[KZ_SIM_EP_MIDI_IN].push_back(std::move(replies));
                *repliedOn = KZ_SIM_EP_MIDI_IN;
            }
        }
    }
    // Nothing is recorded when records are off.
    if (keepRecords_) {
        record.timeMs = KzClockNowMs();
        RecordLocked(std::move(record));
    }
    return KzUsbOutcome::Ok(length);
}

void KzSimUsbDevice::ResetEndpoint(UCHAR endpointAddress) {
    {
        std::lock_guard guard(lock_);
        // Only the stall is cleared; queued data and injected failures are kept.
        stalled_[endpointAddress] = false;
        KzSimUsbRecord record;
        record.kind = KzSimUsbRecord::Kind::ResetEndpoint;
        record.endpoint = endpointAddress;
        record.timeMs = KzClockNowMs();
        RecordLocked(std::move(record));
    }
}

// The MIDI byte-stream parser.
#include "kernel/driver/midi/kz_midi_parser.h"

namespace {

constexpr std::uint8_t kRealTimeFirst = 0xF8;
constexpr std::uint8_t kSystemFirst = 0xF0;
constexpr std::uint8_t kProgramChange = 0xC0;
constexpr std::uint8_t kChannelPressure = 0xD0;

}  // namespace

// With a null record, every later Feed returns false and stores nothing.
void KzMidiParser::Init(KzMidiMessage* record) {
    record_ = record;
    if (record_ != nullptr) {
        record_->Clear();
    }
    channelFilter = -1;
    remap = false;
    remapChannel = 0;
    splitLong = false;
    dropCount = 0;
    for (std::uint8_t& channel : dropChannels) {
        channel = 0;
    }
    ResetState();
    // ResetState leaves channel_ alone, so Init clears it separately.
    channel_ = 0;
}

void KzMidiParser::ResetState() {
    dataPending_ = false;
    firstData_ = 0;
    runningStatus_ = 0;
    hasPending_ = false;
    pending_ = 0;
    systemMode_ = false;
}

bool KzMidiParser::CheckDrop() {
    // Only channel messages have a channel: a system message is never dropped
    // for the channel of an earlier channel message.
    if (record_->length == 0 || !KzMidiIsChannelStatus(record_->data[0])) {
        return true;
    }
    const std::uint8_t channel = record_->data[0] & 0x0F;
    // The count is clamped to 0..15. A negative dropCount drops nothing, and dropCount 20 is
    // treated as 15, so the loop never reads past dropChannels.
    const std::int32_t count = dropCount < 0 ? 0
                               : dropCount > static_cast<std::int32_t>(KZ_MIDI_DROP_CHANNELS)
                                   ? static_cast<std::int32_t>(KZ_MIDI_DROP_CHANNELS)
                                   : dropCount;
    for (std::int32_t i = 0; i < count; ++i) {
        if (dropChannels[i] == channel) {
            record_->Clear();
            return false;
        }
    }
    return true;
}

bool KzMidiParser::EndSystemMessage() {
    systemMode_ = false;
    // Append refuses 0xF7 only once 256 bytes are held or overflow is set. Since data bytes stop
    // at 255, this fails only for a record that already overflowed.
    if (!record_->Append(KZ_MIDI_END_OF_EXCLUSIVE)) {
        return false;
    }
    return CheckDrop();
}

std::uint8_t KzMidiParser::ChannelStatus() const {
    // The status is the running-status nibble ORed with the channel. For example, 0x93 with remap
    // on and remapChannel 5 yields 0x95.
    const std::uint8_t channel = remap ? static_cast<std::uint8_t>(remapChannel & 0x0F) : channel_;
    return static_cast<std::uint8_t>(runningStatus_ | channel);
}

bool KzMidiParser::PassesFilter() const {
    return channelFilter == -1 || channelFilter == channel_;
}

bool KzMidiParser::StoreChannelMessage(std::uint8_t first, const std::uint8_t* data,
                                       std::uint32_t count) {
    record_->Append(first);
    for (std::uint32_t i = 0; i < count; ++i) {
        record_->Append(data[i]);
    }
    return CheckDrop();
}

bool KzMidiParser::Feed(std::uint8_t byte) {
    if (record_ == nullptr) {
        return false;
    }
    // A deferred byte is stored only when the next byte arrives. By then the owner has taken and
    // emptied the message completed on the previous call, so a new system status byte never joins
    // the old message.
    if (hasPending_) {
        record_->Append(pending_);
        if (systemMode_) {
            record_->isSystem = 1;
        }
        hasPending_ = false;
        pending_ = 0;
    }
    if (byte >= kRealTimeFirst) {
        return false;  // real-time bytes may sit anywhere and change nothing
    }
    // Any status byte, channel or system, discards a first data byte still waiting for its
    // partner.
    if (byte >= 0x80) {
        dataPending_ = false;
    }
    if (byte >= kSystemFirst) {
        // 0xF7 from the stream is never stored; EndSystemMessage appends its own. For example, F0
        // 43 10 F7 yields the record F0 43 10 F7, completed on the F7 byte.
        const bool completed = systemMode_ && EndSystemMessage();
        if (byte != KZ_MIDI_END_OF_EXCLUSIVE) {
            // A system status byte carries no channel: it is stored as it came,
            // whatever the remap.
            pending_ = byte;
            hasPending_ = true;
            systemMode_ = true;
            // Clearing running status keeps data bytes after the system message from being taken
            // as channel data.
            runningStatus_ = 0;
        }
        return completed;
    }
    if (byte >= 0x80) {
        channel_ = byte & 0x0F;
        runningStatus_ = byte & 0xF0;
        // The channel status byte itself is not stored; it only sets running status and channel,
        // and its answer is whether it ended a system message.
        return systemMode_ && EndSystemMessage();
    }

    // A data byte.
    if (systemMode_) {
        // Append fails once 255 bytes are held. With splitLong, that byte becomes the first byte
        // of the next record after the owner empties this one.
        if (record_->Append(byte)) {
            return false;
        }
        if (splitLong) {
            // The full record goes out; this byte begins the next one.
            pending_ = byte;
            hasPending_ = true;
            return true;
        }
        // Without splitLong the whole message is discarded, and the bytes that follow are ignored
        // until the next status byte.
        ResetState();
        record_->Clear();
        return false;
    }
    if (runningStatus_ == 0) {
        return false;
    }
    const bool singleData = runningStatus_ == kProgramChange || runningStatus_ == kChannelPressure;
    if (singleData) {
        // A single-data message needs two free slots. Channel pressure is consumed here and never
        // stored. For example, C2 05 yields C2 05.
        if (!PassesFilter() || record_->Room() < 2 || runningStatus_ == kChannelPressure) {
            return false;
        }
        return StoreChannelMessage(ChannelStatus(), &byte, 1);
    }
    if (!dataPending_) {
        dataPending_ = true;
        firstData_ = byte;
        return false;
    }
    dataPending_ = false;
    // A message refused by the filter or for lack of room is lost, but running status stays, so
    // the next pair is judged afresh.
    if (!PassesFilter() || record_->Room() < 3) {
        return false;
    }
    const std::uint8_t data[2] = {firstData_, byte};
    return StoreChannelMessage(ChannelStatus(), data, 2);
}

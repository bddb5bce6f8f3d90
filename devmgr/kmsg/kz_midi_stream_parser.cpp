// The MIDI message record and the stream parser.
#include "devmgr/kmsg/kz_midi_stream_parser.h"

#include <cstring>

void KzMidiMessageRecord::Clear() {
    std::memset(data, 0, sizeof data);
    ClearFlags();
}

void KzMidiMessageRecord::ClearFlags() {
    length = 0;
    overflow = false;
    system = false;
}

bool KzMidiMessageRecord::Append(std::uint8_t byte) {
    // A data byte may fill at most 255 slots, keeping the 256th for the closing 0xF7. Example: at
    // length 255 a data byte sets overflow, while 0xF7 is stored and brings the length to 256.
    const std::uint32_t limit = byte == 0xF7 ? 256 : 255;
    // Once overflow is set, every later Append fails until ClearFlags or Clear.
    if (overflow || length >= limit) {
        overflow = true;
        return false;
    }
    data[length++] = byte;
    return true;
}

std::uint32_t KzMidiMessageRecord::FreeSpace() const {
    return overflow || length >= 256 ? 0 : 256 - length;
}

void KzMidiStreamParser::Bind(KzMidiMessageRecord* record) {
    // A fresh parser is assigned over this one, so filter, exclusions, remapping and running
    // status are reset while the split option survives.
    const bool split = split_;
    *this = KzMidiStreamParser{};
    split_ = split;
    record_ = record;
}

bool KzMidiStreamParser::Exclude(std::uint8_t channel) {
    if (excludedCount_ >= kMaxExcluded) {
        return false;
    }
    // Only the low nibble is kept, so 0x93 excludes channel 3.
    excluded_[excludedCount_++] = channel & 0x0F;
    return true;
}

std::uint8_t KzMidiStreamParser::StatusWithChannel(std::uint8_t status) const {
    // The channel is ORed in, so `status` must have a zero low nibble. `running_` is masked with
    // 0xF0 for this.
    return static_cast<std::uint8_t>(status | (remap_ ? remapChannel_ : channel_));
}

bool KzMidiStreamParser::ExclusionCheck() {
    for (std::uint32_t i = 0; i < excludedCount_; ++i) {
        // An excluded channel wipes the whole record, data included, and reports no message.
        if (excluded_[i] == channel_) {
            record_->Clear();
            return false;
        }
    }
    return true;
}

bool KzMidiStreamParser::EndSystem() {
    inSystem_ = false;
    if (!record_->Append(0xF7)) {
        return false;
    }
    return ExclusionCheck();
}

bool KzMidiStreamParser::Feed(std::uint8_t byte) {
    if (record_ == nullptr) {
        return false;
    }
    // A byte held from the previous call goes in first. It is either a system start byte or, in
    // split mode, the data byte that did not fit into the last piece.
    if (pending_ != 0) {
        if (inSystem_) {
            record_->system = true;
        }
        record_->Append(pending_);
        pending_ = 0;
    }
    if (byte >= 0xF8) {
        return false;  // real-time bytes never interrupt a message
    }
    if (byte >= 0xF0) {
        held_ = false;
        bool result = false;
        if (inSystem_) {
            result = EndSystem();
        }
        // 0xF7 only closes an open system message. 0xF0 to 0xF6 also start a new one and clear
        // running status.
        if (byte <= 0xF6) {
            running_ = 0;
            inSystem_ = true;
            pending_ = static_cast<std::uint8_t>(remap_ ? (byte | remapChannel_) : byte);
        }
        return result;
    }
    if (byte >= 0x80) {
        held_ = false;
        running_ = byte & 0xF0;
        channel_ = byte & 0x0F;
        // A channel status byte arriving inside a system message closes it as if 0xF7 had come.
        return inSystem_ ? EndSystem() : false;
    }
    if (inSystem_) {
        record_->system = true;
        // A failed Append means the record is full.
        if (record_->Append(byte)) {
            return false;
        }
        if (split_) {
            // The full piece goes out; the next one starts with the byte that did not fit.
            pending_ = byte;
            return true;
        }
        // Without split, an overlong system message is dropped. The parser resets, and with
        // running status 0 the following data bytes are ignored until the next status byte.
        KzMidiMessageRecord* record = record_;
        Bind(record);
        record->ClearFlags();
        return false;
    }
    if (held_) {
        held_ = false;
        // The filter is checked on the second data byte, after the held first byte has been used
        // up.
        if (filter_ >= 0 && filter_ != channel_) {
            return false;
        }
        const std::uint8_t status = running_;
        // Only note off, note on, poly pressure, control change and pitch bend are built here.
        // Example: 0x91 0x3C 0x40 holds 0x3C, then records 91 3C 40.
        if (record_->FreeSpace() >= 3 && (status == 0x80 || status == 0x90 || status == 0xA0 ||
                                          status == 0xB0 || status == 0xE0)) {
            record_->Append(StatusWithChannel(status));
            record_->Append(heldByte_);
            record_->Append(byte);
            return ExclusionCheck();
        }
        return false;
    }
    if (running_ == 0xC0 || running_ == 0xD0) {
        if (filter_ >= 0 && filter_ != channel_) {
            return false;
        }
        if (record_->FreeSpace() >= 2 && running_ == 0xC0) {
            record_->Append(StatusWithChannel(running_));
            record_->Append(byte);
            return ExclusionCheck();
        }
        return false;  // channel pressure is dropped
    }
    // The first data byte is held until its partner arrives. Without running status the byte is
    // ignored.
    if (running_ != 0) {
        held_ = true;
        heldByte_ = byte;
    }
    return false;
}

std::uint32_t KzPackShortMidi(const std::uint8_t* bytes, std::uint32_t length) {
    if (bytes == nullptr || length < 1 || length > 3) {
        return 0;
    }
    // Example: {0x90, 0x3C, 0x40} packs to 0x903C4000, and {0xC0, 0x05} packs to 0xC0050000.
    std::uint32_t packed = static_cast<std::uint32_t>(bytes[0]) << 24;
    if (length > 1) {
        packed |= static_cast<std::uint32_t>(bytes[1]) << 16;
    }
    if (length > 2) {
        packed |= static_cast<std::uint32_t>(bytes[2]) << 8;
    }
    return packed;
}

/*
 * Parses a Standard MIDI File into messages timed in seconds. KzParseMidiFile checks the header
 * chunk with CheckHeader and then walks the chunks. It hands each MTrk chunk's data to a
 * TrackReader, which fills a Track with channel and system exclusive events and tempo changes,
 * each stamped with its tick, track number and order within the track. Merge sorts the events of
 * the tracks it is given and turns ticks into seconds through a Clock built from those tracks'
 * tempo changes. Formats 0 and 1 merge all tracks at once; format 2 merges one track at a time,
 * each offset by the end of the one before.
 */
#include "tools/kzrun/midi_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <tuple>

namespace {

// Applies until the first tempo event, and throughout a file that has none.
constexpr std::uint32_t kDefaultTempo = 500000;  // microseconds per quarter note: 120 bpm

// Big-endian, as are all numbers in the chunk headers.
std::uint32_t Big16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}

std::uint32_t Big32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Data bytes a channel message of this status carries.
std::size_t DataBytes(std::uint8_t status) {
    // The same split as MessageLength: kinds 0xC0 and 0xD0 carry one data byte, the rest two.
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// An event with the keys Merge sorts by: tick, then track, then order. Events and tempo changes of
// a track draw their order from one counter.
struct TimedEvent {
    std::uint64_t tick;
    std::uint32_t track;
    std::uint32_t order;  // within its track
    KzMidiBytes bytes;
};

// Carries the same sort keys as TimedEvent, so Clock applies several tempo changes at one tick in
// the order the tracks gave them.
struct TempoChange {
    std::uint64_t tick;
    std::uint32_t track;
    std::uint32_t order;
    std::uint32_t microsecondsPerQuarter;
};

// endTick is the tick of the end-of-track event; Merge takes the largest one as the end of play.
struct Track {
    std::vector<TimedEvent> events;
    std::vector<TempoChange> tempos;
    std::uint64_t endTick = 0;
};

// Reads one track chunk's events. `base` is the chunk data's offset in the
// file, for the messages.
class TrackReader {
  public:
    TrackReader(std::span<const std::uint8_t> data, std::size_t base, std::uint32_t number)
        : data_(data), base_(base), number_(number) {}

    // Walks pairs of delta time and event until the chunk data runs out. The first malformed event
    // stops the read with *error set and false returned. The tick sums the deltas in 64 bits, so
    // the 28-bit deltas of a file bounded to 4 MiB cannot overflow it.
    bool Read(Track* track, std::string* error) {
        std::uint64_t tick = 0;
        std::uint8_t runningStatus = 0;
        bool ended = false;
        std::uint32_t order = 0;
        while (at_ < data_.size()) {
            // The end-of-track event must be the last thing in the chunk: any byte after it, even
            // a delta time, is refused.
            if (ended) {
                return Fail(error, "bytes after its end-of-track event");
            }
            std::uint32_t delta = 0;
            if (!Length(&delta, "a delta time", error)) {
                return false;
            }
            tick += delta;
            if (at_ == data_.size()) {
                return Fail(error, "it ends after a delta time, without the event");
            }
            const std::size_t start = at_;
            const std::uint8_t first = data_[at_];
            if (first == 0xFF) {
                ++at_;
                if (at_ == data_.size()) {
                    return Fail(error, "a meta event cut short", start);
                }
                const std::uint8_t type = data_[at_++];
                std::uint32_t length = 0;
                // Fits confirms the meta data lies inside the chunk before any of it is read, so
                // the tempo bytes read below are in range.
                if (!Length(&length, "a meta event's length", error) ||
                    !Fits(length, "a meta event", start, error)) {
                    return false;
                }
                if (type == 0x2F) {
                    ended = true;
                    // The track ends at this event's tick, which can lie after its last message.
                    track->endTick = tick;
                } else if (type == 0x51) {
                    if (length != 3) {
                        return Fail(
                            error,
                            "a tempo event of " + std::to_string(length) + " bytes (it has 3)",
                            start);
                    }
                    // Three bytes, big-endian, in microseconds per quarter note: 07 A1 20 is
                    // 500000, 120 beats a minute.
                    const std::uint32_t tempo = static_cast<std::uint32_t>(data_[at_]) << 16 |
                                                static_cast<std::uint32_t>(data_[at_ + 1]) << 8 |
                                                data_[at_ + 2];
                    if (tempo == 0) {
                        return Fail(error, "a tempo of 0 microseconds per quarter note", start);
                    }
                    // Tempo changes serve only the Clock and never become messages; other meta
                    // types are passed over by their length.
                    track->tempos.push_back({tick, number_, order++, tempo});
                }
                at_ += length;
                // Running status does not survive a meta or system exclusive event, so a data byte
                // right after one is refused.
                runningStatus = 0;
                continue;
            }
            if (first == 0xF0 || first == 0xF7) {
                ++at_;
                std::uint32_t length = 0;
                if (!Length(&length, "a system exclusive event's length", error) ||
                    !Fits(length, "a system exclusive event", start, error)) {
                    return false;
                }
                KzMidiBytes bytes;
                // The file stores F0 apart from the counted bytes, so F0 is put back in front; an
                // F7 escape event sends its bytes without the F7.
                if (first == 0xF0) {
                    bytes.push_back(0xF0);
                }
                bytes.insert(bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(at_),
                             data_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
                at_ += length;
                runningStatus = 0;
                // An escape event of length 0 leaves no message.
                if (!bytes.empty()) {
                    track->events.push_back({tick, number_, order++, std::move(bytes)});
                }
                continue;
            }
            // F1 to FE, other than F7, have no place in a track chunk; FF was already handled as a
            // meta event.
            if (first > 0xF0) {
                char text[96];
                std::snprintf(text, sizeof text,
                              "status byte %02X, which a MIDI file does not hold", first);
                return Fail(error, text, start);
            }
            // A data byte in place of a status byte reuses the last channel status; at_ moves past
            // the first byte only when it is a status byte.
            std::uint8_t status = runningStatus;
            if (first >= 0x80) {
                status = first;
                ++at_;
            } else if (status == 0) {
                return Fail(error, "a data byte with no status byte before it", start);
            }
            runningStatus = status;
            KzMidiBytes bytes{status};
            // The data bytes are checked one by one, so a message that runs off the chunk's end,
            // or has a status byte in its data, fails at the position of its first byte.
            for (std::size_t i = 0; i < DataBytes(status); ++i) {
                if (at_ == data_.size()) {
                    return Fail(error, "a message cut short", start);
                }
                if (data_[at_] >= 0x80) {
                    return Fail(error, "a message whose data holds a status byte", start);
                }
                bytes.push_back(data_[at_++]);
            }
            track->events.push_back({tick, number_, order++, std::move(bytes)});
        }
        if (!ended) {
            return Fail(error, "no end-of-track event (the track is cut short)");
        }
        return true;
    }

  private:
    // A variable-length quantity of at most 4 bytes.
    bool Length(std::uint32_t* value, const char* what, std::string* error) {
        // Each byte adds 7 bits, and a set high bit means more bytes follow: 81 00 is 128, 7F is
        // 127. Four bytes give at most 28 bits, which fit a uint32_t.
        const std::size_t start = at_;
        *value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_ == data_.size()) {
                return Fail(error, std::string(what) + " cut short", start);
            }
            const std::uint8_t byte = data_[at_++];
            *value = *value << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0) {
                return true;
            }
        }
        return Fail(error, std::string(what) + " longer than 4 bytes", start);
    }
    bool Fits(std::uint32_t length, const char* what, std::size_t start, std::string* error) {
        // at_ never passes data_.size(), so the subtraction cannot wrap.
        if (length > data_.size() - at_) {
            return Fail(error,
                        std::string(what) + " of " + std::to_string(length) +
                            " bytes that runs past the end of the track",
                        start);
        }
        return true;
    }
    bool Fail(std::string* error, const std::string& what, std::size_t at) {
        *error = "track " + std::to_string(number_ + 1) + ": " + what + " at byte " +
                 std::to_string(base_ + at);
        return false;
    }
    bool Fail(std::string* error, const std::string& what) {
        *error = "track " + std::to_string(number_ + 1) + ": " + what;
        return false;
    }

    std::span<const std::uint8_t> data_;
    std::size_t base_;
    std::uint32_t number_;
    // Offset of the next unread byte in data_; Length, Fits and Read all advance it.
    std::size_t at_ = 0;
};

// Ticks to seconds: by the tempo map for a division in ticks per quarter
// note, at a fixed rate for a division in SMPTE frames.
class Clock {
  public:
    Clock(std::uint32_t division, std::vector<TempoChange> tempos) : tempos_(std::move(tempos)) {
        // Tempo changes are sorted by the same keys as the events, so Seconds can walk them with
        // one index.
        std::sort(tempos_.begin(), tempos_.end(), [](const TempoChange& a, const TempoChange& b) {
            return std::tie(a.tick, a.track, a.order) < std::tie(b.tick, b.track, b.order);
        });
        if ((division & 0x8000) != 0) {
            // SMPTE division: the high byte is the negative frame rate as a signed byte, and the
            // low byte is ticks per frame. 0xE250 gives 30 frames and 80 ticks, 1/2400 second a
            // tick; 29 stands for the 30000/1001 drop-frame rate.
            const int fps = -static_cast<std::int8_t>(division >> 8);
            const double frames = fps == 29 ? 30000.0 / 1001.0 : fps;
            smpteSecondsPerTick_ = 1.0 / (frames * (division & 0xFF));
        } else {
            // CheckHeader refuses a division of 0, so Advance never divides by zero.
            ticksPerQuarter_ = division;
        }
    }
    // `tick`s never go back between calls.
    double Seconds(std::uint64_t tick) {
        // At a fixed rate, tempo events have no effect.
        if (smpteSecondsPerTick_ > 0.0) {
            return static_cast<double>(tick) * smpteSecondsPerTick_;
        }
        // Each tempo change at or before `tick` first closes the time up to its own tick at the
        // old tempo, and only then takes effect.
        while (next_ < tempos_.size() && tempos_[next_].tick <= tick) {
            Advance(tempos_[next_].tick);
            tempo_ = tempos_[next_++].microsecondsPerQuarter;
        }
        Advance(tick);
        return seconds_;
    }

  private:
    void Advance(std::uint64_t tick) {
        // Example: at 480 ticks per quarter and 500000 microseconds, 960 ticks give 960 × 500000 /
        // 1e6 / 480 = 1 second. tick - tick_ is unsigned, so ticks must not go back.
        seconds_ += static_cast<double>(tick - tick_) * tempo_ / 1e6 / ticksPerQuarter_;
        tick_ = tick;
    }

    std::vector<TempoChange> tempos_;
    double smpteSecondsPerTick_ = 0.0;
    std::uint32_t ticksPerQuarter_ = 1;
    std::size_t next_ = 0;
    std::uint32_t tempo_ = kDefaultTempo;
    std::uint64_t tick_ = 0;
    double seconds_ = 0.0;
};

// The events of `tracks` merged in time (ties in track order), as messages
// from `offset` seconds on; answers when the last track ends.
double Merge(std::vector<Track*> tracks, std::uint32_t division, double offset,
             std::vector<KzTimedMidiMessage>* messages) {
    // Events are sorted through pointers into the tracks, and their bytes are moved out into the
    // messages, so a track can be merged only once.
    std::vector<TimedEvent*> events;
    std::vector<TempoChange> tempos;
    std::uint64_t end = 0;
    for (Track* track : tracks) {
        for (TimedEvent& event : track->events) {
            events.push_back(&event);
        }
        tempos.insert(tempos.end(), track->tempos.begin(), track->tempos.end());
        // Every event lies at or before its own track's end, so the Clock call for `end` comes
        // last and the ticks given to Seconds never go back.
        end = std::max(end, track->endTick);
    }
    std::sort(events.begin(), events.end(), [](const TimedEvent* a, const TimedEvent* b) {
        return std::tie(a->tick, a->track, a->order) < std::tie(b->tick, b->track, b->order);
    });
    Clock clock(division, std::move(tempos));
    for (TimedEvent* event : events) {
        messages->push_back({offset + clock.Seconds(event->tick), std::move(event->bytes)});
    }
    // Format 2 passes this back in as the next track's offset.
    return offset + clock.Seconds(end);
}

bool CheckHeader(std::uint32_t format, std::uint32_t tracks, std::uint32_t division,
                 std::string* error) {
    // Each test runs only if the ones before it passed, and the result is whether *error stayed
    // empty, so *error must be empty on entry, as KzParseMidiFile makes it.
    if (format > 2) {
        *error = "the header gives format " + std::to_string(format) + " (0, 1 or 2 are defined)";
    } else if (tracks == 0) {
        *error = "the header declares no track";
    } else if (format == 0 && tracks != 1) {
        *error = "a format 0 file holds one track; the header declares " + std::to_string(tracks);
    } else if ((division & 0x8000) == 0 && division == 0) {
        *error = "the header's division is 0 ticks per quarter note";
    } else if ((division & 0x8000) != 0) {
        const int fps = -static_cast<std::int8_t>(division >> 8);
        // Only 24, 25, 29 and 30 frames a second are accepted, with at least one tick per frame.
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || (division & 0xFF) == 0) {
            *error = "the header's SMPTE division (" + std::to_string(fps) + " frames a second, " +
                     std::to_string(division & 0xFF) + " ticks a frame) is not one MIDI defines";
        }
    }
    return error->empty();
}

}  // namespace

bool KzParseMidiFile(std::span<const std::uint8_t> file, std::vector<KzTimedMidiMessage>* messages,
                     std::string* error) {
    // On any failure the messages stay empty, since Merge runs only after every track has been
    // read.
    messages->clear();
    error->clear();
    if (file.size() < 8 || std::memcmp(file.data(), "MThd", 4) != 0) {
        *error = "not a Standard MIDI File (it does not begin with an MThd header chunk)";
        return false;
    }
    const std::uint32_t headerLength = Big32(file.data() + 4);
    // The header holds format, track count and division, 2 bytes each; the extra bytes of a longer
    // header are skipped through headerLength.
    if (headerLength < 6) {
        *error = "the header chunk is " + std::to_string(headerLength) +
                 " bytes long, less than the 6 it holds";
        return false;
    }
    // file.size() is at least 8 here, so the subtraction cannot wrap.
    if (headerLength > file.size() - 8) {
        *error = "the header chunk's length (" + std::to_string(headerLength) +
                 " bytes) runs past the end of the file (" + std::to_string(file.size()) +
                 " bytes)";
        return false;
    }
    const std::uint32_t format = Big16(file.data() + 8);
    const std::uint32_t declared = Big16(file.data() + 10);
    const std::uint32_t division = Big16(file.data() + 12);
    if (!CheckHeader(format, declared, division, error)) {
        return false;
    }
    std::vector<Track> tracks;
    std::size_t at = 8 + static_cast<std::size_t>(headerLength);
    // Reading stops at the declared number of tracks; any chunks after them are not read.
    while (tracks.size() < declared && at < file.size()) {
        const auto number = static_cast<std::uint32_t>(tracks.size());
        // number is the count of track chunks read so far, which also places a chunk of another
        // kind in error messages.
        if (file.size() - at < 8) {
            *error = "the file ends inside the chunk header of track " +
                     std::to_string(number + 1) + " at byte " + std::to_string(at);
            return false;
        }
        const bool isTrack = std::memcmp(file.data() + at, "MTrk", 4) == 0;
        const std::uint32_t length = Big32(file.data() + at + 4);
        // The check before guarantees at + 8 is within the file, so this subtraction cannot wrap.
        if (length > file.size() - at - 8) {
            *error = (isTrack ? "track " + std::to_string(number + 1) + "'s chunk"
                              : std::string("a chunk")) +
                     " at byte " + std::to_string(at) + " claims " + std::to_string(length) +
                     " bytes, but the file holds " + std::to_string(file.size() - at - 8) +
                     " after its header (it is cut short)";
            return false;
        }
        if (isTrack) {  // a chunk of another kind is skipped, as the format asks
            Track track;
            // The reader sees only this chunk's data, with at + 8 as its offset for error
            // messages.
            TrackReader reader(file.subspan(at + 8, length), at + 8, number);
            if (!reader.Read(&track, error)) {
                return false;
            }
            tracks.push_back(std::move(track));
        }
        at += 8 + static_cast<std::size_t>(length);
    }
    // Fewer MTrk chunks than declared, with chunks of other kinds not counted, means the file is
    // cut short.
    if (tracks.size() < declared) {
        *error = "the header declares " + std::to_string(declared) + " tracks, the file holds " +
                 std::to_string(tracks.size()) + " (it is cut short)";
        return false;
    }
    // Format 2: each track starts when the one before it ends, timed by a Clock with its own tempo
    // changes only.
    if (format == 2) {
        double offset = 0.0;
        for (Track& track : tracks) {
            offset = Merge({&track}, division, offset, messages);
        }
    } else {
        std::vector<Track*> all;
        for (Track& track : tracks) {
            all.push_back(&track);
        }
        Merge(all, division, 0.0, messages);
    }
    return true;
}

bool KzReadMidiFile(const std::string& path, std::vector<KzTimedMidiMessage>* messages,
                    std::string* error) {
    messages->clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // One byte beyond the limit is read, so a larger file can be told apart from one of exactly
    // the limit.
    std::vector<std::uint8_t> bytes(KZ_MIDI_FILE_MAX_BYTES + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short file sets eof and fail but not bad, so only a read error stops here.
    if (in.bad()) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // gcount is the number of bytes actually read.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > KZ_MIDI_FILE_MAX_BYTES) {
        *error = path + " is larger than the " + std::to_string(KZ_MIDI_FILE_MAX_BYTES >> 20) +
                 " MiB a MIDI file is read up to";
        return false;
    }
    if (!KzParseMidiFile(bytes, messages, error)) {
        *error = "cannot play " + path + ": " + *error;
        return false;
    }
    return true;
}

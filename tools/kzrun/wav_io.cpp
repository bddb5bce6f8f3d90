/*
 * Reads and writes WAV and other sound files through libsndfile as interleaved floats. KzWavReader
 * opens either a path or a byte span; for the span, KzWavMemoryIo reads the reader's bytes_ and
 * position_. For WAV files it checks the data chunk against the file's length. Finish then picks
 * one of three read paths: libsndfile's normalized floats for float formats, raw 16- or 24-bit
 * words decoded by KzDecodeWire, or 32-bit integers scaled by 2^31. KzWavWriter buffers encoded
 * bytes or floats and writes them in blocks of about kWriteFrames frames, and KzReadWav and
 * KzWriteWav handle whole files with these.
 */
#include "tools/kzrun/wav_io.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "tools/kzrun/wire_words.h"

namespace {

// sf_readf_int gives samples left-justified in 32 bits, so dividing by 2^31 maps full scale onto
// [-1, 1).
constexpr double kIntScale = 2147483648.0;  // 2^31: full scale of a left-justified sample
// Frames per read from libsndfile; this size sets the reader's scratch buffers and KzReadWav's
// chunk.
constexpr std::size_t kChunkFrames = 4096;

// A bits value of 0 marks formats with no fixed word size. isFloat selects libsndfile's normalized
// float reading, which is why Vorbis and Opus are marked float.
struct SubFormat {
    int sub;
    const char* name;
    std::uint32_t bits;
    bool isFloat;
};

constexpr SubFormat kSubFormats[] = {
    {SF_FORMAT_PCM_S8, "8-bit PCM", 8, false},
    {SF_FORMAT_PCM_U8, "8-bit PCM", 8, false},
    {SF_FORMAT_PCM_16, "16-bit PCM", 16, false},
    {SF_FORMAT_PCM_24, "24-bit PCM", 24, false},
    {SF_FORMAT_PCM_32, "32-bit PCM", 32, false},
    {SF_FORMAT_FLOAT, "32-bit float", 32, true},
    {SF_FORMAT_DOUBLE, "64-bit float", 64, true},
    {SF_FORMAT_ULAW, "8-bit u-law", 8, false},
    {SF_FORMAT_ALAW, "8-bit A-law", 8, false},
    {SF_FORMAT_VORBIS, "Vorbis", 0, true},
    {SF_FORMAT_OPUS, "Opus", 0, true},
};

// Subtypes missing from kSubFormats are named by libsndfile when it can name them, or else "a
// compressed format", and get bits 0 and integer reading.
void DescribeFormat(int format, SNDFILE* file, KzWavInfo* info) {
    const int sub = format & SF_FORMAT_SUBMASK;
    for (const SubFormat& f : kSubFormats) {
        if (f.sub == sub) {
            info->formatName = f.name;
            info->bits = f.bits;
            info->isFloat = f.isFloat;
            return;
        }
    }
    SF_FORMAT_INFO named{};
    named.format = sub;
    info->formatName =
        sf_command(file, SFC_GET_FORMAT_INFO, &named, sizeof named) == 0 && named.name != nullptr
            ? named.name
            : "a compressed format";
    info->bits = 0;
    info->isFloat = false;
}

// RIFF stores sizes little-endian: the bytes 10 00 00 00 give 16.
std::uint32_t LittleU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Walks the chunks of a RIFF WAVE file and warns when its data chunk claims
// more bytes than the file holds after it (a recording cut short). `readAt`
// reads up to n bytes at an offset and answers how many it read.
template <typename ReadAt>
void CheckDataChunk(std::uint64_t fileSize, ReadAt readAt, const std::string& name,
                    std::vector<std::string>* warnings) {
    // A file that is not RIFF/WAVE, or that is too short for the 12-byte header, gets no check.
    std::uint8_t head[12];
    if (readAt(0, head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        return;
    }
    std::uint64_t offset = 12;
    // The limit of 1000 chunks bounds the walk on a malformed file, and offset + 8 <= fileSize
    // keeps each chunk header inside the file.
    for (int chunks = 0; chunks < 1000 && offset + 8 <= fileSize; ++chunks) {
        std::uint8_t chunk[8];
        if (readAt(offset, chunk, 8) != 8) {
            return;
        }
        const std::uint32_t size = LittleU32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            // e.g. a data chunk header at offset 36 in a 1,044-byte file leaves 1,000 bytes held;
            // a claimed size of 4,000 there produces the warning.
            const std::uint64_t held = fileSize - (offset + 8);
            // 0 and 0xFFFFFFFF are the sizes of a file written as a stream.
            if (size != 0 && size != 0xFFFFFFFFu && size > held) {
                warnings->push_back(name + ": the data chunk claims " + std::to_string(size) +
                                    " bytes but the file holds " + std::to_string(held) +
                                    " after it (the file is cut short); reading the " +
                                    std::to_string(held));
            }
            return;
        }
        // Chunks are padded to an even length, so a size of 17 moves the offset by 8 + 17 + 1 =
        // 26.
        offset += 8 + static_cast<std::uint64_t>(size) + (size & 1u);
    }
}

}  // namespace

// libsndfile's virtual I/O over the reader's bytes.
struct KzWavMemoryIo {
    // The user pointer is the KzWavReader passed to sf_open_virtual; every callback works on its
    // bytes_ and position_.
    static sf_count_t Length(void* user) {
        return static_cast<sf_count_t>(static_cast<KzWavReader*>(user)->bytes_.size());
    }
    // Seeking exactly to the end is allowed. A target before the start or past the end returns -1
    // and leaves position_ unchanged.
    static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
        auto* r = static_cast<KzWavReader*>(user);
        const auto size = static_cast<sf_count_t>(r->bytes_.size());
        sf_count_t to = offset;
        if (whence == SEEK_CUR) {
            to = r->position_ + offset;
        } else if (whence == SEEK_END) {
            to = size + offset;
        }
        if (to < 0 || to > size) {
            return -1;
        }
        r->position_ = to;
        return to;
    }
    static sf_count_t Read(void* ptr, sf_count_t count, void* user) {
        auto* r = static_cast<KzWavReader*>(user);
        const auto size = static_cast<sf_count_t>(r->bytes_.size());
        // At or past the end this reads 0 bytes; e.g. a request for 100 bytes at position 950 of
        // 1,000 copies 50.
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - r->position_));
        if (n > 0) {
            std::memcpy(ptr, r->bytes_.data() + r->position_, static_cast<std::size_t>(n));
        }
        r->position_ += n;
        return n;
    }
    // The reader only reads, so writes report 0 bytes.
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Tell(void* user) { return static_cast<KzWavReader*>(user)->position_; }
};

KzWavReader::~KzWavReader() {
    Close();
}

void KzWavReader::Close() {
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
}

// Close comes first so a reader can be opened again, and info_ is reset so that an earlier file's
// warnings do not carry over.
bool KzWavReader::Open(const std::string& path, std::string* error) {
    Close();
    info_ = KzWavInfo{};
    SF_INFO sf{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sf);
    if (file == nullptr) {
        *error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    // The chunk check reads the file a second time through its own stream. If that stream cannot
    // be opened or the file cannot be sized, only the warning is skipped.
    if ((sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
        std::ifstream raw(path, std::ios::binary);
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (raw && !ec) {
            CheckDataChunk(
                size,
                [&raw](std::uint64_t at, std::uint8_t* out, std::size_t n) {
                    // clear() resets the fail state left by an earlier short read, without which
                    // the seek and read would do nothing.
                    raw.clear();
                    raw.seekg(static_cast<std::streamoff>(at));
                    raw.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
                    return static_cast<std::size_t>(raw.gcount());
                },
                path, &info_.warnings);
        }
    }
    return Finish(file, path, error);
}

bool KzWavReader::OpenBytes(std::span<const std::uint8_t> bytes, std::string* error) {
    Close();
    info_ = KzWavInfo{};
    bytes_ = bytes;
    position_ = 0;
    // io is static and shared by every reader; the open calls differ only in the user pointer,
    // this.
    static SF_VIRTUAL_IO io{&KzWavMemoryIo::Length, &KzWavMemoryIo::Seek, &KzWavMemoryIo::Read,
                            &KzWavMemoryIo::Write, &KzWavMemoryIo::Tell};
    SF_INFO sf{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &sf, this);
    if (file == nullptr) {
        *error = std::string("cannot read the sound: ") + sf_strerror(nullptr);
        return false;
    }
    if ((sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
        CheckDataChunk(
            bytes.size(),
            [bytes](std::uint64_t at, std::uint8_t* out, std::size_t n) {
                // Offsets beyond the span read 0 bytes, and a short read ends CheckDataChunk's
                // walk.
                const std::size_t from =
                    static_cast<std::size_t>(std::min<std::uint64_t>(at, bytes.size()));
                const std::size_t count = std::min(n, bytes.size() - from);
                std::memcpy(out, bytes.data() + from, count);
                return count;
            },
            "the sound", &info_.warnings);
    }
    return Finish(file, "the sound", error);
}

bool KzWavReader::Finish(SNDFILE* file, const std::string& name, std::string* error) {
    SF_INFO sf{};
    // The info is read back from the open file. No channels, no rate or no frames all end in
    // "holds no audio", with the file closed.
    sf_command(file, SFC_GET_CURRENT_SF_INFO, &sf, sizeof sf);
    if (sf.channels <= 0 || sf.samplerate <= 0 || sf.frames <= 0) {
        sf_close(file);
        *error = name + " holds no audio";
        return false;
    }
    // The file is closed here because file_ has not taken it yet.
    if (sf.channels > 64) {
        sf_close(file);
        *error = name + " has " + std::to_string(sf.channels) + " channels (at most 64 are read)";
        return false;
    }
    file_ = file;
    info_.rate = static_cast<std::uint32_t>(sf.samplerate);
    info_.channels = static_cast<std::uint32_t>(sf.channels);
    info_.frames = static_cast<std::uint64_t>(sf.frames);
    DescribeFormat(sf.format, file, &info_);
    // A whole WAV file of 16- or 24-bit little-endian words is read as its bytes and decoded as
    // the wire's words are: the floats libsndfile's left-justified integers over 2^31 gave.
    const int endian = sf.format & SF_FORMAT_ENDMASK;
    // Raw reading needs a WAV that is little-endian or in the file's own order, 16- or 24-bit
    // integer samples, and no warnings. A file whose data chunk is cut short therefore goes
    // through sf_readf_int, as do 8- and 32-bit PCM.
    const bool littleWav = (sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
                           (endian == SF_ENDIAN_FILE || endian == SF_ENDIAN_LITTLE);
    rawBits_ = littleWav && (info_.bits == 16 || info_.bits == 24) && !info_.isFloat &&
                       info_.warnings.empty()
                   ? info_.bits
                   : 0;
    // Only the scratch buffer of the chosen path is sized; e.g. raw 24-bit stereo takes 4096 x 2 x
    // 3 = 24,576 bytes.
    if (info_.isFloat) {
        sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    } else if (rawBits_ != 0) {
        raw_.assign(kChunkFrames * info_.channels * (rawBits_ / 8), 0);
    } else {
        ints_.assign(kChunkFrames * info_.channels, 0);
    }
    return true;
}

// frames counts frames, so samples must hold frames x channels floats. The result is the number of
// frames read, which is 0 at the end, on error or before a successful Open.
std::size_t KzWavReader::Read(float* samples, std::size_t frames) {
    if (file_ == nullptr || frames == 0) {
        return 0;
    }
    if (info_.isFloat) {
        const sf_count_t got = sf_readf_float(file_, samples, static_cast<sf_count_t>(frames));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    std::size_t done = 0;
    if (rawBits_ != 0) {
        const std::size_t frameBytes = info_.channels * (rawBits_ / 8);
        while (done < frames) {
            const std::size_t want = std::min(kChunkFrames, frames - done);
            const sf_count_t got =
                sf_read_raw(file_, raw_.data(), static_cast<sf_count_t>(want * frameBytes));
            // Bytes that do not make up a whole frame are not decoded, and a read with no whole
            // frame ends the loop.
            const std::size_t whole = got > 0 ? static_cast<std::size_t>(got) / frameBytes : 0;
            if (whole == 0) {
                break;
            }
            // The words are decoded straight into the caller's buffer at the frame reached so far.
            KzDecodeWire(raw_.data(), rawBits_, whole * info_.channels,
                         samples + done * info_.channels);
            done += whole;
        }
        return done;
    }
    while (done < frames) {
        const std::size_t want = std::min(kChunkFrames, frames - done);
        const sf_count_t got = sf_readf_int(file_, ints_.data(), static_cast<sf_count_t>(want));
        if (got <= 0) {
            break;
        }
        const std::size_t n = static_cast<std::size_t>(got) * info_.channels;
        float* out = samples + done * info_.channels;
        for (std::size_t i = 0; i < n; ++i) {
            // e.g. a 16-bit sample 0x4000 arrives left-justified as 0x40000000 and gives 0.5.
            out[i] = static_cast<float>(ints_[i] / kIntScale);
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

namespace {

// Frames a writer holds before it hands them to the file: a request's few
// hundred frames at a time cost the file system several times what the same
// frames cost in larger writes.
constexpr std::size_t kWriteFrames = 8192;

}  // namespace

// Closing from the destructor drops the error text; a caller who needs it calls Close first.
KzWavWriter::~KzWavWriter() {
    std::string ignored;
    Close(&ignored);
}

bool KzWavWriter::Open(const std::string& path, std::uint32_t rate, std::uint32_t channels,
                       KzWavEncoding encoding, std::string* error) {
    // A rate above INT_MAX is refused because SF_INFO holds the rate as an int.
    if (channels == 0 || rate == 0 ||
        rate > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
        *error = "no audio format to write " + path;
        return false;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(channels);
    // bits_ of 0 marks float output, which is buffered as floats; the PCM encodings are buffered
    // as encoded bytes.
    switch (encoding) {
        case KzWavEncoding::Pcm16:
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            bits_ = 16;
            break;
        case KzWavEncoding::Pcm24:
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
            bits_ = 24;
            break;
        case KzWavEncoding::Float32:
            info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            bits_ = 0;
            break;
    }
    // The folder is made when missing (the default outputs go to out/).
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file_ == nullptr) {
        *error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (bits_ == 0) {
        sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    }
    path_ = path;
    channels_ = channels;
    frames_ = 0;
    failed_ = false;
    bytes_.clear();
    floats_.clear();
    return true;
}

// Each call appends to the buffer, and nothing reaches the file until the buffer holds
// kWriteFrames frames or Close flushes it. The result turns false once any flush has failed,
// including an earlier one.
bool KzWavWriter::Write(const float* samples, std::size_t frames) {
    if (file_ == nullptr) {
        return false;
    }
    const std::size_t count = frames * channels_;
    if (bits_ == 0) {
        floats_.insert(floats_.end(), samples, samples + count);
    } else {
        // The file's bytes are the samples' words as the wire carries them: rounded to the
        // encoding's step, clipped to its range, little-endian, as libsndfile made them of
        // left-justified integers. They go to the file as they are.
        const std::size_t held = bytes_.size();
        bytes_.resize(held + count * (bits_ / 8));
        KzEncodeWire(samples, bits_, count, bytes_.data() + held);
    }
    frames_ += frames;
    // Both sides count samples held, e.g. with 2 channels a flush comes once 16,384 samples are
    // held in either encoding, and it writes all of them.
    if ((bits_ == 0 ? floats_.size() : bytes_.size() / (bits_ / 8)) >= kWriteFrames * channels_) {
        Flush();
    }
    return !failed_;
}

void KzWavWriter::Flush() {
    if (bits_ == 0) {
        // The float buffer always holds whole frames, because Write appends frames x channels
        // samples at a time.
        const std::size_t held = floats_.size() / channels_;
        if (held != 0 && sf_writef_float(file_, floats_.data(), static_cast<sf_count_t>(held)) !=
                             static_cast<sf_count_t>(held)) {
            failed_ = true;
        }
        floats_.clear();
        return;
    }
    // The encoded bytes go to the file unchanged. A short write sets failed_, and the buffer is
    // emptied either way.
    if (!bytes_.empty() &&
        sf_write_raw(file_, bytes_.data(), static_cast<sf_count_t>(bytes_.size())) !=
            static_cast<sf_count_t>(bytes_.size())) {
        failed_ = true;
    }
    bytes_.clear();
}

bool KzWavWriter::Close(std::string* error) {
    if (file_ == nullptr) {
        return true;
    }
    Flush();
    // file_ is cleared even when sf_close fails, so a second Close returns true.
    const bool closed = sf_close(file_) == 0;
    file_ = nullptr;
    if (failed_ || !closed) {
        *error = "cannot write the samples of " + path_;
        return false;
    }
    return true;
}

const char* KzWavEncodingName(KzWavEncoding encoding) {
    switch (encoding) {
        case KzWavEncoding::Pcm16:
            return "16-bit PCM";
        case KzWavEncoding::Pcm24:
            return "24-bit PCM";
        case KzWavEncoding::Float32:
            return "32-bit float";
    }
    return "?";
}

// Any width other than 32 or 24, such as 8 or 0, gives 16-bit PCM.
KzWavEncoding KzWavEncodingForBits(std::uint32_t bits) {
    return bits == 32   ? KzWavEncoding::Float32
           : bits == 24 ? KzWavEncoding::Pcm24
                        : KzWavEncoding::Pcm16;
}

bool KzReadWav(const std::string& path, KzWavAudio* audio, KzWavInfo* info, std::string* error) {
    KzWavReader reader;
    if (!reader.Open(path, error)) {
        return false;
    }
    if (info != nullptr) {
        *info = reader.Info();
    }
    audio->rate = reader.Info().rate;
    audio->channels = reader.Info().channels;
    // Float sources map to Float32; integer sources take the encoding for Info's DefaultPinBits.
    audio->encoding =
        KzWavEncodingForBits(reader.Info().isFloat ? 32 : reader.Info().DefaultPinBits());
    audio->samples.clear();
    std::vector<float> chunk(kChunkFrames * audio->channels);
    // Reading stops when Read returns 0. A read error ends the loop just as the end of the file
    // does, and still returns true.
    while (const std::size_t got = reader.Read(chunk.data(), kChunkFrames)) {
        audio->samples.insert(audio->samples.end(), chunk.begin(),
                              chunk.begin() + static_cast<std::ptrdiff_t>(got * audio->channels));
    }
    return true;
}

bool KzWriteWav(const std::string& path, const KzWavAudio& audio, std::string* error) {
    KzWavWriter writer;
    if (!writer.Open(path, audio.rate, audio.channels, audio.encoding, error)) {
        return false;
    }
    // Write's result is not checked here, because a failed flush stays recorded in the writer and
    // Close reports it.
    writer.Write(audio.samples.data(), audio.Frames());
    return writer.Close(error);
}

/*
 * Implements KzStringEx, a UTF-8 text in a zeroed heap block that keeps three counts: its byte
 * length, its count of whole characters, and countedBytes_, how far that count has reached.
 * Replace and AppendBytes size the block through Allocate or Reserve, copy, write the ending zero
 * and call CountFrom so the character count follows the bytes. Fill, Format and SetCharAt build a
 * separate string and move it in, so a throw leaves this one unchanged. Failed allocations and
 * lengths that would reach 0xFFFFFFFF throw through KzThrowAllocFailure. Offset turns character
 * positions into byte offsets for comparing, searching and slicing.
 */
#include "applib/support/kz_string_ex.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "applib/support/kz_alloc_failure.h"
#include "applib/support/kz_fold_case.h"
#include "applib/support/kz_heap.h"
#include "applib/support/kz_utf.h"

namespace {

constexpr std::uint64_t kMaxCapacity = 0xFFFFFFFFu;

// A zero size or one past 32 bits throws instead of reaching the heap. The block is zeroed, so
// bytes after the text already end it.
char* AllocateZeroed(std::uint64_t bytes) {
    if (bytes == 0 || bytes > kMaxCapacity) {
        KzThrowAllocFailure();
    }
    auto* block = static_cast<char*>(KzHeapAllocZeroed(static_cast<std::size_t>(bytes)));
    if (block == nullptr) {
        KzThrowAllocFailure();
    }
    return block;
}

// The capacity that Reserve grows a string to for `need` bytes.
std::uint64_t GrownCapacity(std::uint64_t need) {
    // For example, need 100 gives 128, need 500 gives 1024, need 5000 gives 6024, and need 20000
    // gives 30240.
    static constexpr std::uint64_t kSteps[] = {16, 32, 64, 128, 256};
    for (std::uint64_t step : kSteps) {
        if (need <= step) {
            return step;
        }
    }
    if (need <= 1023) {
        return 1024;
    }
    return need > 10239 ? need + 10240 : need + 1024;
}

// Compares two texts character by character (folded when asked), at most n
// characters (0: all).
int CompareTexts(const char* a, const char* b, std::uint32_t n, bool fold) {
    // With n 0 the loop runs until one text ends. A decode length of 0 (malformed sequence) counts
    // as an end, just like a zero character.
    for (std::uint32_t i = 0; n == 0 || i < n; ++i) {
        std::uint32_t la = 0;
        std::uint32_t lb = 0;
        const std::uint32_t ca = fold ? KzFoldCase(&la, a) : KzUtf8Decode(a, &la);
        const std::uint32_t cb = fold ? KzFoldCase(&lb, b) : KzUtf8Decode(b, &lb);
        const bool endA = la == 0 || ca == 0;
        const bool endB = lb == 0 || cb == 0;
        if (endA || endB) {
            // The shorter text is less: "ab" against "abc" answers -1.
            return endA && endB ? 0 : endA ? -1 : 1;
        }
        if (ca != cb) {
            // Compares code points, folded ones when asked, not raw bytes.
            return ca < cb ? -1 : 1;
        }
        a += la;
        b += lb;
    }
    return 0;
}

bool IsSpace(char c) {
    // Space plus tab, newline, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value of a digit in base 16 (10 to 15 for letters), or 16.
unsigned DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    // 16 is at least any base used here, so the digit loop in StrToUl32 stops at such a character.
    return 16;
}

bool IsHexLetter(char c) {
    const unsigned v = DigitValue(c);
    return v >= 10 && v < 16;
}

// strtoul as the Windows C run-time has it, whose unsigned long has 32 bits:
// leading blanks, a sign, an optional "0x" in base 16, then digits; a
// magnitude past 32 bits saturates to 0xFFFFFFFF, a minus negates.
std::uint32_t StrToUl32(const char* p, unsigned base) {
    while (IsSpace(*p)) {
        ++p;
    }
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    // The "0x" prefix is skipped only in base 16.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    // Stops at the first character whose value is not below the base: "12z" in base 10 gives 12.
    for (unsigned digit = DigitValue(*p); digit < base; digit = DigitValue(*++p)) {
        value = value * base + digit;
        // Clamped at once so the 64-bit product cannot wrap on later digits: "4294967296" ends as
        // 0xFFFFFFFF.
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    // Saturation wins over the sign: "-4294967296" also answers 0xFFFFFFFF.
    if (overflow) {
        return 0xFFFFFFFFu;
    }
    const auto magnitude = static_cast<std::uint32_t>(value);
    // A minus wraps in 32 bits: "-1" gives 0xFFFFFFFF and "-5" gives 0xFFFFFFFB.
    return negative ? 0u - magnitude : magnitude;
}

}  // namespace

KzStringEx::KzStringEx(const char* text) {
    Assign(text);
}

KzStringEx::KzStringEx(const KzStringEx& other) {
    Assign(other);
}

// Takes the block and leaves the source with null data, which its destructor passes to free, where
// null does nothing.
KzStringEx::KzStringEx(KzStringEx&& other) noexcept
    : byteLength_(other.byteLength_),
      charCount_(other.charCount_),
      countedBytes_(other.countedBytes_),
      capacity_(other.capacity_),
      data_(other.data_) {
    other.byteLength_ = other.charCount_ = other.countedBytes_ = other.capacity_ = 0;
    other.data_ = nullptr;
}

KzStringEx::KzStringEx(const WCHAR* text) {
    AssignUtf16(text);
}

KzStringEx::KzStringEx(WCHAR unit, std::uint32_t count) {
    Fill(unit, count);
}

KzStringEx::~KzStringEx() {
    KzHeapFree(data_);
}

// The self check keeps the block from being freed before it would be taken over.
KzStringEx& KzStringEx::operator=(KzStringEx&& other) noexcept {
    if (this != &other) {
        KzHeapFree(data_);
        byteLength_ = other.byteLength_;
        charCount_ = other.charCount_;
        countedBytes_ = other.countedBytes_;
        capacity_ = other.capacity_;
        data_ = other.data_;
        other.byteLength_ = other.charCount_ = other.countedBytes_ = other.capacity_ = 0;
        other.data_ = nullptr;
    }
    return *this;
}

// Frees the block entirely, so the next Replace allocates again through Allocate.
void KzStringEx::Clear() {
    KzHeapFree(data_);
    data_ = nullptr;
    byteLength_ = charCount_ = countedBytes_ = capacity_ = 0;
}

// Does nothing when a block exists. Otherwise the capacity is the first step above n, or n + 1
// past 1024: n 10 gives 32, n 32 gives 64, n 2000 gives 2001.
void KzStringEx::Allocate(std::uint32_t n) {
    if (data_ != nullptr) {
        return;
    }
    static constexpr std::uint32_t kSteps[] = {32, 64, 128, 256, 1024};
    std::uint64_t capacity = static_cast<std::uint64_t>(n) + 1;
    for (std::uint32_t step : kSteps) {
        if (n < step) {
            capacity = step;
            break;
        }
    }
    data_ = AllocateZeroed(capacity);
    capacity_ = static_cast<std::uint32_t>(capacity);
    byteLength_ = charCount_ = countedBytes_ = 0;
}

void KzStringEx::Reserve(std::uint32_t n) {
    if (data_ == nullptr) {
        Allocate(n);
        return;
    }
    // Never less than the current text plus its zero: length 20, capacity 32, n 40 needs 41 and
    // grows through GrownCapacity to 64.
    const std::uint64_t need =
        std::max<std::uint64_t>(std::uint64_t{byteLength_} + 1, std::uint64_t{n} + 1);
    if (capacity_ < need) {
        Reallocate(static_cast<std::uint32_t>(std::min(GrownCapacity(need), kMaxCapacity)));
    }
}

void KzStringEx::Reallocate(std::uint32_t capacity) {
    char* block = AllocateZeroed(capacity);
    // Copies the text with its ending zero. Reserve calls this only with a capacity above
    // byteLength_, so the copy fits.
    std::memcpy(block, data_, byteLength_ + 1);
    KzHeapFree(data_);
    data_ = block;
    capacity_ = capacity;
}

void KzStringEx::Recount() {
    // Measured with strlen, so the text ends at its first zero byte.
    byteLength_ = data_ != nullptr ? static_cast<std::uint32_t>(std::strlen(data_)) : 0;
    charCount_ = countedBytes_ = 0;
    CountFrom(0);
}

// Counting continues only when the counted prefix reached exactly `from`. For "ab\xFF" the count
// stops at 2 with countedBytes_ 2; a later append from byte 3 returns at once, and the count stays
// 2.
void KzStringEx::CountFrom(std::uint32_t from) {
    if (countedBytes_ != from) {
        return;  // the count already stopped before `from`
    }
    while (countedBytes_ < byteLength_) {
        const std::uint32_t length = KzUtf8WholeLength(data_ + countedBytes_);
        if (length == 0) {
            break;
        }
        countedBytes_ += length;
        ++charCount_;
    }
}

void KzStringEx::Replace(const char* bytes, std::uint32_t count) {
    // Bytes from this string's own block are moved down in place. Reserving first could move the
    // block and free the source.
    if (data_ != nullptr && bytes >= data_ && bytes < data_ + capacity_) {
        std::memmove(data_, bytes, count);  // a part of this text: it fits
    } else {
        if (data_ == nullptr) {
            // Allocate(count + 1) always gives more than count bytes, so the ending zero has room.
            Allocate(count + 1);
        } else {
            Reserve(count);
        }
        std::memcpy(data_, bytes, count);
    }
    data_[count] = 0;
    byteLength_ = count;
    charCount_ = countedBytes_ = 0;
    // The whole text is recounted, since all its bytes are new.
    CountFrom(0);
}

void KzStringEx::AppendBytes(const char* bytes, std::uint32_t count) {
    if (count == 0) {
        return;
    }
    // The source's offset inside this block is kept before Reserve, which may move the block and
    // free the old one. The copy then reads the same offset in the new block.
    const bool inside = data_ != nullptr && bytes >= data_ && bytes < data_ + capacity_;
    const std::ptrdiff_t offset = inside ? bytes - data_ : 0;
    const std::uint64_t length = std::uint64_t{byteLength_} + count;
    // A length reaching 0xFFFFFFFF throws, so length + 1 for the ending zero still fits 32 bits.
    if (length >= kMaxCapacity) {
        KzThrowAllocFailure();
    }
    Reserve(static_cast<std::uint32_t>(length));
    std::memcpy(data_ + byteLength_, inside ? data_ + offset : bytes, count);
    const std::uint32_t from = byteLength_;
    byteLength_ = static_cast<std::uint32_t>(length);
    data_[byteLength_] = 0;
    // Resumes counting at the old end, so only the appended bytes are decoded.
    CountFrom(from);
}

KzStringEx& KzStringEx::Assign(const char* text) {
    // Null becomes the empty text, which still gets a 32-byte block through Replace.
    if (text == nullptr) {
        text = "";
    }
    // Assigning a string its own text changes nothing.
    if (text != data_) {
        Replace(text, static_cast<std::uint32_t>(std::strlen(text)));
    }
    return *this;
}

KzStringEx& KzStringEx::Assign(const KzStringEx& other) {
    if (&other != this) {
        Replace(other.CStr(), other.byteLength_);
    }
    return *this;
}

KzStringEx& KzStringEx::AssignUtf16(const WCHAR* text) {
    // Converts into a temporary block sized by the UTF-8 size plus one. The block is freed on both
    // paths, including when Replace throws.
    const std::uint64_t size = std::uint64_t{KzUtf16Utf8Size(text)} + 1;
    char* bytes = AllocateZeroed(size);
    const std::uint32_t count = KzUtf16ToUtf8(static_cast<std::uint32_t>(size), text, bytes);
    try {
        Replace(bytes, count);
    } catch (...) {
        KzHeapFree(bytes);
        throw;
    }
    KzHeapFree(bytes);
    return *this;
}

KzStringEx& KzStringEx::AssignN(const char* text, std::uint32_t n) {
    const char* end = text;
    // n counts characters, not bytes, and the walk stops at a zero byte or a malformed sequence.
    // "héllo" with n 2 keeps the three bytes of "hé". A null text leaves end equal to text, giving
    // the empty text.
    for (; end != nullptr && n > 0; --n) {
        const std::uint32_t length = *end == 0 ? 0 : KzUtf8WholeLength(end);
        if (length == 0) {
            break;
        }
        end += length;
    }
    Replace(text != nullptr ? text : "", static_cast<std::uint32_t>(end - text));
    return *this;
}

KzStringEx& KzStringEx::Fill(WCHAR unit, std::uint32_t count) {
    // A zero unit would end the text at once, so it gives an empty string.
    if (unit == 0) {
        count = 0;
    }
    char sequence[3];
    const auto width = static_cast<std::uint32_t>(KzUtf8Encode(unit, sequence) - sequence);
    // Example: U+00E9 encodes in 2 bytes, so a count of 3 makes 6 bytes and 3 characters.
    const std::uint64_t total = std::uint64_t{width} * count;
    if (total >= kMaxCapacity) {
        KzThrowAllocFailure();
    }
    KzStringEx filled;
    filled.Allocate(static_cast<std::uint32_t>(total) + 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::memcpy(filled.data_ + std::uint64_t{i} * width, sequence, width);
    }
    filled.byteLength_ = static_cast<std::uint32_t>(total);
    filled.CountFrom(0);
    *this = std::move(filled);
    return *this;
}

KzUtf16Text KzStringEx::ToUtf16() const {
    // One unit per counted character plus the terminator. The units argument bounds the
    // conversion.
    const std::uint32_t units = charCount_ + 1;
    KzUtf16Text copy(static_cast<WCHAR*>(KzHeapAlloc(sizeof(WCHAR) * units)));
    if (copy == nullptr) {
        KzThrowAllocFailure();
    }
    KzUtf8ToUtf16(copy.get(), CStr(), units);
    return copy;
}

std::int64_t KzStringEx::Offset(std::uint32_t i) const {
    // i equal to charCount_ is allowed and gives the end of the counted text. Past that, or when
    // advancing fails, the answer is -1.
    if (i > charCount_) {
        return -1;
    }
    const char* p = KzUtf8Advance(CStr(), i);
    return p == nullptr ? -1 : p - CStr();
}

std::uint32_t KzStringEx::CharAt(std::uint32_t i) const {
    const std::int64_t offset = i < charCount_ ? Offset(i) : -1;
    return offset < 0 ? 0 : KzUtf8Decode(CStr() + offset, nullptr);
}

KzStringEx& KzStringEx::Append(const KzStringEx& other) {
    AppendBytes(other.CStr(), other.byteLength_);
    return *this;
}

KzStringEx& KzStringEx::Append(const char* text) {
    if (text != nullptr) {
        AppendBytes(text, static_cast<std::uint32_t>(std::strlen(text)));
    }
    return *this;
}

KzStringEx& KzStringEx::AppendChar(char c) {
    // A zero byte would end the text early, so it is skipped. AppendChar16 does the same for a
    // zero unit.
    if (c != 0) {
        AppendBytes(&c, 1);
    }
    return *this;
}

KzStringEx& KzStringEx::AppendChar16(WCHAR unit) {
    if (unit != 0) {
        char sequence[3];
        AppendBytes(sequence, static_cast<std::uint32_t>(KzUtf8Encode(unit, sequence) - sequence));
    }
    return *this;
}

KzStringEx& KzStringEx::AppendUtf16(const WCHAR* text) {
    KzStringEx converted(text);
    return Append(converted);
}

KzStringEx& KzStringEx::AppendUnsigned(std::uint32_t value) {
    // Sixteen bytes hold any 32-bit value, the longest being "-2147483648" with 11 characters.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value));
    return Append(digits);
}

KzStringEx& KzStringEx::AppendInt(std::int32_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
    return Append(digits);
}

KzStringEx& KzStringEx::AppendHexByte(std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // High digit first, in capitals: 0x3C appends "3C".
    const char pair[2] = {kDigits[value >> 4], kDigits[value & 0x0F]};
    AppendBytes(pair, 2);
    return *this;
}

KzStringEx& KzStringEx::AppendHex32(std::uint32_t value) {
    // Most significant byte first, always 8 digits: 0x1A2 appends "000001A2".
    for (int shift = 24; shift >= 0; shift -= 8) {
        AppendHexByte(static_cast<std::uint8_t>(value >> shift));
    }
    return *this;
}

KzStringEx& KzStringEx::Format(const char* format, ...) {
    if (format == nullptr) {
        format = "";
    }
    // A new block, so that an argument may be this string's own text.
    const std::uint64_t room = std::uint64_t{std::strlen(format)} + 1024;
    KzStringEx result;
    result.data_ = AllocateZeroed(room + 1);
    result.capacity_ = static_cast<std::uint32_t>(room + 1);
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(result.data_, room, format, arguments);
    va_end(arguments);
    // A negative result, an output error, leaves the empty text.
    std::uint32_t length = written < 0 ? 0 : static_cast<std::uint32_t>(std::strlen(result.data_));
    // written counts the full output, so a value of at least room means it was cut.
    if (written >= 0 && static_cast<std::uint64_t>(written) >= room) {
        // Cut short: drop a sequence whose last bytes fell off the end.
        const char* last = result.data_ + length;
        const char* lead = last;
        // Walks back over at most six continuation bytes to the last lead byte.
        while (lead > result.data_ && last - lead < 6 &&
               (static_cast<unsigned char>(lead[-1]) & 0xC0u) == 0x80u) {
            --lead;
        }
        if (lead > result.data_) {
            --lead;
            const std::uint32_t need = KzUtf8SequenceLength(lead);
            // A lead whose sequence runs past the end is dropped with its tail. A cut leaving
            // "ab\xC3" finds the lead \xC3, needs 2 bytes, and keeps "ab"; a whole "ab\xC3\xA9" is
            // kept.
            if (need > 1 && lead + need > last) {
                length = static_cast<std::uint32_t>(lead - result.data_);
            }
        }
    }
    result.data_[length] = 0;
    result.byteLength_ = length;
    result.CountFrom(0);
    *this = std::move(result);
    return *this;
}

int KzStringEx::Compare(const KzStringEx& other, std::uint32_t n, std::uint32_t start) const {
    return Compare(other.CStr(), n, start);
}

int KzStringEx::Compare(const char* other, std::uint32_t n, std::uint32_t start) const {
    // start is a character position. Past the end, this text compares as empty, and a null other
    // also compares as empty.
    const std::int64_t offset = Offset(start);
    const char* self = offset < 0 ? "" : CStr() + offset;
    return CompareTexts(self, other != nullptr ? other : "", n, false);
}

int KzStringEx::CompareNoCase(const char* other, std::uint32_t n, std::uint32_t start) const {
    // Unlike Compare, a null other always ranks below this text.
    if (other == nullptr) {
        return 1;
    }
    const std::int64_t offset = Offset(start);
    const char* self = offset < 0 ? "" : CStr() + offset;
    return CompareTexts(self, other, n, true);
}

int KzStringEx::CompareNoCase(const KzStringEx& other, std::uint32_t n, std::uint32_t start) const {
    return CompareNoCase(other.CStr(), n, start);
}

std::int32_t KzStringEx::FindLast(WCHAR unit, std::int32_t from) const {
    if (charCount_ == 0) {
        return -1;
    }
    const std::int64_t last = charCount_ - 1;
    // A negative from, or one past the last character, means the whole text.
    const std::int64_t end = from < 0 || from > last ? last : from;
    std::int32_t found = -1;
    const char* p = CStr();
    // Scans from the start and keeps the last match up to end. "abcabc" with 'b' and from 3
    // answers 1.
    for (std::int64_t i = 0; i <= end; ++i) {
        std::uint32_t length = 0;
        if (KzUtf8Decode(p, &length) == unit) {
            found = static_cast<std::int32_t>(i);
        }
        p += length;
    }
    return found;
}

std::int32_t KzStringEx::FindFirstOf(const char* set, std::uint32_t start) const {
    if (set == nullptr || *set == 0 || start >= charCount_) {
        return -1;
    }
    const char* p = CStr() + Offset(start);
    for (std::uint32_t i = start; i < charCount_; ++i) {
        std::uint32_t length = 0;
        const std::uint32_t code = KzUtf8Decode(p, &length);
        std::uint32_t setLength = 0;
        // Each character of the set, a UTF-8 text, is tried in turn. "a=b;c" with set ";=" answers
        // 1.
        for (const char* s = set; KzUtf8Decode(s, &setLength) != 0; s += setLength) {
            if (KzUtf8Decode(s, nullptr) == code) {
                return static_cast<std::int32_t>(i);
            }
        }
        p += length;
    }
    return -1;
}

KzStringEx KzStringEx::Mid(std::uint32_t start, std::uint32_t n) const {
    KzStringEx part;
    if (start >= charCount_) {
        return part;
    }
    const char* from = CStr() + Offset(start);
    // n is clipped to the characters left, so Mid(1, 100) of "abc" gives "bc".
    const char* to = KzUtf8Advance(from, std::min(n, charCount_ - start));
    part.Replace(from, static_cast<std::uint32_t>(to - from));
    return part;
}

KzStringEx KzStringEx::Tail(std::uint32_t start) const {
    return start >= charCount_ ? KzStringEx() : Mid(start, charCount_ - start);
}

std::uint32_t KzStringEx::TrimRight(const char* set) {
    if (set == nullptr || *set == 0 || data_ == nullptr) {
        return charCount_;
    }
    for (;;) {
        // Steps back one whole character at a time and stops at the start of the text or at the
        // first character outside the set.
        const char* last = KzUtf8Previous(data_ + byteLength_, data_);
        if (last == nullptr) {
            break;
        }
        const std::uint32_t code = KzUtf8Decode(last, nullptr);
        bool inSet = false;
        std::uint32_t setLength = 0;
        for (const char* s = set; KzUtf8Decode(s, &setLength) != 0 && !inSet; s += setLength) {
            inSet = KzUtf8Decode(s, nullptr) == code;
        }
        if (!inSet) {
            break;
        }
        byteLength_ = static_cast<std::uint32_t>(last - data_);
        data_[byteLength_] = 0;
    }
    // Recounted in full, since bytes were taken from the end. "ab \n" with set " \n" becomes "ab"
    // and answers 2.
    charCount_ = countedBytes_ = 0;
    CountFrom(0);
    return charCount_;
}

void KzStringEx::SetCharAt(std::uint32_t i, WCHAR unit) {
    if (i >= charCount_) {
        return;
    }
    const auto offset = static_cast<std::uint32_t>(Offset(i));
    // A zero unit cuts the text at i. The source lies inside this block, so Replace moves it in
    // place.
    if (unit == 0) {
        Replace(data_, offset);
        return;
    }
    char sequence[3];
    const auto width = static_cast<std::uint32_t>(KzUtf8Encode(unit, sequence) - sequence);
    const std::uint32_t oldWidth = KzUtf8WholeLength(data_ + offset);
    // With equal widths the bytes are overwritten in place.
    if (width == oldWidth) {
        std::memcpy(data_ + offset, sequence, width);
        return;  // same width: the counts stay
    }
    // With different widths the text is rebuilt in a separate string, so this one's bytes stay
    // readable while they are copied. Replacing a one-byte 'a' with U+00E9 goes this way.
    KzStringEx rebuilt;
    rebuilt.Replace(data_, offset);
    rebuilt.AppendBytes(sequence, width);
    rebuilt.AppendBytes(data_ + offset + oldWidth, byteLength_ - offset - oldWidth);
    *this = std::move(rebuilt);
}

std::uint32_t KzStringEx::ParseNumber() const {
    const char* text = CStr();
    // Base 16 only when "0x" opens the text itself. "0x1F" gives 31, but "  0x1F" parses in base
    // 10 and gives 0.
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    return StrToUl32(text, hex ? 16 : 10);
}

std::uint32_t KzStringEx::ParseHex() const {
    const char* text = CStr();
    if (*text == 0) {
        return 0;
    }
    std::uint32_t at = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        at = 2;
    } else if (DigitValue(text[0]) < 16) {
        at = 0;
    } else if ((text[0] == '#' && DigitValue(text[1]) < 10) || IsHexLetter(text[1])) {
        at = 1;
    } else {
        return 0;
    }
    std::uint32_t value = 0;
    std::uint32_t digits = 0;
    for (const char* p = text + at; *p != 0; ++p) {
        const unsigned digit = DigitValue(*p);
        if (digit >= 16) {
            // Only an 'h' or 'H' as the last character may end the digits: "1Fh" gives 31, "1G"
            // gives 0.
            return (*p == 'h' || *p == 'H') && p[1] == 0 ? value : 0;
        }
        value = value << 4 | digit;
        // More than eight digits always end as 0, since every later digit sets it back to 0.
        if (++digits > 8) {
            value = 0;
        }
    }
    return value;
}

bool KzStringEx::ToBool() const {
    // The match is exact and case-sensitive, so "true" and "yes" answer false.
    static constexpr const char* kTrue[] = {"True", "Yes", "Y", "T", "1"};
    for (const char* word : kTrue) {
        if (std::strcmp(CStr(), word) == 0) {
            return true;
        }
    }
    return false;
}

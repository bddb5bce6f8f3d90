// The text forms of KzVersion: printing in the library's forms and reading
// version texts by the patterns they come in, tried in a fixed order.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "devmgr/device/kz_version.h"

namespace {

// Each minor digit is read from its own four bits.
constexpr std::uint32_t kDigitMask = 0x0Fu;

struct VersionFields {
    int major;
    int tens;
    int units;
    int build;
    int letter;
};

VersionFields Split(std::uint32_t value) {
    return {static_cast<int>(value >> KZ_VERSION_MAJOR_SHIFT & KZ_VERSION_BYTE_MASK),
            static_cast<int>(value >> KZ_VERSION_MINOR_SHIFT & kDigitMask),
            static_cast<int>(value >> KZ_VERSION_SUB_SHIFT & kDigitMask),
            static_cast<int>(value >> KZ_VERSION_BUILD_SHIFT & KZ_VERSION_BYTE_MASK),
            static_cast<int>(value & KZ_VERSION_BYTE_MASK)};
}

// Whether a form drops the build part.
bool Shortened(int form, const VersionFields& f) {
    switch (form) {
        case 0:
            return f.build == 0;
        case 1:
            return true;
        case 3:
            return f.letter == 0;
        case 4:
            return f.build == 0 && f.letter == 0;
        default:
            return false;
    }
}

// The scanf conversions the version patterns use, read as the C run-time
// reads them: each answers false at a mismatch or the end of the text.
class Scanner {
  public:
    explicit Scanner(const char* text) : p_(text) {}

    bool Literal(char c) {
        if (*p_ != c) {
            return false;
        }
        ++p_;
        return true;
    }
    // %d: blanks, a sign, digits; the value saturates at the int range (a
    // 32-bit int, as the Windows library has it).
    bool Number(int* out) {
        SkipBlanks();
        const char* p = p_;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+') {
            ++p;
        }
        if (!IsDigit(*p)) {
            return false;
        }
        long long value = 0;
        for (; IsDigit(*p); ++p) {
            value = value * 10 + (*p - '0');
            if (value > static_cast<long long>(INT_MAX) + 1) {
                value = static_cast<long long>(INT_MAX) + 1;
            }
        }
        value = negative ? -value : value;
        *out = static_cast<int>(value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : value);
        p_ = p;
        return true;
    }
    // %1d: blanks, then one character that must be a digit.
    bool Digit(int* out) {
        SkipBlanks();
        if (!IsDigit(*p_)) {
            return false;
        }
        *out = *p_++ - '0';
        return true;
    }
    // %c: any one character.
    bool Char(int* out) {
        if (*p_ == 0) {
            return false;
        }
        *out = static_cast<unsigned char>(*p_++);
        return true;
    }

  private:
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    void SkipBlanks() {
        while (*p_ == ' ' || (*p_ >= '\t' && *p_ <= '\r')) {
            ++p_;
        }
    }
    const char* p_;
};

bool IsAlpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads "%d." and then the steps of a pattern ('d' %1d, 'n' %d, 'c' %c, '.'
// a dot) into v, as sscanf would: answers the fields read before the first
// mismatch. "%d.%d.%d.%d" is "n.n.n", "%d.%1d%1d.%d%c" is "dd.nc".
int ScanPattern(const char* text, const char* steps, int* v) {
    Scanner s(text);
    if (!s.Number(&v[0])) {
        return 0;
    }
    int n = 1;
    if (!s.Literal('.')) {
        return n;
    }
    for (const char* step = steps; *step != 0; ++step) {
        bool ok = false;
        switch (*step) {
            case '.':
                ok = s.Literal('.');
                break;
            case 'd':
                ok = s.Digit(&v[n]);
                break;
            case 'n':
                ok = s.Number(&v[n]);
                break;
            default:
                ok = s.Char(&v[n]);
                break;
        }
        if (!ok) {
            break;
        }
        if (*step != '.') {
            ++n;
        }
    }
    return n;
}

}  // namespace

std::uint32_t KzVersion::Format(std::uint32_t value, char* text, int form) {
    if (text == nullptr) {
        return value;
    }
    const VersionFields f = Split(value);
    // Printed in full first (every field is at most three digits), then
    // copied with the terminator into the caller's 16 bytes.
    char full[64];
    if (form == 5) {
        std::snprintf(full, sizeof full, "%d.%d.%d", f.major, f.tens, f.units);
    } else if (form == 6) {
        std::snprintf(full, sizeof full, "%d.%d.%d.%d", f.major, f.tens * 10 + f.units, f.build,
                      f.letter != 0 ? f.letter - 96 : 0);
    } else if (Shortened(form, f)) {
        // The build part goes whatever the width of the numbers.
        if (f.letter != 0) {
            std::snprintf(full, sizeof full, "%d.%d%d%c", f.major, f.tens, f.units, f.letter);
        } else {
            std::snprintf(full, sizeof full, "%d.%d%d", f.major, f.tens, f.units);
        }
    } else if (f.letter != 0) {
        std::snprintf(full, sizeof full, "%d.%d%d.%d%c", f.major, f.tens, f.units, f.build,
                      f.letter);
    } else {
        std::snprintf(full, sizeof full, "%d.%d%d.%d", f.major, f.tens, f.units, f.build);
    }
    const std::size_t length = std::min<std::size_t>(std::strlen(full), KZ_VERSION_TEXT_SIZE - 1);
    std::memcpy(text, full, length);
    text[length] = 0;
    return value;
}

std::uint32_t KzVersion::Parse(const char* text) {
    value_ = 0;
    if (text == nullptr) {
        return value_;
    }
    auto pack = [this](int major, int tens, int units, int build, int letter) {
        return SetFromParts(static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(tens),
                            static_cast<std::uint8_t>(units), static_cast<std::uint8_t>(build),
                            static_cast<char>(letter));
    };
    int v[5] = {};
    if (ScanPattern(text, "n.n.n", v) == 4) {
        const int minor = v[1] & 0xFF;
        // The letter's number in the alphabet ('a' is 1), in 8 bits.
        const int letter =
            v[3] != 0 ? static_cast<int>((static_cast<unsigned>(v[3]) + 96u) & 0xFFu) : 0;
        return pack(v[0], minor / 10, minor % 10, v[2], letter);
    }
    int w[5] = {};
    if (ScanPattern(text, "d.dc", w) >= 3) {
        return pack(w[0], w[1], w[2], 0, w[3]);
    }
    int x[5] = {};
    if (ScanPattern(text, "dc", x) == 3 && IsAlpha(x[2])) {
        return pack(x[0], x[1], 0, 0, x[2]);
    }
    int y[5] = {};
    if (ScanPattern(text, "ddc", y) == 4 && IsAlpha(y[3])) {
        return pack(y[0], y[1], y[2], 0, y[3]);
    }
    int z[5] = {};
    ScanPattern(text, "dd.nc", z);
    return pack(z[0], z[1], z[2], z[3], z[4]);
}

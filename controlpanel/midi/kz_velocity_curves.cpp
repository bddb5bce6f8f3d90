// Reading velocity-curve text files.
#include "controlpanel/midi/kz_velocity_curves.h"

#include <cstring>

namespace {

bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// A cursor over the file's bytes. ReadNumber and ReadFollower advance the same position, so each
// number is read and then exactly the one character after it.
class CurveText {
  public:
    CurveText(const std::uint8_t* text, std::size_t size) : text_(text), size_(size) {}

    enum class Next { Number, End, Bad };

    // Skips white space, then reads a number in range into *value.
    Next ReadNumber(int* value) {
        while (at_ < size_ && IsSpace(text_[at_])) {
            ++at_;
        }
        if (at_ == size_) {
            return Next::End;
        }
        bool negative = false;
        if (text_[at_] == '+' || text_[at_] == '-') {
            negative = text_[at_] == '-';
            ++at_;
        }
        if (at_ == size_ || !IsDigit(text_[at_])) {
            return Next::Bad;
        }
        long n = 0;
        while (at_ < size_ && IsDigit(text_[at_])) {
            n = n * 10 + (text_[at_++] - '0');
            // The range is checked after each digit, so a long run of digits stops early instead
            // of overflowing. "128" fails at its third digit, while "0127" is taken as 127.
            if (n > KZ_VELOCITY_MAX) {
                return Next::Bad;
            }
        }
        // "-0" reads as 0; any other negative number is refused.
        if (negative && n != 0) {
            return Next::Bad;
        }
        *value = static_cast<int>(n);
        return Next::Number;
    }

    // The character after a number; false at the end of the text.
    bool ReadFollower(std::uint8_t* c) {
        if (at_ == size_) {
            return false;
        }
        *c = text_[at_++];
        return true;
    }

  private:
    const std::uint8_t* text_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

bool ParseVelocityCurves(const std::uint8_t* text, std::size_t size, KzVelocityCurves& curves) {
    // The curves are cleared first, so every position that no number reaches stays 0.
    std::memset(curves, 0, sizeof(curves));
    if (text == nullptr && size != 0) {
        return false;
    }
    CurveText reader(text, size);
    // A line of 256 numbers ends the inner loop without a CR or LF, so the next number goes into
    // position 0 of the next curve. A CR or LF moves to the next curve early. Example "1,2\r\n3":
    // 1 goes to [0][0], 2 to [0][1] with follower CR, and the loop breaks. The next ReadNumber
    // skips the LF and reads 3, which has no follower, so it is dropped and the call returns true.
    for (std::size_t curve = 0; curve < KZ_VELOCITY_CURVES; ++curve) {
        for (std::size_t position = 0; position < KZ_VELOCITY_CURVE_BYTES; ++position) {
            int value = 0;
            const CurveText::Next next = reader.ReadNumber(&value);
            if (next == CurveText::Next::Bad) {
                return false;
            }
            std::uint8_t follower = 0;
            if (next == CurveText::Next::End || !reader.ReadFollower(&follower)) {
                return true;  // the end of the file: a last number without a follower is dropped
            }
            curves[curve][position] = static_cast<std::uint8_t>(value);
            if (follower == '\r' || follower == '\n') {
                break;
            }
        }
    }
    return true;
}

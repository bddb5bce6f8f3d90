/*
 * Decodes a patch stream into KzPatchCommand records and drives a KzPatchSink with them.
 * KzApplyPatchStream walks the bytes with a UnitReader, which hides the one- or two-byte unit
 * encoding and bounds every read. At each frame start it checks the command's minimum frame size
 * against the bytes left, then ReadFields fills the command and adds the current base slot.
 * Section commands are handled in the loop and may move that base for later frames; every other
 * command goes to the sink. Each frame's outcome overwrites the running answer.
 */
#include "kernel/engine/variant/patch_stream.h"

namespace {

// Reads units from the stream; every read checks the bytes that remain.
class UnitReader {
  public:
    // width is the bytes per unit, 1 or 2; UnitsLeft divides by it, so an odd trailing byte in the
    // two-byte encoding never counts as a unit.
    UnitReader(const std::uint8_t* data, std::uint32_t length, std::uint32_t width)
        : data_(data), length_(length), width_(width) {}

    std::uint32_t Position() const { return pos_; }
    // Clamping keeps pos_ at or below length_, so the unsigned subtractions in UnitsLeft and
    // BytesLeft cannot wrap.
    void Seek(std::uint32_t pos) { pos_ = pos < length_ ? pos : length_; }
    std::uint32_t UnitsLeft() const { return (length_ - pos_) / width_; }
    std::uint32_t BytesLeft() const { return length_ - pos_; }
    std::uint32_t Width() const { return width_; }

    // Moves on by up to n units (never past the end).
    void Skip(std::uint32_t n) {
        const std::uint32_t left = UnitsLeft();
        Seek(pos_ + (n < left ? n : left) * width_);
    }

    // One unit; false when the stream holds no further whole unit.
    bool Unit(std::uint32_t& out) {
        if (UnitsLeft() == 0) {
            return false;
        }
        // Two-byte example: bytes 0x12 and 0x34 give the unit 0x26.
        out = width_ == 1 ? data_[pos_] : static_cast<std::uint32_t>(data_[pos_] ^ data_[pos_ + 1]);
        pos_ += width_;
        return true;
    }

    // A number of `units` 4-bit units, most significant first.
    bool Number(std::uint32_t units, std::uint32_t& out) {
        // The whole number is checked up front, so the Unit calls below cannot fail, and a number
        // cut short consumes nothing.
        if (UnitsLeft() < units) {
            return false;
        }
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < units; ++i) {
            std::uint32_t u = 0;
            Unit(u);
            // Only each unit's low four bits count: units 0x01, 0x02, 0x0A, 0x0F give 0x12AF.
            v = (v << 4) | (u & 0xFu);
        }
        out = v;
        return true;
    }
    bool Number16(std::uint32_t& out) { return Number(4, out); }
    bool Number32(std::uint32_t& out) { return Number(8, out); }

  private:
    const std::uint8_t* data_;
    std::uint32_t length_;
    std::uint32_t width_;
    std::uint32_t pos_ = 0;
};

// Smallest size of each command's frame from the command unit on, in units.
std::uint32_t MinimumUnits(std::uint32_t command) {
    // Counts include the command unit and the closing unit, e.g. set-param is 1 + 4 (slot) + 4
    // (parameter) + 8 (value) + 1 = 18; 0 marks an unknown command.
    switch (command) {
        case KZ_PATCH_SET_PARAM:
            return 18;
        case KZ_PATCH_VARIANT_COMMAND:
            return 14;
        case KZ_PATCH_CLEAR_SLOT:
        case KZ_PATCH_SELECT_SECTION:
            return 6;
        case KZ_PATCH_SET_ENABLED:
            return 5;
        case KZ_PATCH_CREATE_LINK:
            return 12;
        case KZ_PATCH_REMOVE_LINK:
            return 10;
        case KZ_PATCH_SHAPE_LINK:
            return 20;
        case KZ_PATCH_SET_SOURCE:
            return 8;
        default:
            return 0;
    }
}

// Reads the fields of a command after its command unit. False when the stream ends inside
// them. `base` is the current base slot.
bool ReadFields(UnitReader& r, std::uint32_t base, KzPatchCommand& c) {
    std::uint32_t slot = 0;
    switch (c.command) {
        case KZ_PATCH_SET_PARAM:
            if (!r.Number16(slot) || !r.Number16(c.number) || !r.Number32(c.value)) {
                return false;
            }
            break;
        case KZ_PATCH_VARIANT_COMMAND: {
            std::uint32_t n = 0;
            if (!r.Number16(n) || !r.Number32(c.value)) {
                return false;
            }
            // The variant command has no slot field, so the base goes into its number instead.
            c.number = n + base;
            return true;
        }
        case KZ_PATCH_CLEAR_SLOT:
        case KZ_PATCH_REMOVE_LINK:
            if (!r.Number16(slot) || (c.command == KZ_PATCH_REMOVE_LINK && !r.Number16(c.number))) {
                return false;
            }
            break;
        case KZ_PATCH_SELECT_SECTION:
            return r.Number16(c.number);
        case KZ_PATCH_SET_ENABLED:
            if (!r.Number16(slot) || !r.Unit(c.unit)) {
                return false;
            }
            break;
        case KZ_PATCH_CREATE_LINK: {
            if (!r.Number16(slot) || !r.Number16(c.number) || !r.Unit(c.unit) ||
                !r.Unit(c.sources[0])) {
                return false;
            }
            // Link kinds 1 and 5 carry one more source unit, kind 4 two more, any other kind just
            // the first.
            const std::uint32_t extra = (c.unit == 1 || c.unit == 5) ? 1 : (c.unit == 4 ? 2 : 0);
            for (std::uint32_t i = 0; i < extra; ++i) {
                if (!r.Unit(c.sources[1 + i])) {
                    return false;
                }
            }
            break;
        }
        case KZ_PATCH_SHAPE_LINK:
            if (!r.Number16(slot) || !r.Number16(c.number) || !r.Unit(c.unit) ||
                !r.Number32(c.value) || !r.Unit(c.flag)) {
                return false;
            }
            break;
        case KZ_PATCH_SET_SOURCE:
            if (!r.Number16(slot) || !r.Unit(c.unit) || !r.Unit(c.flag)) {
                return false;
            }
            break;
        default:
            return false;
    }
    // Example: base 8 and a slot field of 3 give slot 11.
    c.slot = slot + base;
    return true;
}

bool IsFrameStart(UnitReader& r) {
    // The caller only gets here with more than four units left, so all four reads succeed.
    std::uint32_t u[4] = {};
    for (std::uint32_t& v : u) {
        r.Unit(v);
    }
    return u[0] == KZ_PATCH_FRAME_START && u[1] == KZ_PATCH_MAKER_ID[0] &&
           u[2] == KZ_PATCH_MAKER_ID[1] && u[3] == KZ_PATCH_MAKER_ID[2];
}

}  // namespace

std::uint32_t KzApplyPatchStream(KzPatchSink& sink, std::uint32_t baseSlot,
                                 const std::uint8_t* stream, std::uint32_t length, bool paired) {
    if (stream == nullptr || length == 0) {
        return 0;
    }
    const std::uint32_t width = paired ? 2 : 1;
    UnitReader r(stream, length, width);
    if (paired && length > KZ_PATCH_PAIRED_PREFIX) {
        r.Seek(KZ_PATCH_PAIRED_PREFIX);
    }
    std::uint32_t base = baseSlot;
    std::uint32_t answer = 0;
    // Five units are needed for the start, maker id and spare unit; the command unit may still be
    // missing, which ends the loop.
    while (r.UnitsLeft() > 4) {
        if (!IsFrameStart(r)) {
            answer = 1;
            r.Skip(1);  // five units in all
            continue;
        }
        r.Skip(1);  // spare unit
        // Measured before the command unit is read, because the minimum counts that unit.
        const std::uint32_t remaining = r.BytesLeft();
        KzPatchCommand c;
        if (!r.Unit(c.command)) {
            answer = 1;
            break;
        }
        const std::uint32_t minimum = MinimumUnits(c.command);
        if (minimum == 0) {
            // Unknown command: the frame fails; its (unknown) fields are not skipped.
            answer = 1;
            // The next frame is looked for two units after the command unit.
            r.Skip(1);
            continue;
        }
        // In the two-byte encoding the units become bytes: set-param then needs 36 bytes.
        if (remaining < minimum * width) {
            answer = 1;  // the next frame is looked for one unit after the command unit
            continue;
        }
        if (!ReadFields(r, base, c)) {
            answer = 1;  // the stream ends inside the fields: nothing is executed
            break;
        }
        r.Skip(1);  // closing unit
        // The section command never reaches ExecutePatchCommand; the loop handles it and answers 0
        // on success.
        if (c.command == KZ_PATCH_SELECT_SECTION) {
            if (c.number >= KZ_PATCH_SECTION_COUNT) {
                answer = 1;
                continue;
            }
            const std::uint32_t first = sink.SelectPatchSection(c.number);
            // The base follows the section only when the caller passed base 0 and the section's
            // first slot is nonzero; it then holds for every later frame.
            if (first != 0 && baseSlot == 0) {
                base = first;
            }
            answer = 0;
            continue;
        }
        // Only the last frame's outcome is returned: a failed frame followed by a successful one
        // answers 0.
        answer = sink.ExecutePatchCommand(c) ? 0 : 1;
    }
    return answer;
}

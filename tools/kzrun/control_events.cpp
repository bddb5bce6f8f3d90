// Parsing the --controls list.
#include "tools/kzrun/control_events.h"

#include <charconv>
#include <string_view>

namespace {

// Splits at any one of the separator characters and keeps empty parts. Because the loop runs while
// `at <= size`, an empty text gives one empty part and a trailing separator gives a final empty
// part. For example, "knob:1:" gives "knob", "1", "".
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// A decimal number in [0, max], or nullopt.
std::optional<unsigned> Number(std::string_view text, unsigned max) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars rejects signs and overflow. The end check rejects trailing characters, so "12x"
    // fails. The explicit empty test makes "" fail too.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

// One event from its name and arguments; nullopt with the reason in *error.
std::optional<KzSimControlEvent> Event(std::string_view name,
                                       const std::vector<std::string_view>& args,
                                       std::string* error) {
    // A missing argument gets the same range message as a malformed one.
    const auto arg = [&](std::size_t i, unsigned max, const char* what) -> std::optional<unsigned> {
        const std::optional<unsigned> value = i < args.size() ? Number(args[i], max) : std::nullopt;
        if (!value) {
            *error = std::string(name) + ": " + what + " must be 0-" + std::to_string(max);
        }
        return value;
    };
    const auto analog = [&](std::uint8_t base) -> std::optional<KzSimControlEvent> {
        if (args.size() != 1) {
            *error = std::string(name) + " takes one value";
            return std::nullopt;
        }
        const auto value = arg(0, KZ_SIM_ANALOG_MAX, "the value");
        if (!value) {
            return std::nullopt;
        }
        return KzSimAnalogEvent(base, static_cast<std::uint16_t>(*value));
    };
    if (name == "key-down" || name == "key-up") {
        const bool down = name == "key-down";
        // key-down needs exactly two arguments. key-up takes one or two: with one argument the
        // first condition holds but `down` is false and the size is 1, so the check passes.
        if (args.size() != 2 && (down || args.size() != 1)) {
            *error = std::string(name) + (down ? " takes a key and a velocity"
                                               : " takes a key and an optional velocity");
            return std::nullopt;
        }
        const auto key = arg(0, KZ_SIM_HIGHEST_KEY, "the key");
        // Without a velocity this yields an engaged optional holding 0, so the check below does
        // not reject it.
        const auto velocity = args.size() == 2 ? arg(1, 255, "the velocity") : 0u;
        if (!key || !velocity) {
            return std::nullopt;
        }
        return KzSimKeyEvent(static_cast<std::uint8_t>(*key), down,
                             static_cast<std::uint8_t>(*velocity));
    }
    if (name == "knob") {
        if (args.size() != 2) {
            *error = "knob takes a knob number and a value";
            return std::nullopt;
        }
        // This is parsed with Number rather than `arg` so that the message gives the range as 1-N.
        // Zero passes Number and is rejected here.
        const std::optional<unsigned> knob = Number(args[0], KZ_SIM_KNOBS);
        if (!knob || *knob == 0) {
            *error = "knob: the knob number must be 1-" + std::to_string(KZ_SIM_KNOBS);
            return std::nullopt;
        }
        const auto value = arg(1, KZ_SIM_ANALOG_MAX, "the value");
        if (!value) {
            return std::nullopt;
        }
        // Knob inputs sit four apart from the knob base: knob 1 is at the base, knob 3 at the base
        // plus 8.
        return KzSimAnalogEvent(static_cast<std::uint8_t>(KZ_SIM_KNOB_BASE + 4 * (*knob - 1)),
                                static_cast<std::uint16_t>(*value));
    }
    if (name == "pedal") {
        return analog(KZ_SIM_PEDAL_BASE);
    }
    if (name == "mod-wheel") {
        return analog(KZ_SIM_MOD_WHEEL_BASE);
    }
    if (name == "pitch-wheel") {
        return analog(KZ_SIM_PITCH_WHEEL_BASE);
    }
    *error = "unknown control event \"" + std::string(name) + "\"";
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<KzSimControlEvent>> KzParseControlEvents(const std::string& text,
                                                                   std::string* error) {
    std::vector<KzSimControlEvent> events;
    // Commas, spaces and tabs all separate items. The empty items left by runs such as ", " are
    // skipped.
    for (std::string_view item : Split(text, ", \t")) {
        if (item.empty()) {
            continue;
        }
        // Split always returns at least one part, so front() is safe even for an item with no
        // colon.
        std::vector<std::string_view> fields = Split(item, ":");
        const std::string_view name = fields.front();
        fields.erase(fields.begin());
        const std::optional<KzSimControlEvent> event = Event(name, fields, error);
        // The first bad event stops the parse with no partial list; Event has already written the
        // reason.
        if (!event) {
            return std::nullopt;
        }
        events.push_back(*event);
    }
    // A text holding only separators also ends here.
    if (events.empty()) {
        *error = "no control events";
        return std::nullopt;
    }
    return events;
}

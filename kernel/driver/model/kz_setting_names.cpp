// The settings' names, apart from the model control's messages and registry calls: the fuzz build
// compiles this source without compare hooks (kernel/driver/fuzz/CMakeLists.txt), as every device
// start builds hundreds of these names and the hooks would report only lengths, the room left and
// decimal digits of the driver's own indexes.
#include "kernel/driver/model/kz_setting_names.h"

#include <cstring>
#include <string>

namespace {

bool AppendNumber(char16_t* out, std::uint32_t chars, std::uint32_t* at, std::uint32_t value) {
    char16_t digits[11] = {};
    int n = 10;
    do {
        digits[--n] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    return KzAppendSettingText(out, chars, at, digits + n);
}

}  // namespace

// One pass for the length and one copy, where a check of the room for every character doubled
// the compares.
bool KzAppendSettingText(char16_t* out, std::uint32_t chars, std::uint32_t* at,
                         const char16_t* text) {
    const std::size_t length = std::char_traits<char16_t>::length(text);
    if (*at >= chars || length >= chars - *at) {
        return false;
    }
    std::memcpy(out + *at, text, length * sizeof(char16_t));
    *at += static_cast<std::uint32_t>(length);
    out[*at] = 0;
    return true;
}

bool KzSettingValueName(char16_t* out, std::uint32_t chars, const char16_t* base, int indexes,
                        std::uint32_t a, std::uint32_t b) {
    std::uint32_t at = 0;
    out[0] = 0;
    bool ok = KzAppendSettingText(out, chars, &at, base);
    if (indexes >= 1) {
        ok = ok && AppendNumber(out, chars, &at, a);
    }
    if (indexes >= 2) {
        ok = ok && KzAppendSettingText(out, chars, &at, u"-") && AppendNumber(out, chars, &at, b);
    }
    return ok;
}

// Windows path rules as text: full paths, file paths, names and patterns.
#include "platform/files/win_path.h"

#include <algorithm>
#include <array>

namespace {

// A path with this prefix is taken verbatim: KzWinGetFullPath returns it unchanged, and
// KzWinParseFilePath splits it at backslashes without resolving "." or "..".
constexpr std::u16string_view kVerbatimPrefix = u"\\\\?\\";

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

char16_t UpperLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// The names of a path, split at either separator; runs of separators give
// no empty names.
std::vector<std::u16string_view> SplitNames(std::u16string_view text) {
    std::vector<std::u16string_view> names;
    std::size_t start = 0;
    // Running i up to size() inclusive lets the end of the text close the last name like a
    // separator, so "a//b/" gives "a" and "b", while "" or "//" gives no names.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || IsSeparator(text[i])) {
            if (i > start) {
                names.push_back(text.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return names;
}

// A path split into its root ("C:", "\\server\share", "\\.\device") and the
// rest. Only absolute forms reach here.
struct Rooted {
    // The root is written with backslashes whatever separators came in, so "//srv/shr" gives the
    // root "\\srv\shr". The rest is a view into the caller's text and keeps its leading separator.
    std::u16string root;
    std::u16string_view rest;
    bool drive = false;
};

Rooted SplitRoot(std::u16string_view path) {
    Rooted out;
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        std::u16string_view after = path.substr(2);
        out.root = u"\\\\";
        bool unc = true;
        // A "." or "?" after the two separators makes a device root that takes the next name
        // whole, with no share: "\\.\COM1\x" gives the root "\\.\COM1" and the rest "\x".
        if (after.size() >= 2 && (after[0] == u'.' || after[0] == u'?') && IsSeparator(after[1])) {
            out.root += after[0];
            out.root += u'\\';
            after = after.substr(2);
            unc = false;
        }
        auto takeName = [&]() {
            std::size_t end = 0;
            while (end < after.size() && !IsSeparator(after[end])) {
                ++end;
            }
            out.root += after.substr(0, end);
            after = after.substr(end);
        };
        takeName();  // the server, or the device
        // A UNC root also takes the share when a name follows the separator after the server, so
        // "\\srv\shr\a" splits into "\\srv\shr" and "\a".
        if (unc && after.size() >= 2 && !IsSeparator(after[1])) {
            out.root += u'\\';
            after = after.substr(1);
            takeName();  // the share
        }
        out.rest = after;
        return out;
    }
    // Anything not starting with two separators is taken as a drive form, with its first two
    // characters as the root and no check on them.
    out.root = std::u16string(path.substr(0, 2));  // "C:"
    out.rest = path.substr(2);
    out.drive = true;
    return out;
}

// The full form of an absolute path (see KzWinGetFullPath).
KzWinFullPath Normalise(std::u16string_view path) {
    const Rooted rooted = SplitRoot(path);
    const std::vector<std::u16string_view> segments = SplitNames(rooted.rest);
    // This is read from the raw text before cleaning, because SplitNames drops the empty name
    // after a final separator; that is how "C:\a\" keeps its folder form.
    bool trailing = !rooted.rest.empty() && IsSeparator(rooted.rest.back());
    std::vector<std::u16string> names;
    for (std::u16string_view segment : segments) {
        if (segment == u".") {
            continue;
        }
        if (segment == u"..") {
            if (!names.empty()) {
                names.pop_back();
            }
            continue;
        }
        std::u16string name(segment);
        // Reading name.size() - 2 needs two characters, and a one-character name ending in a
        // period is "." and was skipped above. So "a." becomes "a", while "a.." stays as it is.
        if (name.back() == u'.' && name[name.size() - 2] != u'.') {
            name.pop_back();  // a name ending in one period loses it ("." was taken out above)
        }
        names.push_back(std::move(name));
    }
    // A path that does not end in a separator loses its trailing periods and
    // spaces, which may leave it ending in the separator before them.
    if (!trailing && !names.empty()) {
        std::u16string& last = names.back();
        // "C:\a\b. ." ends as "C:\a\b". "C:\a\..." strips down to an empty name, which is removed
        // and leaves the folder path "C:\a\".
        while (!last.empty() && (last.back() == u'.' || last.back() == u' ')) {
            last.pop_back();
        }
        if (last.empty()) {
            names.pop_back();
            trailing = true;
        }
    }
    KzWinFullPath out;
    // A last name that is a device name turns a drive or UNC path naming a file into "\\.\NAME".
    // The name is cut the way KzWinIsDeviceName cuts it and keeps its case, so "C:\dir\nul.txt"
    // gives "\\.\nul", with filePart 4, just past "\\.\". Roots already under "\\.\" or "\\?\" are
    // left alone.
    if (!names.empty() && !trailing && rooted.root.rfind(u"\\\\.\\", 0) != 0 &&
        rooted.root.rfind(u"\\\\?\\", 0) != 0 && KzWinIsDeviceName(names.back())) {
        std::u16string_view device = names.back();
        device = device.substr(0, std::min(device.find(u'.'), device.size()));
        while (!device.empty() && device.back() == u' ') {
            device.remove_suffix(1);
        }
        out.path = u"\\\\.\\" + std::u16string(device);
        out.filePart = 4;
        return out;
    }
    out.path = rooted.root;
    // A bare UNC root stays without a separator ("\\srv\shr"), while a drive root always gets one.
    // A final separator is added only after names, so "C:\" never doubles it.
    if (rooted.drive || !names.empty() || trailing) {
        out.path += u'\\';
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            out.path += u'\\';
        }
        if (i + 1 == names.size() && !trailing) {
            // filePart is where the last name begins, for example 5 in "C:\a\c". A path ending in
            // a separator leaves it npos.
            out.filePart = out.path.size();
        }
        out.path += names[i];
    }
    if (trailing && !names.empty()) {
        out.path += u'\\';
    }
    return out;
}

// The colon is reserved too, which is what refuses a stream name after ":". "?" and "*" pass only
// when wildcards are allowed, and every control character below 0x20 is refused.
bool IsReserved(char16_t c, bool wildcards) {
    switch (c) {
        case u'<':
        case u'>':
        case u':':
        case u'"':
        case u'/':
        case u'\\':
        case u'|':
            return true;
        case u'?':
        case u'*':
            return !wildcards;
        default:
            return c < 0x20;
    }
}

// These are matched with KzWinSameName, so "nul" and "Com1" count. Only the numbers 1 to 9 are
// listed, so "COM10" is an ordinary name.
constexpr std::array<std::u16string_view, 22> kDeviceNames = {
    u"CON",  u"PRN",  u"AUX",  u"NUL",  u"COM1", u"COM2", u"COM3", u"COM4",
    u"COM5", u"COM6", u"COM7", u"COM8", u"COM9", u"LPT1", u"LPT2", u"LPT3",
    u"LPT4", u"LPT5", u"LPT6", u"LPT7", u"LPT8", u"LPT9"};

// The file-system form of a full drive path: drive, names, trailing separator.
void SplitDrivePath(KzWinFilePath& out, std::u16string_view afterRoot, bool verbatim,
                    const KzWinPathRules& rules) {
    // Verbatim text is not cleaned. Only backslashes separate, a forward slash stays inside a name
    // for the name check to refuse, and ".", ".." or empty names are errors.
    if (verbatim) {
        // Every backslash separates; an empty name is not one.
        std::size_t start = 0;
        for (std::size_t i = 0; i <= afterRoot.size(); ++i) {
            if (i == afterRoot.size() || afterRoot[i] == u'\\') {
                const std::u16string_view name = afterRoot.substr(start, i - start);
                if (name.empty()) {
                    // An empty name passes only at the end: after other names it marks a folder
                    // ("a\b\"), and as the whole remainder it leaves no names ("C:\"). "a\\b" or a
                    // leading backslash fails.
                    if (i == afterRoot.size() && !out.names.empty()) {
                        out.trailingSeparator = true;
                    } else if (i != afterRoot.size() || start != 0) {
                        out.error = ERROR_INVALID_NAME;
                        return;
                    }
                } else {
                    if (name == u"." || name == u"..") {
                        out.error = ERROR_INVALID_NAME;
                        return;
                    }
                    out.names.emplace_back(name);
                }
                start = i + 1;
            }
        }
    } else {
        for (std::u16string_view name : SplitNames(afterRoot)) {
            out.names.emplace_back(name);
        }
        out.trailingSeparator = !out.names.empty() && IsSeparator(afterRoot.back());
    }
    for (std::size_t i = 0; i < out.names.size(); ++i) {
        // Wildcards are allowed only in the last name and only when the rules ask for them, so
        // "C:\d*\x" fails even for a FindFirstFileW call.
        const bool wildcards = rules.wildcardsInLast && i + 1 == out.names.size();
        if (!KzWinIsValidName(out.names[i], wildcards)) {
            out.error = ERROR_INVALID_NAME;
            out.names.clear();
            return;
        }
    }
}

}  // namespace

KzWinFullPath KzWinGetFullPath(std::u16string_view path, std::u16string_view currentFolder) {
    if (path.empty()) {
        return KzWinFullPath{ERROR_INVALID_NAME, {}, std::u16string::npos};
    }
    if (path.substr(0, kVerbatimPrefix.size()) == kVerbatimPrefix) {
        KzWinFullPath out{ERROR_SUCCESS, std::u16string(path), std::u16string::npos};
        // The prefix contains a backslash, so rfind always finds one. A path ending in a
        // backslash, like "\\?\C:\dir\", leaves filePart npos.
        const std::size_t last = path.rfind(u'\\');
        if (last + 1 < path.size()) {
            out.filePart = last + 1;
        }
        return out;
    }
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        return Normalise(path);  // UNC or device
    }
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == u':') {
        if (path.size() >= 3 && IsSeparator(path[2])) {
            return Normalise(path);
        }
        // Drive-relative: from the current folder when it is on that drive,
        // else from the drive's root.
        const bool sameDrive = currentFolder.size() >= 2 && currentFolder[1] == u':' &&
                               UpperLetter(currentFolder[0]) == UpperLetter(path[0]);
        std::u16string combined =
            sameDrive ? std::u16string(currentFolder) : std::u16string(path.substr(0, 2)) + u'\\';
        if (path.size() > 2) {
            combined += u'\\';
            combined += path.substr(2);
        }
        return Normalise(combined);
    }
    // What remains here is "\x" or a plain relative name. currentFolder must be a full path,
    // because SplitRoot takes its first two characters as the root unless it starts with two
    // separators.
    const Rooted current = SplitRoot(currentFolder);
    std::u16string combined;
    if (IsSeparator(path[0])) {
        combined = current.root + u'\\';  // rooted: the current drive's root
    } else {
        combined = std::u16string(currentFolder) + u'\\';
    }
    combined += path;
    return Normalise(combined);
}

KzWinFilePath KzWinParseFilePath(std::u16string_view path, std::u16string_view currentFolder,
                                 const KzWinPathRules& rules) {
    KzWinFilePath out;
    if (path.substr(0, kVerbatimPrefix.size()) == kVerbatimPrefix) {
        out.full = std::u16string(path);
        const std::u16string_view rest = path.substr(kVerbatimPrefix.size());
        // Only "\\?\X:" and "\\?\X:\..." are drive forms. Any other verbatim path is a network
        // path when it starts with "UNC\" in any case, and a device otherwise, and is not split
        // into names.
        const bool drive = rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == u':' &&
                           (rest.size() == 2 || rest[2] == u'\\');
        if (!drive) {
            const bool unc = rest.size() >= 4 && KzWinSameName(rest.substr(0, 4), u"UNC\\");
            out.target = unc ? KzWinTarget::Network : KzWinTarget::Device;
            return out;
        }
        // The verbatim limit counts the whole text including its prefix, and ignores
        // rules.maxLength.
        if (path.size() > KZ_WIN_MAX_LONG_PATH) {
            out.error = ERROR_FILENAME_EXCED_RANGE;
            return out;
        }
        out.drive = UpperLetter(rest[0]);
        SplitDrivePath(out, rest.substr(std::min<std::size_t>(3, rest.size())), true, rules);
        return out;
    }
    KzWinFullPath full = KzWinGetFullPath(path, currentFolder);
    if (full.error != ERROR_SUCCESS) {
        out.error = full.error;
        return out;
    }
    out.full = std::move(full.path);
    // "//?/x" skips the verbatim branch and reaches here as "\\?\x". That form and every "\\.\"
    // result, such as "C:\nul" made into "\\.\nul", are devices.
    if (out.full.rfind(u"\\\\.\\", 0) == 0 || out.full.rfind(u"\\\\?\\", 0) == 0) {
        out.target = KzWinTarget::Device;
        return out;
    }
    if (out.full.rfind(u"\\\\", 0) == 0) {
        out.target = KzWinTarget::Network;
        return out;
    }
    // The length is checked on the full path, after the current folder was joined in. Normalise
    // gives every drive path the form "X:\...", so the names start at index 3.
    if (out.full.size() > rules.maxLength) {
        out.error = ERROR_FILENAME_EXCED_RANGE;
        return out;
    }
    out.drive = UpperLetter(out.full[0]);
    SplitDrivePath(out, std::u16string_view(out.full).substr(3), false, rules);
    return out;
}

bool KzWinIsValidName(std::u16string_view name, bool wildcards) {
    if (name.empty() || name.size() > KZ_WIN_MAX_NAME) {
        return false;
    }
    return std::none_of(name.begin(), name.end(),
                        [wildcards](char16_t c) { return IsReserved(c, wildcards); });
}

bool KzWinIsDeviceName(std::u16string_view name) {
    // find gives npos when there is no period, and min then keeps the whole name; "nul.txt"
    // reduces to "nul" and "NUL .log" to "NUL".
    std::u16string_view base = name.substr(0, std::min(name.find(u'.'), name.size()));
    while (!base.empty() && base.back() == u' ') {
        base.remove_suffix(1);
    }
    return std::any_of(kDeviceNames.begin(), kDeviceNames.end(),
                       [base](std::u16string_view device) { return KzWinSameName(base, device); });
}

char16_t KzWinFoldCase(char16_t c) {
    if (c < 0x80) {
        return UpperLetter(c);
    }
    // 0xF7 is the one non-letter in this block and stays unchanged; the rest fold 0x20 down, so
    // 0xE9 becomes 0xC9.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
        return static_cast<char16_t>(c - 0x20);  // Latin-1 letters
    }
    if (c == 0xFF) {
        return 0x178;
    }
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
        // Clearing bit 0 takes each odd code to the even code before it, so 0x101 becomes 0x100.
        return static_cast<char16_t>(c & ~1);  // Latin Extended-A: upper even, lower odd
    }
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
        // Here the pairs run the other way: an even code steps down by one, so 0x13A becomes
        // 0x139, and odd codes stay.
        return (c & 1) ? c : static_cast<char16_t>(c - 1);  // upper odd, lower even
    }
    // This is tested before the Greek range below, which would give 0x3A2.
    if (c == 0x3C2) {
        return 0x3A3;  // final sigma
    }
    if ((c >= 0x3B1 && c <= 0x3CB) || (c >= 0x430 && c <= 0x44F)) {
        return static_cast<char16_t>(c - 0x20);  // Greek and Cyrillic
    }
    if (c >= 0x450 && c <= 0x45F) {
        return static_cast<char16_t>(c - 0x50);
    }
    // These are accented Greek letters that sit a varying distance from their upper forms: 0x3AD
    // to 0x3AF go to 0x388 to 0x38A, and 0x3CD and 0x3CE go to 0x38E and 0x38F.
    switch (c) {
        case 0x3AC:
            return 0x386;
        case 0x3AD:
        case 0x3AE:
        case 0x3AF:
            return static_cast<char16_t>(c - 0x25);
        case 0x3CC:
            return 0x38C;
        case 0x3CD:
        case 0x3CE:
            return static_cast<char16_t>(c - 0x3F);
        default:
            return c;
    }
}

std::u16string KzWinFoldCase(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        c = KzWinFoldCase(c);
    }
    return out;
}

bool KzWinSameName(std::u16string_view a, std::u16string_view b) {
    // Folding works one UTF-16 unit at a time, so names of different lengths never match. The size
    // check also keeps std::equal inside b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return KzWinFoldCase(x) == KzWinFoldCase(y); });
}

bool KzWinMatchPattern(std::u16string_view pattern, std::u16string_view name) {
    // The DOS forms Windows turns a pattern into before it matches: "?" is a
    // DOS question mark, "*" before a period a DOS star, and a period before
    // "?" or "*" a DOS period.
    enum : char16_t { kStar = 1, kQuestion, kDosStar, kDosPeriod };
    // Literals are folded here and name characters are folded below, so the match ignores case.
    // For example, "*.*" becomes a DOS star, a DOS period and a star.
    std::u16string p;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
        const char16_t c = pattern[i];
        if (c == u'?') {
            p += kQuestion;
        } else if (c == u'*') {
            p += next == u'.' ? kDosStar : kStar;
        } else if (c == u'.' && (next == u'?' || next == u'*')) {
            p += kDosPeriod;
        } else {
            p += KzWinFoldCase(c);
        }
    }
    const std::size_t lastPeriod = name.rfind(u'.');
    const std::size_t columns = name.size() + 1;
    // match[i][j]: the pattern from i matches the name from j.
    std::vector<char> match((p.size() + 1) * columns, 0);
    auto at = [&](std::size_t i, std::size_t j) -> char& { return match[i * columns + j]; };
    at(p.size(), name.size()) = 1;
    for (std::size_t i = p.size(); i-- > 0;) {
        for (std::size_t j = columns; j-- > 0;) {
            const bool more = j < name.size();
            const char16_t c = more ? name[j] : 0;
            bool result = false;
            switch (p[i]) {
                case kStar:
                    result = at(i + 1, j) || (more && at(i, j + 1));
                    break;
                case kDosStar:  // any run that stops before the name's last period
                    // For "*.txt" against "a.txt.bak", the DOS star can stop anywhere up to the
                    // last period at index 5. But ".txt" matches neither ".txt.bak" nor ".bak", so
                    // the name fails.
                    result = at(i + 1, j) || (more && j != lastPeriod && at(i, j + 1));
                    break;
                case kQuestion:  // one character, or nothing at a period or the end
                    result = (more && c != u'.') ? at(i + 1, j + 1) : at(i + 1, j);
                    break;
                case kDosPeriod:  // a period, or nothing at the end
                    // For "*.*" against "abc" (lastPeriod is npos), the DOS star takes all of it,
                    // the DOS period matches nothing at the end, and the star matches the empty
                    // rest.
                    result = more ? (c == u'.' && at(i + 1, j + 1)) : at(i + 1, j);
                    break;
                default:
                    result = more && KzWinFoldCase(c) == p[i] && at(i + 1, j + 1);
                    break;
            }
            at(i, j) = result ? 1 : 0;
        }
    }
    return at(0, 0) != 0;
}

// Fuzzes the path rules with any UTF-16 text (little-endian pairs of bytes)
// as a program's path, from two current folders: nothing crashes, a full path
// is its own full path, and a path that names a file of a drive names it by
// valid names only (never "." or "..", never a separator), within the
// length rules. Patterns match without crashing, and "*" matches every name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/files/win_path.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void CheckFilePath(const std::u16string& path, std::u16string_view current,
                   const KzWinPathRules& rules) {
    const KzWinFilePath parsed = KzWinParseFilePath(path, current, rules);
    if (parsed.error != ERROR_SUCCESS || parsed.target != KzWinTarget::File) {
        return;
    }
    Check(parsed.drive >= u'A' && parsed.drive <= u'Z');
    const bool verbatim = path.rfind(u"\\\\?\\", 0) == 0;
    Check(verbatim ? path.size() <= KZ_WIN_MAX_LONG_PATH : parsed.full.size() <= rules.maxLength);
    for (std::size_t i = 0; i < parsed.names.size(); ++i) {
        const std::u16string& name = parsed.names[i];
        Check(name != u"." && name != u"..");
        Check(KzWinIsValidName(name, rules.wildcardsInLast && i + 1 == parsed.names.size()));
        Check(name.find_first_of(u"\\/:") == std::u16string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string path;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        path.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    }
    for (std::u16string_view current :
         {std::u16string_view(u"C:\\"), std::u16string_view(u"D:\\Work \\a..")}) {
        const KzWinFullPath full = KzWinGetFullPath(path, current);
        if (full.error == ERROR_SUCCESS) {
            Check(full.filePart == std::u16string::npos || full.filePart <= full.path.size());
            const KzWinFullPath again = KzWinGetFullPath(full.path, current);
            Check(again.error == ERROR_SUCCESS && again.path == full.path);
        }
        KzWinPathRules find;
        find.wildcardsInLast = true;
        KzWinPathRules folder;
        folder.maxLength = KZ_WIN_MAX_FOLDER_PATH;
        for (const KzWinPathRules& rules : {KzWinPathRules{}, find, folder}) {
            CheckFilePath(path, current, rules);
        }
    }
    const std::size_t bar = path.find(u'|');
    if (bar != std::u16string::npos && path.size() - bar - 1 <= KZ_WIN_MAX_NAME &&
        bar <= KZ_WIN_MAX_NAME) {
        const std::u16string_view pattern = std::u16string_view(path).substr(0, bar);
        const std::u16string_view name = std::u16string_view(path).substr(bar + 1);
        KzWinMatchPattern(pattern, name);
        Check(KzWinMatchPattern(u"*", name));
    }
    return 0;
}

// How a program to run is found from the name a caller gives.
#include "platform/process/program_search.h"

#include <string>
#include <vector>

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// The folder keeps its trailing backslash so a name can be appended to it directly, e.g.
// "C:\\Tools\\a.exe" gives "C:\\Tools\\". A path with no backslash gives an empty view.
std::u16string_view FolderOf(std::u16string_view path) {
    const auto slash = path.find_last_of(u'\\');
    return slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash + 1);
}

// ".exe" is added to a name whose last part has no extension.
std::u16string WithExtension(std::u16string_view name) {
    std::u16string text(name);
    const auto slash = text.find_last_of(u'\\');
    const auto dot = text.find_last_of(u'.');
    // Only a dot after the last backslash counts. "C:\\a.b\\prog" becomes "C:\\a.b\\prog.exe" and
    // "rundll32" becomes "rundll32.exe", while "rundll32.dll" stays as it is.
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) {
        text += u".exe";
    }
    return text;
}

}  // namespace

std::optional<KzProgram> KzFindProgramFile(const KzProgramTable& table, std::u16string_view file,
                                           std::u16string_view callerImagePath) {
    if (file.empty()) {
        return std::nullopt;
    }
    const std::u16string name = WithExtension(file);
    // A name with any backslash is looked up only as given, with no folder search; the table
    // compares paths without case.
    if (name.find(u'\\') != std::u16string::npos) {
        return table.Find(name);
    }
    // Searched in this order, and the first registered match wins: the caller's own image folder,
    // then the three fixed system folders.
    const std::u16string_view folders[] = {FolderOf(callerImagePath), u"C:\\Windows\\System32\\",
                                           u"C:\\Windows\\System\\", u"C:\\Windows\\"};
    for (std::u16string_view folder : folders) {
        // An empty caller folder, from an image path with no backslash, is skipped so it cannot
        // turn into a lookup of the bare name.
        if (folder.empty()) {
            continue;
        }
        if (auto program = table.Find(std::u16string(folder) + name)) {
            return program;
        }
    }
    return std::nullopt;
}

std::optional<KzProgram> KzFindProgramToRun(const KzProgramTable& table,
                                            std::u16string_view applicationName,
                                            std::u16string_view commandLine,
                                            std::u16string_view callerImagePath) {
    // An application name is looked up exactly as given, with no extension added and no search,
    // and the command line is not used to find the program.
    if (!applicationName.empty()) {
        return table.Find(applicationName);
    }
    std::size_t start = 0;
    while (start < commandLine.size() && IsBlank(commandLine[start])) {
        ++start;
    }
    const std::u16string_view line = commandLine.substr(start);
    if (!line.empty() && line.front() == u'"') {
        // With no closing quote, substr(1, npos) takes the rest of the line. Otherwise the text
        // between the quotes is taken, e.g. "\"c:\\x\\TRELLUP\" -d" gives "c:\\x\\TRELLUP", which
        // then gains ".exe".
        const auto close = line.find(u'"', 1);
        return KzFindProgramFile(
            table, line.substr(1, close == std::u16string_view::npos ? close : close - 1),
            callerImagePath);
    }
    // Unquoted: each prefix that ends before a blank, shortest first, then the
    // whole line (so "C:\Program Files\x.exe -a" finds "C:\Program Files\x.exe").
    for (std::size_t end = 0; end <= line.size(); ++end) {
        if (end != line.size() && !IsBlank(line[end])) {
            continue;
        }
        // Skips end 0 and any prefix ending in a blank, so every candidate ends with a non-blank.
        // For "C:\\Program Files\\x.exe -a" the first candidate is "C:\\Program", tried as
        // "C:\\Program.exe".
        if (end != 0 && !IsBlank(line[end - 1])) {
            if (auto program = KzFindProgramFile(table, line.substr(0, end), callerImagePath)) {
                return program;
            }
        }
    }
    // Also reached for an empty or all-blank command line.
    return std::nullopt;
}

/*
 * Builds and takes apart backslash-separated paths held in KzStringEx. EndsWithSeparator checks
 * the last byte, and joining and placing in a folder both go through it, directly or through
 * KzSetTrailingSeparator, so a folder never gets a second separator. KzPathInFolder takes its name
 * from KzFileNamePart.
 */
#include "applib/support/kz_string_path.h"

#include <string>

namespace {

bool EndsWithSeparator(const KzStringEx& path) {
    const std::uint32_t length = path.ByteLength();
    if (length == 0) {
        return false;
    }
    // Looking at one byte is enough: both separators are single ASCII bytes, which never occur
    // inside a multi-byte UTF-8 sequence.
    const char last = path.CStr()[length - 1];
    return last == '\\' || last == 0x7F;
}

}  // namespace

void KzSetTrailingSeparator(KzStringEx& path, bool wanted) {
    if (wanted) {
        if (!EndsWithSeparator(path)) {
            path.AppendChar('\\');
        }
    } else if (EndsWithSeparator(path)) {
        // By bytes: the separator is one byte, whatever comes before it.
        path.Assign(std::string(path.CStr(), path.ByteLength() - 1).c_str());
    }
}

void KzJoinPath(KzStringEx& out, const KzStringEx& folder, const KzStringEx& name) {
    // Building in a copy lets `out` be the same object as `folder` or `name` without either
    // changing under the join.
    KzStringEx joined(folder);
    if (!EndsWithSeparator(joined)) {
        joined.AppendChar('\\');
    }
    joined.Append(name);
    out = std::move(joined);
}

void KzFileNamePart(KzStringEx& out, const KzStringEx& path) {
    const std::int32_t slash = path.FindLast('\\');
    // A path ending in a backslash has nothing after it: for "a\b\" the slash is at 3 and the
    // count is 4, so the whole path is answered rather than an empty tail.
    if (slash < 0 || static_cast<std::uint32_t>(slash) + 1 == path.CharCount()) {
        out = path;
    } else {
        out = path.Tail(static_cast<std::uint32_t>(slash) + 1);
    }
}

void KzPathInFolder(KzStringEx& out, const KzStringEx& path, const KzStringEx& folder) {
    KzStringEx name;
    KzFileNamePart(name, path);
    if (folder.IsEmpty() || name.IsEmpty()) {
        out.Clear();
        return;
    }
    KzStringEx target(folder);
    KzSetTrailingSeparator(target, true);
    target.Append(name);
    out = std::move(target);
}

// Path operations on KzStringEx for the file-system layer. The separator is
// the backslash; at the end of a path the byte 0x7F counts as one too.
#pragma once

#include "applib/support/kz_string_ex.h"

// wanted: a backslash appended unless the path already ends with a separator
// (an empty path becomes "\"); not wanted: one trailing separator removed.
void KzSetTrailingSeparator(KzStringEx& path, bool wanted);
// folder, a backslash unless the folder ends with a separator, then name.
void KzJoinPath(KzStringEx& out, const KzStringEx& folder, const KzStringEx& name);
// The characters after the last backslash; the whole path when it has none
// or ends with one.
void KzFileNamePart(KzStringEx& out, const KzStringEx& path);
// The folder with a trailing separator and the path's file name; empty for an
// empty folder or a path without a file name.
void KzPathInFolder(KzStringEx& out, const KzStringEx& path, const KzStringEx& folder);

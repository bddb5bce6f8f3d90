// Checks the runner makes before it starts the machine, so that a bad path
// is found before a recording rather than after it.
#pragma once

#include <string>

// Whether a file can be written at `path`: its folder exists or can be made
// and is writable, and the path is not a folder (nor a file that cannot be
// written). Makes the missing folders; writes no file.
bool KzCheckOutputPath(const std::string& path, std::string* error);
// Whether two paths name the same file (or would, once created).
bool KzSameFile(const std::string& a, const std::string& b);

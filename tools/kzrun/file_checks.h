// Checks the runner makes before it starts the machine, so that a bad path
// is found before anything is recorded or written: every output can be
// written where it is asked for, and no file the run writes is a file it
// reads or writes for another purpose.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Whether a file can be written at `path`: the path names a file (not a
// folder) and its folder exists and is writable. A missing folder is refused
// with its name unless `mayMakeFolder` (the runner's default out/ folder):
// then the folder that would hold it must be writable. Writes nothing.
bool KzCheckOutputPath(const std::string& path, bool mayMakeFolder, std::string* error);

// Makes the folder of `path` when it is missing. False with the reason.
bool KzMakeFolderOf(const std::string& path, std::string* error);

// Whether two paths name the same file as the file system sees it: the same
// device and inode for files that exist (whatever the spelling: ./x and x, a
// symbolic or hard link), else the same place once the folders and links
// leading to it are resolved (a link to a file not yet made included).
bool KzSameFile(const std::string& a, const std::string& b);

// One file a run reads or writes.
struct KzRunFile {
    std::string path;
    std::string what;  // "the recording", "the registry file", ...
    bool writes = false;
    // Standard output when it is a file: compared by what it is open on, not by a path.
    std::FILE* stream = nullptr;
};

// The first clash among `files`: a file the run writes that is also another
// of them. Empty when there is none.
std::string KzFindFileClash(const std::vector<KzRunFile>& files);

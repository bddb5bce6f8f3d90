// The simulated machine's disk: a host folder that holds one folder per drive
// letter ("C", "D"), in which the file calls (files.h) keep the files and
// folders of simulated programs. Nothing a program names reaches outside it:
// paths are parsed by Windows rules first (win_path.h), each name is looked
// up in its host folder without case (the case it was created with is kept),
// and every step opens the next folder relative to the last without
// following links. Host entries that are links, devices, pipes or sockets are
// refused (ERROR_ACCESS_DENIED) and never listed; host names that no Windows
// name gives are not seen at all.
//
// File attributes other than the folder bit live with the sandbox (they go
// with it). Share modes are checked as Windows checks them, per file, across
// every handle of every process. A file deleted while open with
// FILE_SHARE_DELETE leaves its name at once; its handles go on.
//
// The simulated machine owns one and makes it active; the file calls reach
// the active one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/win_path.h"
#include "platform/kernel/nt_types.h"

// An entry as the file calls report it. Times are FILETIME counts (100 ns
// since 1601).
struct KzFileInfo {
    std::u16string name;  // as it was created
    DWORD attributes = 0;
    ULONGLONG size = 0;
    ULONGLONG creationTime = 0;
    ULONGLONG lastAccessTime = 0;
    ULONGLONG lastWriteTime = 0;
};

// What the sandbox and its open files share (sandbox.cpp): the host folder,
// the share table and the attributes. Open files may outlive the sandbox.
struct KzSandboxState;

// An open file: its host descriptor, what its handle may do, and its place in
// the share table, which it leaves when it is destroyed.
class KzSandboxFile {
  public:
    ~KzSandboxFile();
    KzSandboxFile(const KzSandboxFile&) = delete;
    KzSandboxFile& operator=(const KzSandboxFile&) = delete;

    int Descriptor() const { return fd_; }
    bool CanRead() const { return read_; }
    bool CanWrite() const { return write_; }

  private:
    friend class KzFileSandbox;
    KzSandboxFile() = default;
    std::shared_ptr<KzSandboxState> state_;  // kept while the file is open
    int fd_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    bool read_ = false;
    bool write_ = false;
    bool delete_ = false;
    bool counted_ = false;  // in the share table (it asked for data access)
    DWORD share_ = 0;
};

struct KzSandboxOpen {
    DWORD error = ERROR_SUCCESS;
    // On success: ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS
    // found the file, else ERROR_SUCCESS (CreateFile's last error).
    DWORD lastError = ERROR_SUCCESS;
    std::unique_ptr<KzSandboxFile> file;
};

class KzFileSandbox {
  public:
    KzFileSandbox();
    // Removes the folder it made, unless kept.
    ~KzFileSandbox();
    KzFileSandbox(const KzFileSandbox&) = delete;
    KzFileSandbox& operator=(const KzFileSandbox&) = delete;

    // Opens the sandbox in `hostFolder` (made when missing, never removed) or,
    // when it is empty, in a new folder under the host's temporary folder.
    // A fresh sandbox gets drives C and D and the folders every Windows
    // machine has (C:\Windows\System32, the temporary folders). False with
    // the reason when the folder cannot be made or opened.
    bool Open(const std::string& hostFolder, std::string* why);
    bool IsOpen() const { return state_ != nullptr; }
    // Keeps a folder the sandbox made when it goes (to look at afterwards).
    void Keep(bool keep) { keep_ = keep; }
    const std::string& HostFolder() const { return hostFolder_; }

    // What the file calls do, by a parsed path (target File). Each answers
    // a Win32 error code (ERROR_SUCCESS when it did it).
    DWORD Info(const KzWinFilePath& path, KzFileInfo* out) const;
    DWORD SetAttributes(const KzWinFilePath& path, DWORD attributes);
    // CreateFile: access as asked (GENERIC_* or FILE_* rights), share mode,
    // creation disposition and the attributes of a new file.
    KzSandboxOpen OpenFile(const KzWinFilePath& path, ACCESS_MASK access, DWORD share,
                           DWORD disposition, DWORD attributes);
    DWORD Delete(const KzWinFilePath& path);
    DWORD Move(const KzWinFilePath& from, const KzWinFilePath& to, bool replace);
    DWORD MakeFolder(const KzWinFilePath& path);
    // The folder and every missing folder above it.
    DWORD MakeFolderTree(const KzWinFilePath& path);
    DWORD RemoveFolder(const KzWinFilePath& path);
    // The entries of the path's folder whose names match its last name (a
    // pattern), in the file system's order (by name without case): "." and
    // ".." first in every folder but a drive's root.
    DWORD List(const KzWinFilePath& pattern, std::vector<KzFileInfo>* out) const;
    // The host path of an existing file or folder.
    DWORD HostPath(const KzWinFilePath& path, std::string* out) const;

    // Writes a whole file (its folders made as needed), as an installer does.
    DWORD WriteWholeFile(std::u16string_view fullPath, std::string_view bytes);

    // The current folder of a simulated process (by id): "C:\" until set.
    std::u16string CurrentFolder(ULONG processId) const;
    void SetCurrentFolder(ULONG processId, std::u16string folder);

  private:
    std::string hostFolder_;
    bool made_ = false;
    bool keep_ = false;
    std::shared_ptr<KzSandboxState> state_;
    mutable std::mutex folderLock_;
    std::map<ULONG, std::u16string> currentFolders_;
};

// The sandbox the file calls reach (null: none, and file paths answer
// ERROR_PATH_NOT_FOUND).
void KzFileSandboxSetActive(KzFileSandbox* sandbox);
KzFileSandbox* KzFileSandboxActive();

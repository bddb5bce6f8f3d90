// Small operating-system wrappers of the applet, each owning one handle:
// an auto-reset event, a file, and the folder helpers of the MIDI presets.
#pragma once

#include <string>

#include "platform/files/files.h"
#include "platform/win32/sync.h"

class KzEvent_Win {
  public:
    // Unnamed, auto-reset, not signalled.
    KzEvent_Win();
    ~KzEvent_Win();
    KzEvent_Win(const KzEvent_Win&) = delete;
    KzEvent_Win& operator=(const KzEvent_Win&) = delete;
    void Reset();
    void Set();
    // True only when the event was signalled within the time.
    bool Wait(DWORD timeoutMs);

  private:
    HANDLE handle_;
};

class KzFile_Win {
  public:
    // The path, at most 259 characters (cut), always terminated.
    explicit KzFile_Win(const WCHAR* path);
    ~KzFile_Win();
    KzFile_Win(const KzFile_Win&) = delete;
    KzFile_Win& operator=(const KzFile_Win&) = delete;
    // Only when not open: for writing (created anew, read and write) or
    // reading (must exist); no sharing; at offset 0.
    bool Open(bool forWriting);
    void Close();
    // True only when exactly `count` bytes moved; what moved goes to *moved.
    bool Read(void* buffer, DWORD count, DWORD* moved);
    bool Write(const void* buffer, DWORD count, DWORD* moved);
    // From the start, or from the current position.
    bool Seek(LONG offset, bool fromStart);
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    WCHAR path_[MAX_PATH] = {};
};

// The shared documents folder, made when missing.
bool GetCommonDocumentsPath(std::u16string* path);
// Calls back for every file of the folder (its text ends with a separator)
// that is neither a folder nor hidden nor system, until the callback answers
// 0; true also when nothing matches.
using KzFolderFileCallback = int (*)(const WCHAR* folder, const WCHAR* name, void* context);
bool EnumFolderFiles(const WCHAR* folder, KzFolderFileCallback callback, void* context);
bool RemoveFile(const WCHAR* path);
// Makes every missing folder from the drive down to the last separator.
bool CreateFolderPath(const WCHAR* path);

// Folder listings: FindFirstFileW, FindNextFileW, FindClose.
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/files/file_call.h"
#include "platform/files/files.h"
#include "platform/win32/user_process.h"

namespace {

// Type tag that KzWinReferenceHandle checks, so FindNextFileW and FindClose accept only handles
// made by FindFirstFileW.
OBJECT_TYPE g_findType{"FileFind"};

// A search's handle object: the entries it found and the next one to give.
class FindObject : public KzKernelObject {
  public:
    // Takes the whole listing at once, so entries added to or removed from the folder later are
    // not seen through this handle.
    explicit FindObject(std::vector<KzFileInfo> entries)
        : KzKernelObject(&g_findType), entries_(std::move(entries)) {}
    // The next entry, or null at the end.
    const KzFileInfo* Next() {
        // The lock lets threads share one handle: each call advances next_ once, so no entry is
        // given twice.
        std::lock_guard<std::mutex> hold(lock_);
        return next_ < entries_.size() ? &entries_[next_++] : nullptr;
    }

  private:
    std::mutex lock_;
    std::vector<KzFileInfo> entries_;
    std::size_t next_ = 0;
};

void Fill(const KzFileInfo& info, LPWIN32_FIND_DATAW data) {
    *data = WIN32_FIND_DATAW{};
    // The structure is zeroed first, so fields KzFilesFillData leaves alone are zero and cFileName
    // ends with a zero after the copied name.
    KzFilesFillData(info, data);
    // Names are at most 255 characters, so they always fit with their terminator.
    const std::size_t n = std::min<std::size_t>(info.name.size(), MAX_PATH - 1);
    std::copy_n(info.name.begin(), n, data->cFileName);
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
    KzWinPathRules rules;
    rules.wildcardsInLast = true;
    KzWinFilePath pattern;
    // The pattern is parsed before findData is checked, so a bad path reports its own error first;
    // wildcards are allowed only in the last name.
    KzFileSandbox* sandbox = KzFilesPrepare(fileName, &pattern, rules);
    if (sandbox == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    if (findData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<KzFileInfo> entries;
    if (!KzFilesSucceeded(sandbox->List(pattern, &entries))) {
        return INVALID_HANDLE_VALUE;
    }
    auto* search = new FindObject(std::move(entries));
    // List fails with ERROR_FILE_NOT_FOUND when nothing matches, so a successful listing holds at
    // least one entry and Next is not null here.
    Fill(*search->Next(), findData);
    return KzWinOpenNewObject(search, 0);
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData) {
    auto search = KzWinReferenceHandle<FindObject>(findFile, &g_findType);
    if (!search) {
        return FALSE;
    }
    if (findData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const KzFileInfo* next = search->Next();
    if (next == nullptr) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    Fill(*next, findData);
    return TRUE;
}

BOOL FindClose(HANDLE findFile) {
    auto search = KzWinReferenceHandle<FindObject>(findFile, &g_findType);
    if (!search) {
        return FALSE;
    }
    KzWinCurrentProcess()->CloseHandle(findFile);
    return TRUE;
}

// What every file call does first.
#include "platform/files/file_call.h"

#include <algorithm>

#include "platform/files/host_path.h"
#include "platform/io/process.h"
#include "platform/win32/user_process.h"

// The sandbox keeps a current folder for each process id, so both the active sandbox and a current
// process are needed; if either is missing the answer is the fixed root.
std::u16string KzFilesCurrentFolder() {
    KzFileSandbox* sandbox = KzFileSandboxActive();
    KzProcess* process = KzGetCurrentProcess();
    return sandbox && process ? sandbox->CurrentFolder(process->Id()) : u"C:\\";
}

KzFileSandbox* KzFilesPrepare(LPCWSTR path, KzWinFilePath* parsed, const KzWinPathRules& rules) {
    KzWinCurrentProcess();  // a file call outside a process is the caller's mistake
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *parsed = KzWinParseFilePath(path, KzFilesCurrentFolder(), rules);
    return KzFilesReach(*parsed);
}

// A parse error is reported before the target checks, and those before the sandbox check, so a bad
// path or a device keeps its own error even when no sandbox is open.
KzFileSandbox* KzFilesReach(const KzWinFilePath& parsed) {
    DWORD error = parsed.error;
    if (error == ERROR_SUCCESS && parsed.target == KzWinTarget::Device) {
        error = ERROR_FILE_NOT_FOUND;
    } else if (error == ERROR_SUCCESS && parsed.target == KzWinTarget::Network) {
        error = ERROR_BAD_NETPATH;
    }
    KzFileSandbox* sandbox = KzFileSandboxActive();
    if (error == ERROR_SUCCESS && (sandbox == nullptr || !sandbox->IsOpen())) {
        error = ERROR_PATH_NOT_FOUND;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    return sandbox;
}

KzFileSandbox* KzFilesLookUp(LPCWSTR path, KzWinFilePath* parsed, KzFileInfo* info) {
    KzFileSandbox* sandbox = KzFilesPrepare(path, parsed);
    // KzFilesSucceeded sets the last error from Info in both outcomes, so a successful lookup
    // leaves ERROR_SUCCESS behind.
    return sandbox != nullptr && KzFilesSucceeded(sandbox->Info(*parsed, info)) ? sandbox : nullptr;
}

bool KzFilesSucceeded(DWORD error) {
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

DWORD KzFilesCopyOut(std::u16string_view text, LPWSTR buffer, DWORD size) {
    // Example: for "abc", a size of 3 leaves no room for the terminator and answers 4; a size of 4
    // copies "abc\0" and answers 3. A null buffer always answers the needed size.
    if (buffer == nullptr || size <= text.size()) {
        return static_cast<DWORD>(text.size() + 1);
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

std::string KzFilesHostPath(std::u16string_view path) {
    // A string_view need not be terminated, so the path is copied into a string before its c_str
    // goes to KzFilesPrepare.
    const std::u16string text(path);
    KzWinFilePath parsed;
    KzFileSandbox* sandbox = KzFilesPrepare(text.c_str(), &parsed);
    std::string host;
    // On failure the answer is an empty string; KzFilesPrepare or HostPath has set the last error.
    if (sandbox == nullptr || !KzFilesSucceeded(sandbox->HostPath(parsed, &host))) {
        return {};
    }
    return host;
}

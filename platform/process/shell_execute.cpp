// ShellExecute: running a program by its file, through the same start as
// CreateProcess.
#include <string>

#include "platform/io/unicode_string.h"
#include "platform/process/program_search.h"
#include "platform/process/program_start.h"
#include "platform/win32/sync.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/user_process.h"

namespace {

// ShellExecute's answer is a number carried in an HINSTANCE; 32 or below is an error code.
HINSTANCE Answer(INT_PTR code) {
    return reinterpret_cast<HINSTANCE>(code);
}

HINSTANCE Execute(std::u16string_view operation, std::u16string_view file,
                  std::u16string_view parameters) {
    // An empty operation counts as open. Any other verb, compared without case, gets
    // SE_ERR_NOASSOC before any search.
    if (!operation.empty() && KzUpcase(operation) != u"OPEN") {
        return Answer(SE_ERR_NOASSOC);
    }
    KzProgramTable* table = KzProgramTableActive();
    // With no active table, every file is reported not found.
    const auto program = table == nullptr
                             ? std::nullopt
                             : KzFindProgramFile(*table, file, KzWinCurrentProcess()->ImagePath());
    if (!program) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return Answer(SE_ERR_FNF);
    }
    // The image path is quoted so the program sees it whole even with blanks in it, e.g.
    // "\"C:\\Program Files\\...\\Trellup.exe\" -delay=30".
    std::u16string commandLine = u"\"" + program->imagePath + u"\"";
    if (!parameters.empty()) {
        commandLine += u' ';
        commandLine += parameters;
    }
    PROCESS_INFORMATION started{};
    if (KzStartProgram(*program, std::move(commandLine), &started) != ERROR_SUCCESS) {
        // Any start failure becomes SE_ERR_OOM; the start's own error code is not passed on.
        return Answer(SE_ERR_OOM);
    }
    // The caller gets no handle to wait on; only the table's WaitForAll waits for the program.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return Answer(42);  // any value above 32 says success
}

}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR, int) {
    return Execute(KzWinWideView(operation), KzWinWideView(file), KzWinWideView(parameters));
}

HINSTANCE ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR, int) {
    // The narrow arguments are widened and then take the same path as ShellExecuteW.
    return Execute(KzWinWide(operation), KzWinWide(file), KzWinWide(parameters));
}

// The scripted common file dialogs.
#include "platform/shell/file_dialog.h"

#include <mutex>

#include "platform/files/files.h"
#include "platform/kernel/fiber_local.h"
#include "platform/win32/text_encoding.h"

namespace {

// Guards only g_answerer. Ask copies the answerer out under it and calls the copy with the lock
// released, so an answerer that itself calls KzShellSetFileDialogAnswerer does not block on this
// non-recursive mutex.
std::mutex g_fileDialogLock;
KzFileDialogAnswerer g_answerer;
// The extended error lives in a fiber-local slot, so CommDlgExtendedError reports what the calling
// fiber's last dialog left.
KzFiberLocal<DWORD> g_dialogError;
DWORD& DialogError() {
    return *g_dialogError;
}

// The answer, or nothing for a cancel. A path that must exist and does not
// is refused as the real dialog refuses it (the user must pick another):
// here that is a cancel.
std::optional<std::u16string> Ask(const KzFileDialogRequest& request) {
    KzFileDialogAnswerer answerer;
    {
        std::lock_guard<std::mutex> hold(g_fileDialogLock);
        answerer = g_answerer;
    }
    // Cleared before every request, so each cancel leaves the error at 0: no answerer, a nullopt
    // answer, or a missing file.
    DialogError() = 0;
    if (!answerer) {
        return std::nullopt;
    }
    std::optional<std::u16string> path = answerer(request);
    // Only OFN_FILEMUSTEXIST is checked here; OFN_PATHMUSTEXIST reaches the answerer in the flags
    // but nothing here acts on it.
    if (path && (request.flags & OFN_FILEMUSTEXIST) != 0 &&
        GetFileAttributesW(path->c_str()) == INVALID_FILE_ATTRIBUTES) {
        return std::nullopt;
    }
    return path;
}

BOOL Answer(bool save, OPENFILENAMEW* r) {
    // A null structure, a null buffer or a zero capacity fails before the answerer is asked, and
    // the error is not reset on this path.
    if (r == nullptr || r->lpstrFile == nullptr || r->nMaxFile == 0) {
        return FALSE;
    }
    // The buffer's current text goes to the answerer as the initial path; a null title becomes an
    // empty one.
    KzFileDialogRequest request{
        save, r->Flags, std::u16string(KzWinWideView(r->lpstrFile)),
        r->lpstrTitle != nullptr ? std::u16string(KzWinWideView(r->lpstrTitle)) : std::u16string()};
    const std::optional<std::u16string> path = Ask(request);
    if (!path) {
        return FALSE;
    }
    // The answer needs room for its terminator. With nMaxFile 4, "abc" fits and "abcd" does not;
    // then the buffer is left untouched and FNERR_BUFFERTOOSMALL is set.
    if (path->size() + 1 > r->nMaxFile) {
        DialogError() = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    std::copy(path->begin(), path->end(), r->lpstrFile);
    r->lpstrFile[path->size()] = 0;
    // nFileOffset is one past the last backslash or slash. For "C:\curve.bin" the slash is at 2,
    // so the offset is 3. nFileExtension is one past a dot in the file part (9 here); it is the
    // path's length when there is no dot or the only dot is in a directory. For "C:\a.b\c" the
    // offset is 7 and the extension is 8.
    const std::size_t slash = path->find_last_of(u"\\/");
    r->nFileOffset = static_cast<WORD>(slash == std::u16string::npos ? 0 : slash + 1);
    const std::size_t dot = path->find_last_of(u'.');
    r->nFileExtension = static_cast<WORD>(
        dot == std::u16string::npos || dot < r->nFileOffset ? path->size() : dot + 1);
    return TRUE;
}

BOOL AnswerNarrow(bool save, OPENFILENAMEA* r) {
    if (r == nullptr || r->lpstrFile == nullptr || r->nMaxFile == 0) {
        return FALSE;
    }
    // The narrow call goes through Answer with a wide scratch buffer of the same capacity. The
    // initial text is cut to nMaxFile - 1 units, so at least one zero stays as its terminator.
    std::u16string buffer(r->nMaxFile, u'\0');
    const std::u16string initial = KzWinWide(r->lpstrFile);
    std::copy_n(initial.begin(), std::min<std::size_t>(initial.size(), r->nMaxFile - 1),
                buffer.begin());
    const std::u16string title = KzWinWide(r->lpstrTitle);
    OPENFILENAMEW wide{};
    wide.lpstrFile = buffer.data();
    wide.nMaxFile = r->nMaxFile;
    wide.Flags = r->Flags;
    wide.lpstrTitle = r->lpstrTitle != nullptr ? title.c_str() : nullptr;
    if (!Answer(save, &wide)) {
        return FALSE;
    }
    const std::string narrow = KzWinNarrow(buffer.c_str());
    // Checked again after narrowing, because the narrow form can need more bytes than the wide
    // form has units.
    if (narrow.size() + 1 > r->nMaxFile) {
        DialogError() = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    std::copy(narrow.begin(), narrow.end(), r->lpstrFile);
    r->lpstrFile[narrow.size()] = 0;
    return TRUE;
}

}  // namespace

BOOL GetOpenFileNameW(OPENFILENAMEW* request) {
    return Answer(false, request);
}

BOOL GetSaveFileNameW(OPENFILENAMEW* request) {
    return Answer(true, request);
}

BOOL GetOpenFileNameA(OPENFILENAMEA* request) {
    return AnswerNarrow(false, request);
}

BOOL GetSaveFileNameA(OPENFILENAMEA* request) {
    return AnswerNarrow(true, request);
}

// Answers whatever the last dialog on this fiber stored: 0 or FNERR_BUFFERTOOSMALL.
DWORD CommDlgExtendedError() {
    return DialogError();
}

// Passing nullptr (an empty std::function) goes back to cancelling every dialog.
void KzShellSetFileDialogAnswerer(KzFileDialogAnswerer answerer) {
    std::lock_guard<std::mutex> hold(g_fileDialogLock);
    g_answerer = std::move(answerer);
}

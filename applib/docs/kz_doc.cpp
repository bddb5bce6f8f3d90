// Opening and saving a document. A save writes a temporary file first; only
// when that write succeeded does the file take the document's place, and
// only when that succeeded is the document clean again. A temporary file
// that is not used is deleted.
#include "applib/docs/kz_doc.h"

#include <ctime>

#include "applib/files/kz_file.h"
#include "applib/files/kz_file_errors.h"
#include "applib/files/kz_file_results.h"
#include "applib/files/kz_file_system.h"
#include "applib/files/kz_wide_path.h"
#include "platform/win32/win32.h"

void KzDoc::Progress(float percent) {
    if (progress_ != nullptr) {
        progress_("", percent, progressContext_);
    }
}

// Works on the full path. path_ and dirty_ change only when both the open and the read succeed, so
// a failed load keeps the earlier path.
KzResult KzDoc::Load(const KzStringEx& path, bool revert) {
    KzStringEx full(path);
    const KzResult made = KzFileSystem::Instance().FullPath(full, false);
    if (KzFailed(made)) {
        return made;
    }
    KzFile file(full);
    Progress(startPercent_);
    KzResult rc = file.Open(true, 0, false, false);
    if (KzSucceeded(rc)) {
        rc = revert ? ReadForRevert(&file) : Read(&file);
        if (KzSucceeded(rc)) {
            path_ = full;
            dirty_ = false;
        }
        // A read that succeeded stays a success whatever Close reports.
        file.Close();
    }
    // The end report comes even after a failed open or read. Only a failed FullPath returns before
    // both reports.
    Progress(endPercent_);
    return rc;
}

KzResult KzDoc::Open(const KzStringEx& path) {
    return Load(path, false);
}

KzResult KzDoc::Revert(const KzStringEx& path) {
    return Load(path, true);
}

// Only stamps the metadata with the current time in decimal seconds; nothing is written to the
// file here.
KzResult KzDoc::Write(IKzFile* /*file*/) {
    KzStringEx seconds;
    seconds.Format("%u", static_cast<unsigned>(std::time(nullptr)));
    metadata_.Set(KZ_META_WRITE_TIME, seconds.CStr());
    return 0;
}

KzResult KzDoc::Save() {
    if (path_.IsEmpty()) {
        return KZ_E_DOC_NO_PATH;
    }
    const KzFileSystem& files = KzFileSystem::Instance();
    KzStringEx temporary;
    const KzResult made = files.TempFileName(KzStringEx(), KzStringEx("temp"), &temporary);
    if (KzFailed(made)) {
        return made;
    }
    KzResult rc = 0;
    {
        KzFile file(temporary);
        rc = file.Open(false, 0, true, true);
        if (KzSucceeded(rc)) {
            rc = Write(&file);
            // The close result replaces rc only when Write succeeded, so the first failure is the
            // one returned. A failed close still stops the rename.
            const KzResult closed = file.Close();
            if (KzSucceeded(rc)) {
                rc = closed;
            }
        }
    }
    if (KzSucceeded(rc)) {
        // The written file replaces the document's file in one rename.
        KzWidePath from;
        KzWidePath to;
        // A path that cannot be made wide fails just like a failed rename, and both lead to the
        // cleanup below.
        if (!KzToWidePath(temporary, &from) || !KzToWidePath(path_, &to)) {
            rc = KZ_E_FS_BAD_PATH;
        } else if (!MoveFileExW(from.text, to.text, MOVEFILE_REPLACE_EXISTING)) {
            rc = KzFileSystemErrorFromWin32(GetLastError());
        }
    }
    // Any failure after the name was made deletes the temporary file, including a failed open, and
    // dirty_ stays as it was.
    if (KzFailed(rc)) {
        files.DeleteFile(temporary);
        return rc;
    }
    dirty_ = false;
    return 0;
}

KzResult KzDoc::SaveAs(const KzStringEx& path, bool truncate) {
    KzStringEx full(path);
    const KzResult made = KzFileSystem::Instance().FullPath(full, false);
    if (KzFailed(made)) {
        return made;
    }
    // Only the document's own path is saved through a temporary file. Any other path is opened and
    // written directly, and path_ moves there only after success.
    if (full.Compare(path_) == 0) {
        return Save();
    }
    KzFile file(full);
    KzResult rc = file.Open(false, 0, true, truncate);
    if (KzSucceeded(rc)) {
        rc = Write(&file);
        const KzResult closed = file.Close();
        if (KzSucceeded(rc)) {
            rc = closed;
        }
        if (KzSucceeded(rc)) {
            path_ = full;
            dirty_ = false;
        }
    }
    return rc;
}

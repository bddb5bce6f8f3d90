// The application object's folders: the per-user data folder and the string
// tables of one folder.
#include "applib/app/kz_app_taliq.h"
#include "applib/files/kz_file_system.h"
#include "applib/support/kz_string_path.h"

namespace {

// Registers each ".lang" file of the folder; the search always goes on.
bool AddLangFile(const KzStringEx& folder, const KzStringEx& name, bool isFolder, void* context) {
    if (isFolder || name.CharCount() < 6 ||
        name.Tail(name.CharCount() - 5).CompareNoCase(".lang") != 0) {
        return true;
    }
    KzStringEx path;
    KzJoinPath(path, folder, name);
    try {
        static_cast<KzStringManager*>(context)->AddFile(path.CStr());
    } catch (...) {
        // No memory for this path: it is not registered; nothing unwinds
        // through the search, which holds a find handle.
    }
    return true;
}

}  // namespace

std::uint32_t KzAppTaliq::DataFolder() {
    const KzResult rc =
        KzFileSystem::Instance().GetSpecialFolder(KZ_FOLDER_APP_DATA, 0, &dataFolder_);
    if (KzFailed(rc)) {
        return rc;
    }
    KzSetTrailingSeparator(dataFolder_, true);
    dataFolder_.Append("Kezmar\\Brenlow\\");
    return 0;
}

std::uint32_t KzAppTaliq::LoadStringTables(const char* folder) {
    if (folder == nullptr) {
        return 0x80000002;
    }
    KzFileSystem::Instance().FindFiles(KzStringEx(folder), false, AddLangFile, &strings_);
    return strings_.LoadFiles();
}

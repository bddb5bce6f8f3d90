/*
 * Checks paths before a run so that a bad output is found before anything is written.
 * KzFindFileClash turns each KzRunFile into an Identity once, through Identify, and then compares
 * every pair with Same. Same compares by device and inode when both files exist, else by resolved
 * place, so a file not yet made still clashes with another spelling of its path. KzSameFile is
 * that comparison for two bare paths.
 */
#include "tools/kzrun/file_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// A file as the file system knows it.
struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string place;  // where it is or would be made, links resolved
};

// Follows symbolic links in the last component (also to a file not yet
// made), then resolves the folders leading to it.
std::string Place(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    // At most 40 links are followed, so a loop of links ends. A relative target is read from the
    // link's own folder: /a/out.wav pointing to ../b/x.wav gives /a/../b/x.wav, which is
    // normalised below to /b/x.wav.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) {
            break;
        }
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    // weakly_canonical resolves links among the folders even when the last ones do not exist yet;
    // when it fails, the folder stays unresolved.
    const fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
    return ((ec ? p.parent_path() : folder) / p.filename()).lexically_normal().string();
}

Identity Identify(const KzRunFile& file) {
    Identity id;
    struct stat st {};
    // A stream gets no place, so a stream that is not a regular file matches nothing in Same.
    if (file.stream != nullptr) {
        // Only a regular file can be written over; a terminal or a pipe cannot clash.
        id.exists = ::fstat(::fileno(file.stream), &st) == 0 && S_ISREG(st.st_mode);
    } else {
        id.exists = ::stat(file.path.c_str(), &st) == 0;
        id.place = Place(file.path);
    }
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

bool Same(const Identity& a, const Identity& b) {
    if (a.exists && b.exists) {
        return a.device == b.device && a.inode == b.inode;
    }
    return !a.place.empty() && a.place == b.place;
}

}  // namespace

bool KzCheckOutputPath(const std::string& path, bool mayMakeFolder, std::string* error) {
    const fs::path file(path);
    if (path.empty() || !file.has_filename()) {
        *error = "'" + path + "' names no file";
        return false;
    }
    std::error_code ec;
    if (fs::is_directory(file, ec)) {
        *error = path + " is a folder";
        return false;
    }
    fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (!fs::exists(folder, ec)) {
        if (!mayMakeFolder) {
            *error = "cannot write " + path + ": the folder " + folder.string() + " does not exist";
            return false;
        }
        // The folder would be made in the nearest one that exists.
        while (!folder.empty() && !fs::exists(folder, ec)) {
            folder = folder.parent_path();
        }
        if (folder.empty()) {
            folder = ".";
        }
    }
    if (!fs::is_directory(folder, ec)) {
        *error = "cannot write " + path + ": " + folder.string() + " is not a folder";
        return false;
    }
    const bool exists = fs::exists(file, ec);
    // An existing file must itself be writable; a new one needs write and search permission on the
    // folder that will hold it.
    if (exists ? ::access(path.c_str(), W_OK) != 0 : ::access(folder.c_str(), W_OK | X_OK) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool KzMakeFolderOf(const std::string& path, std::string* error) {
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    // A bare name lies in the current folder, which is never made; create_directories makes every
    // missing level at once.
    if (folder.empty() || fs::is_directory(folder, ec)) {
        return true;
    }
    fs::create_directories(folder, ec);
    if (ec) {
        *error = "cannot make the folder " + folder.string() + " for " + path + ": " + ec.message();
        return false;
    }
    return true;
}

bool KzSameFile(const std::string& a, const std::string& b) {
    return Same(Identify({a, "", false, nullptr}), Identify({b, "", false, nullptr}));
}

std::string KzFindFileClash(const std::vector<KzRunFile>& files) {
    std::vector<Identity> ids;
    ids.reserve(files.size());
    for (const KzRunFile& file : files) {
        ids.push_back(Identify(file));
    }
    // Each pair is seen once, j against every earlier i, so the first clash in list order is
    // returned; pairs where neither file is written are skipped.
    for (std::size_t j = 1; j < files.size(); ++j) {
        for (std::size_t i = 0; i < j; ++i) {
            const KzRunFile& a = files[i];
            const KzRunFile& b = files[j];
            if ((!a.writes && !b.writes) || !Same(ids[i], ids[j])) {
                continue;
            }
            const std::string where = b.stream != nullptr ? a.path : b.path;
            if (a.writes && b.writes) {
                return a.what + " and " + b.what + " would both go to " + where;
            }
            const KzRunFile& writer = a.writes ? a : b;
            const KzRunFile& reader = a.writes ? b : a;
            return writer.what + " would overwrite " + reader.what + ", " + where;
        }
    }
    return {};
}

// The sandbox's host side: folders opened one step at a time relative to the
// last (never through a link), names found without case, share modes and
// attributes.
#include "platform/files/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "platform/files/files.h"
#include "platform/files/machine_folders.h"
#include "platform/io/unicode_string.h"

namespace {

using FileKey = std::pair<std::uint64_t, std::uint64_t>;  // host device and inode

// The attributes a file keeps (the folder bit comes from the host).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The folders every Windows machine has, made in a fresh sandbox.
constexpr std::u16string_view kStandardFolders[] = {KZ_SYSTEM_FOLDER, KZ_WINDOWS_TEMP_FOLDER,
                                                    KZ_TEMP_FOLDER};
// Host folders named by these letters, made under the sandbox root, stand for the drives; Locate
// opens the drive letter as the first host name.
constexpr char kDrives[] = {'C', 'D'};

}  // namespace

struct KzSandboxState {
    // Per host file, the handles open with data rights and what they share; OpenFile adds to these
    // and KzSandboxFile's destructor subtracts.
    struct ShareCounts {
        int opens = 0;
        int readers = 0;
        int writers = 0;
        int deleters = 0;
        int sharedRead = 0;
        int sharedWrite = 0;
        int sharedDelete = 0;
        // Counts a handle in (step 1) or out (step -1).
        void Count(bool read, bool write, bool remove, DWORD share, int step) {
            opens += step;
            readers += read ? step : 0;
            writers += write ? step : 0;
            deleters += remove ? step : 0;
            sharedRead += (share & FILE_SHARE_READ) ? step : 0;
            sharedWrite += (share & FILE_SHARE_WRITE) ? step : 0;
            sharedDelete += (share & FILE_SHARE_DELETE) ? step : 0;
        }
    };
    std::mutex lock;  // every operation on names, and the tables below
    // Descriptor of the host folder; every walk starts here, and the destructor closes it only
    // when it was opened.
    int root = -1;    // the sandbox's host folder
    std::map<FileKey, ShareCounts> shares;
    // Attribute records by device and inode, so they follow a file through renames; entries
    // without a record get defaults in AttributesOf.
    std::map<FileKey, DWORD> attributes;  // files and folders whose attributes were set

    ~KzSandboxState() {
        if (root >= 0) {
            close(root);
        }
    }
};

namespace {

// Atomic so any thread may read or swap the active sandbox without a sandbox's own lock.
std::atomic<KzFileSandbox*> g_active{nullptr};

// A host descriptor closed when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // Swapping hands the old descriptor to other, which closes it when it goes.
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int Get() const { return fd_; }
    // Gives up ownership; OpenFile uses it to hand the descriptor to a KzSandboxFile.
    int Release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// notFound lets a folder walk report ENOENT as ERROR_PATH_NOT_FOUND instead of
// ERROR_FILE_NOT_FOUND; errno values not listed become ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int error, DWORD notFound = ERROR_FILE_NOT_FOUND) {
    switch (error) {
        case ENOENT:
            return notFound;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ELOOP:
        case EROFS:
        case EBUSY:
        case ETXTBSY:
        case ENXIO:
        case ENODEV:
        case EXDEV:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_GEN_FAILURE;
    }
}

ULONGLONG FileTime(const timespec& t) {
    // Seconds from 1601 to 1970; FILETIME counts 100-nanosecond steps, so tv_sec 0 with tv_nsec 0
    // gives 116444736000000000, and times before 1601 give 0.
    constexpr long long kSecondsFrom1601 = 11644473600LL;
    if (t.tv_sec < -kSecondsFrom1601) {
        return 0;
    }
    return static_cast<ULONGLONG>(t.tv_sec + kSecondsFrom1601) * 10000000ULL +
           static_cast<ULONGLONG>(t.tv_nsec) / 100;
}

// Device and inode name a host file whatever its name, so share counts and attributes survive a
// rename and Move recognises a rename that only changes case.
FileKey KeyOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// An entry of a host folder that a Windows name reaches.
struct HostEntry {
    std::string hostName;
    std::u16string name;
    struct stat st {};
    bool refused = false;  // a link, device, pipe or socket
    bool IsFolder() const { return !refused && S_ISDIR(st.st_mode); }
    FileKey Key() const { return KeyOf(st); }
};

bool StatEntry(int folder, HostEntry& entry) {
    // AT_SYMLINK_NOFOLLOW stats a link itself, so a link is marked refused rather than followed to
    // its target.
    if (fstatat(folder, entry.hostName.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    entry.refused = !S_ISREG(entry.st.st_mode) && !S_ISDIR(entry.st.st_mode);
    return true;
}

// The entries of a host folder whose host names are Windows names that
// `wanted` takes, in host order.
std::vector<HostEntry> ReadFolder(int folder,
                                  const std::function<bool(std::u16string_view)>& wanted) {
    std::vector<HostEntry> out;
    // A descriptor of its own: the directory stream owns it and reads from its start.
    const int copy = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // fdopendir owns copy from here on and closedir closes it; on failure copy is closed by hand,
    // and folder stays open either way.
    DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return out;
    }
    while (const dirent* item = readdir(dir)) {
        HostEntry entry;
        entry.hostName = item->d_name;
        // Skipped: names that are not valid UTF-8, the dot entries, names Windows rejects, names
        // wanted declines, and entries fstatat cannot reach; refused entries are kept for the
        // caller to judge.
        if (!KzFromUtf8(entry.hostName, &entry.name) || entry.name == u"." || entry.name == u".." ||
            !KzWinIsValidName(entry.name) || !wanted(entry.name) || !StatEntry(folder, entry)) {
            continue;
        }
        out.push_back(std::move(entry));
    }
    closedir(dir);
    return out;
}

// The entry a valid Windows name finds in a folder: the host name spelt the
// same, else the first (by host name) that is the same without case.
std::optional<HostEntry> FindEntry(int folder, std::u16string_view name) {
    HostEntry exact;
    // The exact spelling is tried first with one stat, avoiding a folder scan when it exists.
    exact.hostName = KzToWtf8(name);
    exact.name = std::u16string(name);
    if (StatEntry(folder, exact)) {
        return exact;
    }
    std::optional<HostEntry> found;
    for (HostEntry& entry :
         ReadFolder(folder, [name](std::u16string_view n) { return KzWinSameName(n, name); })) {
        // Among several case variants the smallest host name wins, so with both "A.txt" and
        // "a.txt" present, byte order picks "A.txt".
        if (!found || entry.hostName < found->hostName) {
            found = std::move(entry);
        }
    }
    return found;
}

Fd OpenFolder(int parent, const std::string& hostName) {
    // O_NOFOLLOW makes opening a link fail, so a walk only enters real host folders.
    return Fd(openat(parent, hostName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Where a path leads: the folder holding its last name, and the entry there.
struct Located {
    DWORD error = ERROR_SUCCESS;
    Fd folder;          // holds the entry (for a drive's root: the drive's folder)
    bool root = false;  // the path is a drive's root
    std::u16string name;
    std::optional<HostEntry> entry;
    std::string hostPath;  // from the sandbox's folder, through the folders on the way
};

// Walks the path's folders. With `findLast` false the last name is not
// looked up (a pattern).
Located Locate(int root, const KzWinFilePath& path, bool findLast = true) {
    Located at;
    // The host path starts with the drive letter, "C" for drive C, and each step appends the host
    // spelling found, giving for example "C/Windows/System32".
    at.hostPath = std::string(1, static_cast<char>(path.drive));
    at.folder = OpenFolder(root, at.hostPath);
    if (!at.folder) {
        at.error = ERROR_PATH_NOT_FOUND;
        return at;
    }
    if (path.names.empty()) {
        at.root = true;
        HostEntry self;
        self.hostName = ".";
        // A drive's root stands as the entry "." of its own folder, stat'ed through the open
        // descriptor.
        fstat(at.folder.Get(), &self.st);
        at.entry = self;
        return at;
    }
    // Every name but the last must be a real folder: a refused entry gives ERROR_ACCESS_DENIED,
    // and a missing one or a file gives ERROR_PATH_NOT_FOUND.
    for (std::size_t i = 0; i + 1 < path.names.size(); ++i) {
        const std::optional<HostEntry> step = FindEntry(at.folder.Get(), path.names[i]);
        if (step && step->refused) {
            at.error = ERROR_ACCESS_DENIED;
            return at;
        }
        if (!step || !step->IsFolder()) {
            at.error = ERROR_PATH_NOT_FOUND;
            return at;
        }
        Fd next = OpenFolder(at.folder.Get(), step->hostName);
        if (!next) {
            at.error = ErrorFromErrno(errno, ERROR_PATH_NOT_FOUND);
            return at;
        }
        // Moving next in hands the previous folder to next, which closes it at the end of the
        // step, so the walk keeps one folder open.
        at.folder = std::move(next);
        at.hostPath += "/" + step->hostName;
    }
    at.name = path.names.back();
    if (!findLast) {
        return at;
    }
    // A missing last name is not an error here: entry stays empty and each caller decides, as
    // OpenFile does when it creates the file.
    at.entry = FindEntry(at.folder.Get(), at.name);
    if (at.entry && at.entry->refused) {
        at.error = ERROR_ACCESS_DENIED;
    } else if (at.entry && path.trailingSeparator && !at.entry->IsFolder()) {
        at.error = ERROR_INVALID_NAME;  // a separator after a file's name
    }
    if (at.entry) {
        // hostPath gains the last name only when it exists; for a missing name it ends at the
        // folder.
        at.hostPath += "/" + at.entry->hostName;
    }
    return at;
}

struct Rights {
    bool read = false;
    bool write = false;
    bool remove = false;
    bool Any() const { return read || write || remove; }
};

Rights RightsOf(ACCESS_MASK access) {
    Rights r;
    // GENERIC_ALL grants all three rights; access asking only for attributes or other bits gives
    // none, so such an open neither counts nor conflicts in the share check.
    r.read = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    r.write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    r.remove = (access & (DELETE | GENERIC_ALL)) != 0;
    return r;
}

// Windows's share check: an open that asks for data access must be allowed
// by every handle that counts, and must allow what they do.
bool ShareConflict(const KzSandboxState& state, const FileKey& key, const Rights& rights,
                   DWORD share) {
    auto it = state.shares.find(key);
    if (!rights.Any() || it == state.shares.end()) {
        return false;
    }
    const KzSandboxState::ShareCounts& c = it->second;
    // Example: one handle opened for reading that shares only FILE_SHARE_READ has opens 1, readers
    // 1, sharedRead 1, sharedWrite 0; a new open for writing conflicts because sharedWrite 0 is
    // below opens 1, and a new read with share 0 conflicts because readers is 1.
    return (rights.read && c.sharedRead < c.opens) || (rights.write && c.sharedWrite < c.opens) ||
           (rights.remove && c.sharedDelete < c.opens) ||
           (c.readers > 0 && (share & FILE_SHARE_READ) == 0) ||
           (c.writers > 0 && (share & FILE_SHARE_WRITE) == 0) ||
           (c.deleters > 0 && (share & FILE_SHARE_DELETE) == 0);
}

// The attributes the file calls report for an entry.
DWORD AttributesOf(const KzSandboxState& state, const HostEntry& entry) {
    auto it = state.attributes.find(entry.Key());
    // Folders always carry FILE_ATTRIBUTE_DIRECTORY plus any set bits; a file with no record reads
    // as FILE_ATTRIBUTE_ARCHIVE, and one whose record is 0 reads as FILE_ATTRIBUTE_NORMAL.
    if (entry.IsFolder()) {
        return FILE_ATTRIBUTE_DIRECTORY | (it != state.attributes.end() ? it->second : 0);
    }
    const DWORD kept = it != state.attributes.end() ? it->second : FILE_ATTRIBUTE_ARCHIVE;
    return kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
}

KzFileInfo InfoOf(const KzSandboxState& state, const HostEntry& entry, std::u16string name) {
    KzFileInfo info;
    info.name = std::move(name);
    info.attributes = AttributesOf(state, entry);
    // Folders report size 0; the creation time comes from st_ctim, the host's status-change time.
    info.size = entry.IsFolder() ? 0 : static_cast<ULONGLONG>(entry.st.st_size);
    info.creationTime = FileTime(entry.st.st_ctim);
    info.lastAccessTime = FileTime(entry.st.st_atim);
    info.lastWriteTime = FileTime(entry.st.st_mtim);
    return info;
}

// Runs `operation` on the entry a path finds, under the sandbox's lock; the
// path's own errors come first, then ERROR_FILE_NOT_FOUND when it finds none.
template <typename Operation>
DWORD OnEntry(KzSandboxState* state, const KzWinFilePath& path, Operation operation) {
    if (state == nullptr) {
        return ERROR_PATH_NOT_FOUND;
    }
    // Locate and the operation run under one hold of the lock, so no other name operation changes
    // the folders between finding the entry and acting on it.
    std::lock_guard<std::mutex> hold(state->lock);
    const Located at = Locate(state->root, path);
    if (at.error != ERROR_SUCCESS) {
        return at.error;
    }
    if (!at.entry) {
        return ERROR_FILE_NOT_FOUND;
    }
    return operation(at);
}

// The share check of an open for deleting (or renaming) a file.
bool DeleteConflict(const KzSandboxState& state, const HostEntry& entry) {
    Rights remove;
    remove.remove = true;
    // With delete access asked and every share flag set, only existing handles that withhold
    // FILE_SHARE_DELETE conflict.
    return ShareConflict(state, entry.Key(), remove,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

}  // namespace

KzSandboxFile::~KzSandboxFile() {
    // Only handles counted at open are uncounted; the record is erased when its last handle goes,
    // which keeps shares small.
    if (counted_) {
        std::lock_guard<std::mutex> hold(state_->lock);
        auto it = state_->shares.find({device_, inode_});
        if (it != state_->shares.end()) {
            it->second.Count(read_, write_, delete_, share_, -1);
            if (it->second.opens == 0) {
                state_->shares.erase(it);
            }
        }
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

KzFileSandbox::KzFileSandbox() = default;

KzFileSandbox::~KzFileSandbox() {
    // The global pointer is cleared first, so no caller reaches a sandbox that is being destroyed.
    if (KzFileSandboxActive() == this) {
        KzFileSandboxSetActive(nullptr);
    }
    state_.reset();
    // Only a folder this sandbox made under the host's temporary folder is removed, and only when
    // keep_ is not set; a folder the caller gave stays.
    if (made_ && !keep_) {
        std::error_code ignored;
        std::filesystem::remove_all(hostFolder_, ignored);  // removes links, never their targets
    }
}

bool KzFileSandbox::Open(const std::string& hostFolder, std::string* why) {
    std::error_code error;
    if (hostFolder.empty()) {
        // mkdtemp replaces the XXXXXX in place, which is why pattern is a mutable string that then
        // becomes hostFolder_.
        std::string pattern =
            (std::filesystem::temp_directory_path(error) / "kzsim-XXXXXX").string();
        if (error || mkdtemp(pattern.data()) == nullptr) {
            *why = "cannot make a folder under the host's temporary folder";
            return false;
        }
        hostFolder_ = pattern;
        made_ = true;
    } else {
        // A given folder may already exist; create_directories then succeeds and its contents are
        // kept.
        std::filesystem::create_directories(hostFolder, error);
        if (error) {
            *why = "cannot make " + hostFolder + ": " + error.message();
            return false;
        }
        hostFolder_ = hostFolder;
    }
    auto state = std::make_shared<KzSandboxState>();
    state->root = open(hostFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state->root < 0) {
        *why = "cannot open " + hostFolder_;
        return false;
    }
    for (char drive : kDrives) {
        const char name[2] = {drive, 0};
        // An existing drive folder (EEXIST) is accepted, so reopening an earlier sandbox folder
        // works.
        if (mkdirat(state->root, name, 0777) != 0 && errno != EEXIST) {
            *why = "cannot make the drive folders in " + hostFolder_;
            return false;
        }
    }
    // state_ is set before the folders are made because MakeFolderTree returns
    // ERROR_PATH_NOT_FOUND without it; on failure it is reset, leaving the sandbox unopened.
    state_ = std::move(state);
    for (std::u16string_view folder : kStandardFolders) {
        // Each standard folder is made with all its parents, and folders already there are left as
        // they are.
        const DWORD made = MakeFolderTree(KzWinParseFilePath(folder, u"C:\\"));
        if (made != ERROR_SUCCESS) {
            *why = "cannot make " + KzToWtf8(folder) + " in " + hostFolder_;
            state_.reset();
            return false;
        }
    }
    return true;
}

DWORD KzFileSandbox::Info(const KzWinFilePath& path, KzFileInfo* out) const {
    return OnEntry(state_.get(), path, [&](const Located& at) {
        *out = InfoOf(*state_, *at.entry, at.entry->name);
        return ERROR_SUCCESS;
    });
}

DWORD KzFileSandbox::SetAttributes(const KzWinFilePath& path, DWORD attributes) {
    return OnEntry(state_.get(), path, [&](const Located& at) {
        // Only the bits in kKeptAttributes are stored; a folder's directory bit is added back from
        // the host when read.
        state_->attributes[at.entry->Key()] = attributes & kKeptAttributes;
        return ERROR_SUCCESS;
    });
}

KzSandboxOpen KzFileSandbox::OpenFile(const KzWinFilePath& path, ACCESS_MASK access, DWORD share,
                                      DWORD disposition, DWORD attributes) {
    KzSandboxOpen out;
    if (!state_) {
        out.error = ERROR_PATH_NOT_FOUND;
        return out;
    }
    const Rights rights = RightsOf(access);
    std::lock_guard<std::mutex> hold(state_->lock);
    const Located at = Locate(state_->root, path);
    if (at.error != ERROR_SUCCESS) {
        out.error = at.error;
        return out;
    }
    if (at.root || (at.entry && at.entry->IsFolder())) {
        out.error = ERROR_ACCESS_DENIED;  // folders open only with backup semantics
        return out;
    }
    // A trailing separator on a missing name reaches here and is refused; Locate already rejected
    // one after an existing file's name.
    if (path.trailingSeparator) {
        out.error = ERROR_INVALID_NAME;
        return out;
    }
    const bool exists = at.entry.has_value();
    bool create = false;
    bool truncate = false;
    switch (disposition) {
        case CREATE_NEW:
            out.error = exists ? ERROR_FILE_EXISTS : ERROR_SUCCESS;
            create = true;
            break;
        case CREATE_ALWAYS:
            create = !exists;
            truncate = exists;
            break;
        case OPEN_EXISTING:
            out.error = exists ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
            break;
        case OPEN_ALWAYS:
            create = !exists;
            break;
        case TRUNCATE_EXISTING:
            out.error = exists ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
            truncate = true;
            break;
        default:
            out.error = ERROR_INVALID_PARAMETER;
            break;
    }
    // Past this point the entry exists or create is set, since the open-only dispositions fail on
    // a missing file, so one of the branches below opens fd.
    if (out.error != ERROR_SUCCESS) {
        return out;
    }
    Fd fd;
    FileKey key;
    if (exists) {
        key = at.entry->Key();
        const DWORD kept = AttributesOf(*state_, *at.entry);
        // CREATE_ALWAYS over a hidden or system file is denied unless attributes keeps that bit.
        const bool hiddenOrSystemDropped =
            disposition == CREATE_ALWAYS &&
            (((kept & FILE_ATTRIBUTE_HIDDEN) && !(attributes & FILE_ATTRIBUTE_HIDDEN)) ||
             ((kept & FILE_ATTRIBUTE_SYSTEM) && !(attributes & FILE_ATTRIBUTE_SYSTEM)));
        // A read-only file may still be opened for reading, but not for writing or truncating.
        if (((kept & FILE_ATTRIBUTE_READONLY) && (rights.write || truncate)) ||
            hiddenOrSystemDropped) {
            out.error = ERROR_ACCESS_DENIED;
            return out;
        }
        if (ShareConflict(*state_, key, rights, share)) {
            out.error = ERROR_SHARING_VIOLATION;
            return out;
        }
        // Not blocking: should the entry have become a pipe since it was
        // looked at, the open must not wait for a writer.
        const int mode = (rights.write || truncate) ? O_RDWR : O_RDONLY;
        fd = Fd(openat(at.folder.Get(), at.entry->hostName.c_str(),
                       mode | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat st {};
        // The open is checked again by descriptor: if the name now reaches something that is not a
        // regular file, or has another device and inode than the entry looked up, the open is
        // refused.
        if (!fd || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || KeyOf(st) != key) {
            out.error = fd ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
            return out;
        }
        // Truncation comes only after every check has passed, so a refused open never loses the
        // file's data.
        if (truncate && ftruncate(fd.Get(), 0) != 0) {
            out.error = ErrorFromErrno(errno);
            return out;
        }
        if (disposition == CREATE_ALWAYS) {
            // The replaced file keeps its earlier bits, gains the requested ones and is marked
            // archive, so a hidden file rewritten with FILE_ATTRIBUTE_HIDDEN stays hidden.
            state_->attributes[key] =
                (kept & kKeptAttributes) | (attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
        }
        if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) {
            // Success is reported with ERROR_ALREADY_EXISTS as the last error, which tells the
            // caller the file was already there.
            out.lastError = ERROR_ALREADY_EXISTS;
        }
    } else if (create) {
        // O_EXCL makes creation fail if the name appeared since Locate looked; the new file takes
        // the caller's spelling.
        fd = Fd(openat(at.folder.Get(), KzToWtf8(at.name).c_str(),
                       O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
        struct stat st {};
        if (!fd || fstat(fd.Get(), &st) != 0) {
            out.error = ErrorFromErrno(errno);
            return out;
        }
        key = KeyOf(st);
        // A new file's record starts with its requested kept bits plus FILE_ATTRIBUTE_ARCHIVE.
        state_->attributes[key] = (attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    }
    // Blocking mode is restored now that the descriptor holds a regular file, so later reads and
    // writes wait normally.
    fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    std::unique_ptr<KzSandboxFile> file(new KzSandboxFile);
    file->state_ = state_;
    file->device_ = key.first;
    file->inode_ = key.second;
    file->read_ = rights.read;
    file->write_ = rights.write;
    file->delete_ = rights.remove;
    file->share_ = share;
    // Opens with no data rights are not counted, so they neither block nor are blocked by other
    // handles.
    if (rights.Any()) {
        state_->shares[key].Count(rights.read, rights.write, rights.remove, share, 1);
        file->counted_ = true;
    }
    file->fd_ = fd.Release();
    out.file = std::move(file);
    return out;
}

DWORD KzFileSandbox::Delete(const KzWinFilePath& path) {
    return OnEntry(state_.get(), path, [&](const Located& at) -> DWORD {
        // Folders must go through RemoveFolder, and a read-only file is refused before the share
        // check.
        if (at.root || at.entry->IsFolder() ||
            (AttributesOf(*state_, *at.entry) & FILE_ATTRIBUTE_READONLY)) {
            return ERROR_ACCESS_DENIED;
        }
        if (DeleteConflict(*state_, *at.entry)) {
            return ERROR_SHARING_VIOLATION;
        }
        if (unlinkat(at.folder.Get(), at.entry->hostName.c_str(), 0) != 0) {
            return ErrorFromErrno(errno);
        }
        // The record is dropped so a later file reusing the device and inode does not inherit
        // these attributes.
        state_->attributes.erase(at.entry->Key());
        return ERROR_SUCCESS;
    });
}

DWORD KzFileSandbox::Move(const KzWinFilePath& from, const KzWinFilePath& to, bool replace) {
    if (!state_) {
        return ERROR_PATH_NOT_FOUND;
    }
    std::lock_guard<std::mutex> hold(state_->lock);
    // Both ends are found under a single hold of the lock; the source must exist, while the target
    // may be missing.
    const Located source = Locate(state_->root, from);
    if (source.error != ERROR_SUCCESS) {
        return source.error;
    }
    if (!source.entry) {
        return ERROR_FILE_NOT_FOUND;
    }
    const Located target = Locate(state_->root, to);
    if (target.error != ERROR_SUCCESS) {
        return target.error;
    }
    if (source.root || target.root) {
        return ERROR_ACCESS_DENIED;
    }
    // A trailing separator on the new name is allowed only when a folder is moved.
    if (to.trailingSeparator && !source.entry->IsFolder()) {
        return ERROR_INVALID_NAME;
    }
    if (DeleteConflict(*state_, *source.entry)) {
        return ERROR_SHARING_VIOLATION;
    }
    const std::string newName = KzToWtf8(target.name);
    // Same device and inode means a rename onto another spelling of the same file, such as a.txt
    // to A.TXT, which only changes the case.
    const bool sameFile = target.entry && target.entry->Key() == source.entry->Key();
    if (target.entry && !sameFile) {
        if (!replace) {
            return ERROR_ALREADY_EXISTS;
        }
        // Replacing is for files only: a folder on either side, or a read-only target, is refused.
        if (target.entry->IsFolder() || source.entry->IsFolder() ||
            (AttributesOf(*state_, *target.entry) & FILE_ATTRIBUTE_READONLY)) {
            return ERROR_ACCESS_DENIED;
        }
        if (DeleteConflict(*state_, *target.entry)) {
            return ERROR_SHARING_VIOLATION;
        }
        // The replaced file spelt in another case is another host name.
        if (target.entry->hostName != newName &&
            unlinkat(target.folder.Get(), target.entry->hostName.c_str(), 0) != 0) {
            return ErrorFromErrno(errno);
        }
        state_->attributes.erase(target.entry->Key());
    }
    // When the target's host name equals newName, renameat replaces it in one step; otherwise it
    // was unlinked above. The moved file keeps its device and inode, so its attributes follow it.
    if (renameat(source.folder.Get(), source.entry->hostName.c_str(), target.folder.Get(),
                 newName.c_str()) != 0) {
        // A folder moved into itself: Windows finds it in use.
        return errno == EINVAL ? ERROR_SHARING_VIOLATION : ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

DWORD KzFileSandbox::MakeFolder(const KzWinFilePath& path) {
    if (!state_) {
        return ERROR_PATH_NOT_FOUND;
    }
    std::lock_guard<std::mutex> hold(state_->lock);
    const Located at = Locate(state_->root, path);
    if (at.error != ERROR_SUCCESS) {
        return at.error;
    }
    if (at.root) {
        return ERROR_ACCESS_DENIED;
    }
    // Any existing entry, file or folder, gives ERROR_ALREADY_EXISTS; the new folder is named with
    // the caller's spelling.
    if (at.entry) {
        return ERROR_ALREADY_EXISTS;
    }
    if (mkdirat(at.folder.Get(), KzToWtf8(at.name).c_str(), 0777) != 0) {
        return ErrorFromErrno(errno, ERROR_PATH_NOT_FOUND);
    }
    return ERROR_SUCCESS;
}

DWORD KzFileSandbox::MakeFolderTree(const KzWinFilePath& path) {
    if (!state_) {
        return ERROR_PATH_NOT_FOUND;
    }
    std::lock_guard<std::mutex> hold(state_->lock);
    Fd folder = OpenFolder(state_->root, std::string(1, static_cast<char>(path.drive)));
    if (!folder) {
        return ERROR_PATH_NOT_FOUND;
    }
    // Existing folders are entered by their host spelling and missing ones are made, so a second
    // run succeeds; a file in the way gives ERROR_ALREADY_EXISTS at the last name and
    // ERROR_PATH_NOT_FOUND before it.
    for (std::size_t i = 0; i < path.names.size(); ++i) {
        const std::optional<HostEntry> step = FindEntry(folder.Get(), path.names[i]);
        std::string hostName;
        if (step) {
            if (step->refused) {
                return ERROR_ACCESS_DENIED;
            }
            if (!step->IsFolder()) {
                return i + 1 == path.names.size() ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND;
            }
            hostName = step->hostName;
        } else {
            hostName = KzToWtf8(path.names[i]);
            if (mkdirat(folder.Get(), hostName.c_str(), 0777) != 0) {
                return ErrorFromErrno(errno, ERROR_PATH_NOT_FOUND);
            }
        }
        Fd next = OpenFolder(folder.Get(), hostName);
        if (!next) {
            return ErrorFromErrno(errno, ERROR_PATH_NOT_FOUND);
        }
        folder = std::move(next);
    }
    return ERROR_SUCCESS;
}

DWORD KzFileSandbox::RemoveFolder(const KzWinFilePath& path) {
    return OnEntry(state_.get(), path, [&](const Located& at) -> DWORD {
        // Read-only is checked before the folder test, so a read-only file also gets
        // ERROR_ACCESS_DENIED rather than ERROR_DIRECTORY.
        if (at.root || (AttributesOf(*state_, *at.entry) & FILE_ATTRIBUTE_READONLY)) {
            return ERROR_ACCESS_DENIED;
        }
        if (!at.entry->IsFolder()) {
            return ERROR_DIRECTORY;
        }
        if (unlinkat(at.folder.Get(), at.entry->hostName.c_str(), AT_REMOVEDIR) != 0) {
            // POSIX lets rmdir report a non-empty folder as EEXIST or ENOTEMPTY; both become
            // ERROR_DIR_NOT_EMPTY.
            return errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno);
        }
        state_->attributes.erase(at.entry->Key());
        return ERROR_SUCCESS;
    });
}

DWORD KzFileSandbox::List(const KzWinFilePath& pattern, std::vector<KzFileInfo>* out) const {
    out->clear();
    if (!state_) {
        return ERROR_PATH_NOT_FOUND;
    }
    if (pattern.names.empty() || pattern.trailingSeparator) {
        return ERROR_FILE_NOT_FOUND;  // no name to match
    }
    std::lock_guard<std::mutex> hold(state_->lock);
    // findLast false keeps Locate from looking up the pattern itself as a name; only its folders
    // are walked.
    const Located at = Locate(state_->root, pattern, false);
    if (at.error != ERROR_SUCCESS) {
        return at.error;
    }
    const std::u16string& match = pattern.names.back();
    std::vector<HostEntry> entries =
        ReadFolder(at.folder.Get(),
                   [&match](std::u16string_view name) { return KzWinMatchPattern(match, name); });
    std::vector<KzFileInfo> found;
    for (const HostEntry& entry : entries) {
        // Refused entries (links, devices and the like) are left out of listings.
        if (!entry.refused) {
            found.push_back(InfoOf(*state_, entry, entry.name));
        }
    }
    // Sorted without case; stable_sort keeps host order among names that fold to the same text.
    std::stable_sort(found.begin(), found.end(), [](const KzFileInfo& a, const KzFileInfo& b) {
        return KzWinFoldCase(a.name) < KzWinFoldCase(b.name);
    });
    // More than one name means the pattern sits in a folder below a drive's root: C:\* lists no
    // dot entries, C:\Work\* does.
    if (pattern.names.size() > 1) {
        // A folder below a drive's root lists itself and its parent first.
        for (const char* dots : {"..", "."}) {
            HostEntry self;
            self.hostName = dots;
            if (KzWinMatchPattern(match, KzToU16(std::string_view(dots))) &&
                fstatat(at.folder.Get(), dots, &self.st, AT_SYMLINK_NOFOLLOW) == 0) {
                found.insert(found.begin(), InfoOf(*state_, self, KzToU16(std::string_view(dots))));
            }
        }
    }
    // When nothing matched, dot entries included, the result is ERROR_FILE_NOT_FOUND and out stays
    // empty.
    if (found.empty()) {
        return ERROR_FILE_NOT_FOUND;
    }
    *out = std::move(found);
    return ERROR_SUCCESS;
}

DWORD KzFileSandbox::HostPath(const KzWinFilePath& path, std::string* out) const {
    // The host path joins hostFolder_ with the host spellings Locate found, such as
    // hostFolder_/C/Windows/System32/x.dll for any case of that Windows path.
    return OnEntry(state_.get(), path, [&](const Located& at) {
        *out = hostFolder_ + "/" + at.hostPath;
        return ERROR_SUCCESS;
    });
}

DWORD KzFileSandbox::WriteWholeFile(std::u16string_view fullPath, std::string_view bytes) {
    // Relative text is read against C:\, not against a process's current folder.
    const KzWinFilePath path = KzWinParseFilePath(fullPath, u"C:\\");
    if (path.error != ERROR_SUCCESS || path.target != KzWinTarget::File || path.names.empty()) {
        return path.error != ERROR_SUCCESS ? path.error : ERROR_INVALID_NAME;
    }
    // The parent folders are made first, so a file deep in a fresh sandbox needs no earlier
    // MakeFolder calls.
    KzWinFilePath folder = path;
    folder.names.pop_back();
    DWORD error = MakeFolderTree(folder);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // Share mode 0 makes any other data open of this file a sharing violation while opened holds
    // it.
    KzSandboxOpen opened = OpenFile(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (opened.error != ERROR_SUCCESS) {
        return opened.error;
    }
    // write may take fewer bytes than asked, so the loop continues from done, and EINTR retries
    // the same step.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n =
            write(opened.file->Descriptor(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ErrorFromErrno(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return ERROR_SUCCESS;
}

std::u16string KzFileSandbox::CurrentFolder(ULONG processId) const {
    std::lock_guard<std::mutex> hold(folderLock_);
    auto it = currentFolders_.find(processId);
    // A process with no recorded folder starts at C:\.
    return it != currentFolders_.end() ? it->second : u"C:\\";
}

void KzFileSandbox::SetCurrentFolder(ULONG processId, std::u16string folder) {
    // Kept by process id, which the machine never gives twice; the record is
    // a few bytes and goes with the sandbox.
    std::lock_guard<std::mutex> hold(folderLock_);
    currentFolders_[processId] = std::move(folder);
}

void KzFileSandboxSetActive(KzFileSandbox* sandbox) {
    g_active.store(sandbox);
}

KzFileSandbox* KzFileSandboxActive() {
    return g_active.load();
}

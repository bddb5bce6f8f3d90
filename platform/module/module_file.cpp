// Reading a module's mark from its ELF section headers, and the private
// copies of module files.
#include "platform/module/module_file.h"

#include <elf.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace {

// The parse finds the mark by looking up each section's name in the section name table, so the
// section can sit anywhere in the file.
constexpr char kMarkSection[] = ".kz_module";  // cmake/KzSharedModule.cmake writes it
constexpr char kMarkMagic[8] = {'K', 'Z', 'M', 'O', 'D', 'U', 'L', 'E'};
// The mark's 16 bytes are the 8-byte magic, then the word size as a little-endian 32-bit value at
// offset 8, then the version at offset 12, which must read 1.
constexpr std::size_t kMarkSize = 16;
// Bounds for what the parse reads of a file: section tables and the section
// name table of real modules are far smaller.
constexpr std::uint64_t kMostSections = 4096;
// 1u << 20 is 1 MiB. With kMostSections this caps the allocations: at most 4096 headers of 64
// bytes (256 KiB), plus the name table.
constexpr std::uint64_t kMostNameTable = 1u << 20;

// Builds the value from single bytes, so the result does not depend on the host's byte order:
// bytes 40 00 00 00 give 64.
std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The folder of this host process's copies, made on first use.
class CopyFolder {
  public:
    // Runs when the function-local static is destroyed at normal exit. It deletes the folder and
    // any copies still in it, and ignores errors.
    ~CopyFolder() {
        std::lock_guard<std::mutex> hold(lock_);
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    // Empty when it cannot be made.
    std::string Path() {
        // The folder is made once under the lock and later calls return it. When mkdtemp fails,
        // path_ stays empty, so the next call tries again.
        std::lock_guard<std::mutex> hold(lock_);
        if (!path_.empty()) {
            return path_;
        }
        const char* tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp.
        const std::filesystem::path base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        // Stale folders are swept before this process makes its own.
        RemoveFoldersOfEndedHosts(base);
        std::string name =
            (base / ("kz-modules-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        // mkdtemp rewrites the six X's in place, hence name.data(). The pid in the name, as in
        // "kz-modules-4242-Ab12Cd", lets other hosts check whether the owner still runs.
        if (::mkdtemp(name.data()) != nullptr) {
            path_ = name;
        }
        return path_;
    }

  private:
    // Folders "kz-modules-<pid>-..." of host processes that no longer run
    // (a host that crashed could not remove its own).
    static void RemoveFoldersOfEndedHosts(const std::filesystem::path& base) {
        std::error_code error;
        // If base cannot be listed, error is set and the loop sees no entries.
        for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("kz-modules-", 0) != 0) {
                continue;
            }
            // Skips the 11 characters of "kz-modules-". strtol stops at the next '-', so
            // "kz-modules-4242-x" gives 4242. A name with no digits gives 0, which the pid > 0
            // test skips.
            const long pid = std::strtol(name.c_str() + 11, nullptr, 10);
            // Signal 0 only probes. Only ESRCH counts as ended, so a living process of another
            // user, which gives EPERM, keeps its folder.
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
                std::error_code ignored;
                std::filesystem::remove_all(entry.path(), ignored);
            }
        }
    }

    std::mutex lock_;
    std::string path_;
};

CopyFolder& Folder() {
    static CopyFolder folder;
    return folder;
}

// A counter shared by all copies in this host. fetch_add hands each thread its own number, so two
// copies of one file with one tag get different names.
std::atomic<unsigned> g_nextCopy{1};

}  // namespace

unsigned KzModuleFileWordSize(const std::string& hostFile) {
    std::ifstream in(hostFile, std::ios::binary);
    std::error_code error;
    // The file's size bounds every read of the parse. A file that cannot be opened or sized gives
    // 0, the same as a file without the mark.
    const std::uintmax_t size = std::filesystem::file_size(hostFile, error);
    if (!in || error) {
        return 0;
    }
    return KzModuleMarkWordSize(size, [&](std::uint64_t offset, void* out, std::uint64_t count) {
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
        // A short read shows in gcount and makes the reader return false.
        return static_cast<std::uint64_t>(in.gcount()) == count;
    });
}

unsigned KzModuleMarkWordSize(std::uint64_t size, const KzModuleByteReader& reader) {
    // Every read is checked against the image's size before it is made.
    const auto read = [&](std::uint64_t offset, void* out, std::uint64_t count) {
        // offset <= size is checked first, so size - offset cannot wrap. With size 100, offset 10
        // and count UINT64_MAX, the read is refused rather than overflowing the sum.
        return offset <= size && count <= size - offset && reader(offset, out, count);
    };
    // Only a little-endian 64-bit shared object passes. It must also have the standard section
    // header size, 1 to 4096 sections and a name-table index inside the table.
    Elf64_Ehdr header{};
    if (!read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_type != ET_DYN || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shnum == 0 || header.e_shnum > kMostSections ||
        header.e_shstrndx >= header.e_shnum) {
        return 0;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    // e_shnum is at most 4096, so the byte count (at most 262144) cannot overflow.
    if (!read(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
        return 0;
    }
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (names.sh_size == 0 || names.sh_size > kMostNameTable) {
        return 0;
    }
    std::vector<char> nameTable(names.sh_size);
    if (!read(names.sh_offset, nameTable.data(), nameTable.size())) {
        return 0;
    }
    // After this, strcmp from any sh_name inside the table stops inside it, even when the file's
    // table lacks a final NUL.
    nameTable.back() = '\0';  // every name ends inside the table
    // The first section with the mark's name decides the result: if its mark is malformed, the
    // parse returns 0 without looking at later sections.
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_name >= nameTable.size() ||
            std::strcmp(&nameTable[section.sh_name], kMarkSection) != 0) {
            continue;
        }
        unsigned char mark[kMarkSize];
        if (section.sh_type != SHT_PROGBITS || section.sh_size < kMarkSize ||
            !read(section.sh_offset, mark, kMarkSize) ||
            std::memcmp(mark, kMarkMagic, sizeof kMarkMagic) != 0 || Le32(mark + 12) != 1) {
            return 0;
        }
        const std::uint32_t wordSize = Le32(mark + 8);
        // Any other word size, such as 16, gives 0.
        return wordSize == 32 || wordSize == 64 ? wordSize : 0;
    }
    return 0;
}

KzModuleCopy::~KzModuleCopy() {
    Remove();
}

bool KzModuleCopy::Make(const std::string& hostFile, const std::string& tag, std::string* why) {
    const std::string folder = Folder().Path();
    if (folder.empty()) {
        *why = "no folder for the copies of modules";
        return false;
    }
    const std::filesystem::path copy =
        std::filesystem::path(folder) / (std::to_string(g_nextCopy.fetch_add(1)) + "-" + tag + "-" +
                                         std::filesystem::path(hostFile).filename().string());
    std::error_code error;
    // With the default options, copy_file fails when the target already exists.
    if (!std::filesystem::copy_file(hostFile, copy, error)) {
        *why = error.message();
        return false;
    }
    // path_ is set only on success, so after a failed Make the object holds nothing and Remove
    // does nothing.
    path_ = copy.string();
    return true;
}

void KzModuleCopy::Remove() {
    // Clearing path_ makes a second call, such as the one in the destructor, a no-op. Errors from
    // remove are ignored.
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        path_.clear();
    }
}

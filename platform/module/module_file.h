// Internal to the module loader: what it reads of a module file before it
// maps it, and the private copies it maps (one per load into a process).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The word size (32 or 64) in the mark that kz_shared_module puts into every
// module (section ".kz_module": "KZMODULE", the word size and the mark's
// version, 1, as two little-endian 32-bit words); 0 when the file is no
// module of ours or cannot be read.
unsigned KzModuleFileWordSize(const std::string& hostFile);

// The same read of a module's bytes (its ELF header, section table and the
// sections it needs), through `read`: `count` bytes at `offset` of an image
// of `size` bytes, false when they are not all there.
using KzModuleByteReader =
    std::function<bool(std::uint64_t offset, void* out, std::uint64_t count)>;
unsigned KzModuleMarkWordSize(std::uint64_t size, const KzModuleByteReader& read);

// A private copy of a module file, which the host's loader maps as a library
// of its own (it maps a file once however often it is opened, telling files
// apart by device and inode). Copies live in a folder of the host process
// under TMPDIR (or /tmp), removed when the host process ends; the folders of
// host processes that ended without removing theirs are removed too.
class KzModuleCopy {
  public:
    KzModuleCopy() = default;
    ~KzModuleCopy();
    KzModuleCopy(const KzModuleCopy&) = delete;
    KzModuleCopy& operator=(const KzModuleCopy&) = delete;

    // Copies the file; false (with the reason in *why) when it cannot.
    bool Make(const std::string& hostFile, const std::string& tag, std::string* why);
    const std::string& Path() const { return path_; }
    // Removes the copy (the loader has unmapped it).
    void Remove();

  private:
    std::string path_;
};

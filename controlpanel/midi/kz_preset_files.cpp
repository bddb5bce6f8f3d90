// The preset folder and the preset files on disk.
#include "controlpanel/midi/kz_preset_files.h"

#include "controlpanel/applet/kz_os_wrappers.h"
#include "platform/files/win_path.h"
#include "platform/win32/text_encoding.h"

namespace {

// Appended to the shared documents path, which GetPresetFolder first ends with a separator. The
// folder therefore keeps its own trailing separator, and PresetPath can join a bare name straight
// on.
constexpr std::u16string_view kPresetSubfolder = u"Kezmar\\Orbly\\MIDI Presets\\";

// This is a function-local static that holds the folder once GetPresetFolder has built it. Every
// failure to build or create the folder clears it again, so an empty value means the folder is not
// known, and PresetFolder returns it empty.
std::u16string& RememberedFolder() {
    static std::u16string folder;
    return folder;
}

// The preset's full path; empty when the name is not a bare preset name or
// the path would not fit a file call (the file wrapper would cut it).
std::u16string PresetPath(const WCHAR* name) {
    // GetPresetFolder runs on every call, so a folder removed since the last file call is created
    // again before the path is built.
    if (name == nullptr || !GetPresetFolder()) {
        return {};
    }
    const std::u16string_view text = KzWinWideView(name);
    if (!IsValidPresetName(text)) {
        return {};
    }
    std::u16string path = RememberedFolder() + std::u16string(text);
    // The limit is checked on the joined path, not on the name alone. A valid name of 255
    // characters can still overflow once the folder is in front of it.
    return path.size() <= KZ_WIN_MAX_FILE_PATH ? path : std::u16string{};
}

// Adapts an open file to the reader's byte source. It holds a reference to the file, so the file
// must outlive it; ReadPresetFile keeps both on its stack.
class FileSource : public KzPresetSource {
  public:
    explicit FileSource(KzFile_Win& file) : file_(file) {}
    bool Read(void* buffer, std::uint32_t count) override {
        return file_.Read(buffer, count, nullptr);
    }
    bool Skip(std::uint32_t count) override {
        // The limit keeps the cast to LONG within range. ReadPresetStream itself never asks to
        // skip more than KZ_PRESET_MAX_CHUNK_BYTES.
        return count <= KZ_PRESET_MAX_CHUNK_BYTES && file_.Seek(static_cast<LONG>(count), false);
    }

  private:
    KzFile_Win& file_;
};

class FileSink : public KzPresetSink {
  public:
    explicit FileSink(KzFile_Win& file) : file_(file) {}
    bool Write(const void* buffer, std::uint32_t count) override {
        return file_.Write(buffer, count, nullptr);
    }
    bool PatchFormSize(std::uint32_t size) override {
        // The size is stored big-endian, like every u32 of the format. For example, 0x0000012A
        // becomes the bytes 00 00 01 2A at offset 4, right after the "FORM" tag.
        const std::uint8_t bytes[4] = {
            static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
            static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
        return file_.Seek(4, true) && file_.Write(bytes, 4, nullptr);
    }

  private:
    KzFile_Win& file_;
};

}  // namespace

bool IsValidPresetName(std::u16string_view name) {
    if (name.empty() || name.size() > KZ_PRESET_NAME_MAX_CHARS || !KzWinIsValidName(name) ||
        KzWinIsDeviceName(name)) {
        return false;
    }
    // The file system drops trailing periods and spaces ("." and ".." included), so such a
    // name would reach another file than the one named.
    return name.back() != u'.' && name.back() != u' ';
}

// The path is built only on the first call, or after a failure has cleared it. Later calls only
// make sure that the folder still exists.
bool GetPresetFolder() {
    std::u16string& folder = RememberedFolder();
    if (folder.empty()) {
        std::u16string documents;
        if (!GetCommonDocumentsPath(&documents) || documents.empty()) {
            return false;
        }
        if (documents.back() != u'\\') {
            documents += u'\\';
        }
        folder = documents + std::u16string(kPresetSubfolder);
        // A folder too long for a file call is forgotten, so the next call tries to build it again
        // instead of reusing it.
        if (folder.size() > KZ_WIN_MAX_FOLDER_PATH) {
            folder.clear();
            return false;
        }
    }
    // Made again when it went missing since it was first made.
    if (!CreateFolderPath(folder.c_str())) {
        folder.clear();
        return false;
    }
    return true;
}

std::u16string PresetFolder() {
    return RememberedFolder();
}

void EnumPresetFiles(KzPresetNameCallback callback, void* context) {
    if (callback == nullptr || !GetPresetFolder()) {
        return;
    }
    // Carries the caller's callback and context through the single context pointer of
    // EnumFolderFiles. A lambda converts to a plain function pointer only when it has no captures.
    struct Listing {
        KzPresetNameCallback callback;
        void* context;
    } listing{callback, context};
    EnumFolderFiles(
        RememberedFolder().c_str(),
        [](const WCHAR*, const WCHAR* name, void* context) -> int {
            auto* l = static_cast<Listing*>(context);
            // A file the preset calls would refuse is not offered.
            if (!IsValidPresetName(KzWinWideView(name))) {
                // Returning 1 lets the listing go on past a refused file. The caller's false
                // becomes 0, which ends the listing as the header promises.
                return 1;
            }
            return l->callback(name, l->context) ? 1 : 0;
        },
        &listing);
}

bool ReadPresetFile(const WCHAR* name, KzPresetRecordSink take, void* context) {
    const std::u16string path = PresetPath(name);
    if (path.empty()) {
        return false;
    }
    KzFile_Win file(path.c_str());
    if (!file.Open(false)) {
        return false;
    }
    FileSource source(file);
    return ReadPresetStream(source, take, context);
}

bool WritePresetFile(const WCHAR* name, KzPresetRecordSource next, void* context) {
    const std::u16string path = PresetPath(name);
    if (path.empty()) {
        return false;
    }
    KzFile_Win file(path.c_str());
    // Open(true) is the create-or-truncate open that the header describes; ReadPresetFile uses
    // Open(false) on an existing file.
    if (!file.Open(true)) {
        return false;
    }
    FileSink sink(file);
    return WritePresetStream(sink, next, context);
}

bool DeletePresetFile(const WCHAR* name) {
    const std::u16string path = PresetPath(name);
    // A name that is not valid never reaches RemoveFile. Updating the preset box is left to the
    // caller.
    return !path.empty() && RemoveFile(path.c_str());
}

// KzDoc: the base of documents that live in one file. A document class
// supplies Read and Write; the base opens, reverts and saves (through a
// temporary file that then takes the document file's place), keeps the path,
// the dirty flag and the metadata, and reports progress.
#pragma once

#include <cstdint>

#include "applib/docs/kz_metadata.h"
#include "applib/support/kz_string_ex.h"
#include "shared/kz_result.h"

class IKzFile;

inline constexpr KzResult KZ_E_DOC_NO_PATH = 0x80001000u;
inline constexpr KzResult KZ_E_DOC_NOT_IMPLEMENTED = 0x80000005u;
// The metadata id of the time of the last write (seconds since 1970).
inline constexpr std::uint32_t KZ_META_WRITE_TIME = 15;

using KzDocProgress = void (*)(const char* text, float percent, void* context);

class KzDoc {
  public:
    KzDoc() = default;
    virtual ~KzDoc() = default;
    KzDoc(const KzDoc&) = delete;
    KzDoc& operator=(const KzDoc&) = delete;

    virtual KzResult Open(const KzStringEx& path);
    // As Open, reading with ReadForRevert.
    virtual KzResult Revert(const KzStringEx& path);
    virtual KzResult Save();
    virtual KzResult SaveAs(const KzStringEx& path, bool truncate);
    virtual KzResult Reopen() { return Open(KzStringEx(path_)); }
    virtual KzResult Read(IKzFile* file) = 0;
    // Stores the current time as metadata id 15; 0.
    virtual KzResult Write(IKzFile* file);
    virtual KzResult ReadForRevert(IKzFile* /*file*/) { return KZ_E_DOC_NOT_IMPLEMENTED; }
    virtual void ClearPath() { path_.Clear(); }

    void SetProgress(KzDocProgress progress, void* context) {
        progress_ = progress;
        progressContext_ = context;
    }
    const KzStringEx& Path() const { return path_; }
    bool Dirty() const { return dirty_; }
    void SetDirty(bool dirty) { dirty_ = dirty; }
    KzMetaDataObject& MetaData() { return metadata_; }

  private:
    KzResult Load(const KzStringEx& path, bool revert);
    void Progress(float percent);

    KzStringEx path_;
    bool dirty_ = false;
    KzMetaDataObject metadata_;
    KzDocProgress progress_ = nullptr;
    void* progressContext_ = nullptr;
    float startPercent_ = 0.0f;
    float endPercent_ = 100.0f;
};

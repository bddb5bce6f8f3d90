// KzMetaDataObject: a document's metadata, numeric ids to owned 8-bit texts.
#pragma once

#include <cstdint>

#include "applib/support/kz_map.h"

class KzMetaDataObject {
  public:
    KzMetaDataObject() = default;
    virtual ~KzMetaDataObject() { Clear(); }
    KzMetaDataObject(const KzMetaDataObject&) = delete;
    KzMetaDataObject& operator=(const KzMetaDataObject&) = delete;

    // A copy of the text (null stores null) replaces the id's text or is added.
    void Set(std::uint32_t id, const char* text);
    // The id's text; null when it has none or is absent.
    const char* Get(std::uint32_t id) const;
    bool Has(std::uint32_t id) const { return texts_.Find(id) != nullptr; }
    void Clear();
    bool Changed() const { return changed_; }
    void SetChanged(bool changed) { changed_ = changed; }

  private:
    KzMap<std::uint32_t, char*> texts_;
    bool changed_ = false;
};

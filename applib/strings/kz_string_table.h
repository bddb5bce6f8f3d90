// The elements of a ".lang" string-table file: a KzStringBox of
// KzStringGroup elements, each holding KzStringEntry elements that carry one
// text per three-letter language.
#pragma once

#include <cstdint>

#include "applib/strings/kz_xml.h"

class KzStringManager;

// Three-letter language codes: c0 << 16 | c1 << 8 | c2.
inline constexpr std::uint32_t KZ_LANGUAGE_ENGLISH = 0x656E67;  // "eng"

// The id of a group or entry from its attribute text: hexadecimal after "0x"
// (at most eight digits; "0x" alone is 0), a four-character code for four
// one-byte characters that are not all digits ("ASTN" is 0x4153544E), else a
// number: hexadecimal after "0x" or "0X", decimal otherwise (a leading '-'
// gives the 32-bit two's complement). False for an empty text and for a
// number that is not whole or does not fit 32 bits.
bool KzStringTableParseID(const KzStringEx& text, std::uint32_t* id);

class KzStringBox : public KzXMLObject {
  public:
    std::uint32_t SetAttributes(KzXMLAttributes* attributes) override;
    const char* ElementName() const override { return "KzStringBox"; }
    const KzStringEx& Name() const { return name_; }
    std::uint32_t Version() const { return version_; }

  private:
    KzStringEx name_;
    std::uint32_t version_ = 0;
};

class KzStringGroup : public KzXMLObject {
  public:
    std::uint32_t SetAttributes(KzXMLAttributes* attributes) override;
    const char* ElementName() const override { return "KzStringGroup"; }
    const KzStringEx& Name() const { return name_; }
    std::uint32_t Id() const { return id_; }

  private:
    KzStringEx name_;
    std::uint32_t id_ = 0;
};

class KzStringEntry : public KzXMLObject {
  public:
    std::uint32_t SetAttributes(KzXMLAttributes* attributes) override;
    const char* ElementName() const override { return "KzStringEntry"; }
    virtual std::uint32_t Id() const { return id_; }
    bool Encoded() const { return encoded_; }
    // The text in the language, else in the fallback language, else empty.
    KzStringEx Text(std::uint32_t language, std::uint32_t fallback) const;

  private:
    bool encoded_ = false;
    std::uint32_t id_ = 0;
    KzMap<std::uint32_t, KzStringEx> texts_;
};

// Makes the three string-table elements (exact names) and nothing else.
class KzStringFactory : public KzXMLFactory {
  public:
    explicit KzStringFactory(KzStringManager* manager) : manager_(manager) {}
    KzXMLObject* Create(const char* elementName) override;
    KzStringManager* Manager() const { return manager_; }

  private:
    KzStringManager* manager_;
};

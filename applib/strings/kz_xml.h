// The element-object layer over expat: a parse builds a tree of KzXMLObject,
// one object per element, made by a factory from the element's name. The
// string tables (kz_string_table.h) are such a tree.
#pragma once

#include <cstdint>

#include "applib/support/kz_array.h"
#include "applib/support/kz_map.h"
#include "applib/support/kz_string_ex.h"

class IKzFile;

// Result codes of the loader.
inline constexpr std::uint32_t KZ_XML_E_UNKNOWN_ELEMENT = 0x80000000;
inline constexpr std::uint32_t KZ_XML_E_TOO_LARGE = 0x80000001;
inline constexpr std::uint32_t KZ_XML_E_BAD_ARGUMENT = 0x80000002;
inline constexpr std::uint32_t KZ_XML_E_SHORT_READ = 0x80001008;
inline constexpr std::uint32_t KZ_XML_E_NO_FILE = 0x80001017;
inline constexpr std::uint32_t KZ_XML_E_MALFORMED = 0x80001019;

// Elements nested deeper than this end the parse as malformed: the tree and
// everything that walks it recurse once per level.
inline constexpr std::uint32_t KZ_XML_MAX_DEPTH = 64;

using KzXMLAttributes = KzMap<KzStringEx, KzStringEx>;

class KzXMLObject {
  public:
    KzXMLObject() = default;
    // Deletes every child.
    virtual ~KzXMLObject();
    KzXMLObject(const KzXMLObject&) = delete;
    KzXMLObject& operator=(const KzXMLObject&) = delete;

    // Takes ownership of the child; 0.
    virtual std::uint32_t AddChild(KzXMLObject* child);
    // Called when the element's end tag is read.
    virtual void EndElement() {}
    // Finish on every child, in order; 0.
    virtual std::uint32_t Finish();
    // Takes ownership of the attribute map (null: none) and deletes it; 0
    // or the element's failure.
    virtual std::uint32_t SetAttributes(KzXMLAttributes* attributes);
    virtual void Characters(const KzStringEx& /*text*/) {}
    // The element's name, null for a plain object.
    virtual const char* ElementName() const { return nullptr; }
    // Visit(first, depth + 1) on each child, stopping at the first negative
    // result; a null first is a bad argument.
    virtual std::uint32_t Visit(void* first, std::uint32_t depth);

    KzXMLObject* Parent() const { return parent_; }
    std::uint32_t ChildCount() const { return children_.Count(); }
    KzXMLObject* Child(std::uint32_t i) const { return children_.At(i); }

  private:
    KzXMLObject* parent_ = nullptr;
    KzArray<KzXMLObject*> children_;
};

class KzXMLFactory {
  public:
    virtual ~KzXMLFactory() = default;
    // A new object for the element, or null when the name is not known.
    virtual KzXMLObject* Create(const char* elementName);
};

// Parses `length` bytes of XML into objects. On success *root is the tree
// (null for no element) and the caller owns it; on failure nothing is left
// and *root is null. characterData: character data reaches the elements;
// attributes: each element receives its attribute map.
std::uint32_t KzXMLParseBuffer(const char* text, std::uint64_t length, KzXMLFactory* factory,
                               KzXMLObject** root, bool characterData, bool attributes);
// Reads the whole file from its start and parses it.
std::uint32_t KzXMLReadFile(IKzFile* file, KzXMLFactory* factory, KzXMLObject** root,
                            bool characterData, bool attributes);

// Fuzzes the string-table loader with any bytes as a ".lang" file: the expat
// parse into element objects (with and without attributes and character
// data), the walk over the tree that loading does, and the template
// substitution over every text found. Checks: a failed parse hands out no
// tree, a tree's parents match, and AddressSanitizer sees no leak or double
// delete of a failing element whatever expat calls after it stopped.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "applib/strings/kz_string_manager.h"
#include "applib/strings/kz_string_table.h"
#include "applib/strings/kz_xml.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::uint32_t Walk(const KzXMLObject* object, std::uint32_t depth) {
    Check(depth <= KZ_XML_MAX_DEPTH);
    std::uint32_t texts = 0;
    if (const auto* entry = dynamic_cast<const KzStringEntry*>(object)) {
        KzArray<KzStringEx> arguments;
        arguments.Add(KzStringEx("argument"));
        const KzStringEx text = entry->Text(KZ_LANGUAGE_ENGLISH, 0x676572);
        KzSubstitutePlaceholders(text.CStr(), arguments);
        KzStringTableParseID(text, &texts);
        texts = 1;
    }
    for (std::uint32_t i = 0; i < object->ChildCount(); ++i) {
        Check(object->Child(i)->Parent() == object);
        texts += Walk(object->Child(i), depth + 1);
    }
    return texts;
}

// Collects character data, to run the character handler too.
class TextObject : public KzXMLObject {
  public:
    void Characters(const KzStringEx& text) override { length_ += text.ByteLength(); }

  private:
    std::uint64_t length_ = 0;
};

class TextFactory : public KzXMLFactory {
  public:
    KzXMLObject* Create(const char*) override { return new TextObject; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    KzStringFactory strings(nullptr);
    TextFactory plain;
    struct Pass {
        KzXMLFactory* factory;
        bool characterData;
        bool attributes;
    } passes[] = {{&strings, false, true}, {&strings, true, false}, {&plain, true, true}};
    for (const Pass& pass : passes) {
        KzXMLObject* root = reinterpret_cast<KzXMLObject*>(1);
        const std::uint32_t rc =
            KzXMLParseBuffer(text, size, pass.factory, &root, pass.characterData, pass.attributes);
        if (static_cast<std::int32_t>(rc) < 0) {
            Check(root == nullptr);
            continue;
        }
        if (root != nullptr) {
            Check(root->Parent() == nullptr);
            Walk(root, 1);
        }
        delete root;
    }
    return 0;
}

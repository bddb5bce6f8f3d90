// The element-object layer and its expat parse. The parse keeps its own stack
// of open elements; a failing element is deleted at once (it never reached
// the tree), the parser is stopped, and every handler that expat still calls
// afterwards does nothing, so nothing is popped twice or left behind.
#include "applib/strings/kz_xml.h"

#include <expat.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

KzXMLObject::~KzXMLObject() {
    for (std::uint32_t i = 0; i < children_.Count(); ++i) {
        delete children_.At(i);
    }
}

std::uint32_t KzXMLObject::AddChild(KzXMLObject* child) {
    children_.Add(child);  // throws before taking ownership when it cannot grow
    child->parent_ = this;
    return 0;
}

std::uint32_t KzXMLObject::Finish() {
    for (std::uint32_t i = 0; i < children_.Count(); ++i) {
        children_.At(i)->Finish();
    }
    return 0;
}

std::uint32_t KzXMLObject::SetAttributes(KzXMLAttributes* attributes) {
    delete attributes;
    return 0;
}

std::uint32_t KzXMLObject::Visit(void* first, std::uint32_t depth) {
    if (first == nullptr) {
        return KZ_XML_E_BAD_ARGUMENT;
    }
    for (std::uint32_t i = 0; i < children_.Count(); ++i) {
        const std::uint32_t rc = children_.At(i)->Visit(first, depth + 1);
        if (static_cast<std::int32_t>(rc) < 0) {
            return rc;
        }
    }
    return 0;
}

KzXMLObject* KzXMLFactory::Create(const char* /*elementName*/) {
    return new KzXMLObject;
}

namespace {

struct ParseContext {
    XML_Parser parser = nullptr;
    KzXMLFactory* factory = nullptr;
    bool attributes = false;
    KzXMLObject* root = nullptr;
    std::vector<KzXMLObject*> open;  // the open elements, innermost last
    std::uint32_t firstError = 0;
};

void Fail(ParseContext* context, std::uint32_t code) {
    if (context->firstError == 0) {
        context->firstError = code;
    }
    XML_StopParser(context->parser, XML_FALSE);
}

// A map of the element's attributes; a repeated name keeps its last value.
// Null for an attribute with an empty name.
std::unique_ptr<KzXMLAttributes> BuildAttributes(const XML_Char** pairs) {
    auto map = std::make_unique<KzXMLAttributes>();
    for (std::size_t i = 0; pairs != nullptr && pairs[i] != nullptr && pairs[i + 1] != nullptr;
         i += 2) {
        if (pairs[i][0] == '\0') {
            return nullptr;
        }
        const KzStringEx name(pairs[i]);
        if (auto* found = map->Find(name)) {
            found->value = pairs[i + 1];
        } else {
            map->Insert(name, KzStringEx(pairs[i + 1]));
        }
    }
    return map;
}

// Makes the element's object and links it under the open parent. Whatever
// fails on the way, the object and its map are deleted here: only an object
// that reached the tree (or became the root) survives.
std::uint32_t StartElement(ParseContext* context, const XML_Char* name, const XML_Char** pairs) {
    if (name == nullptr || name[0] == '\0') {
        return KZ_XML_E_MALFORMED;
    }
    if (context->open.size() >= KZ_XML_MAX_DEPTH) {
        return KZ_XML_E_MALFORMED;
    }
    KzXMLObject* parent = context->open.empty() ? nullptr : context->open.back();
    if (parent == nullptr && context->root != nullptr) {
        return KZ_XML_E_MALFORMED;  // a second top-level element
    }
    std::unique_ptr<KzXMLAttributes> map;
    if (context->attributes) {
        map = BuildAttributes(pairs);
        if (map == nullptr) {
            return KZ_XML_E_MALFORMED;
        }
    }
    std::unique_ptr<KzXMLObject> object(context->factory->Create(name));
    if (object == nullptr) {
        return KZ_XML_E_UNKNOWN_ELEMENT;
    }
    context->open.reserve(context->open.size() + 1);  // the push below cannot throw
    std::uint32_t rc = object->SetAttributes(map.release());
    if (static_cast<std::int32_t>(rc) < 0) {
        return rc;
    }
    if (parent != nullptr) {
        rc = parent->AddChild(object.get());  // owns it only when it answers success
        if (static_cast<std::int32_t>(rc) < 0) {
            return rc;
        }
    }
    KzXMLObject* placed = object.release();
    if (context->root == nullptr) {
        context->root = placed;
    }
    context->open.push_back(placed);
    return 0;
}

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** pairs) {
    auto* context = static_cast<ParseContext*>(user);
    if (context->firstError != 0) {
        return;
    }
    std::uint32_t rc = 0;
    try {  // nothing may unwind through expat
        rc = StartElement(context, name, pairs);
    } catch (...) {
        rc = KZ_XML_E_TOO_LARGE;
    }
    if (rc != 0) {
        Fail(context, rc);
    }
}

void XMLCALL OnEnd(void* user, const XML_Char* /*name*/) {
    auto* context = static_cast<ParseContext*>(user);
    if (context->firstError != 0 || context->open.empty()) {
        return;
    }
    KzXMLObject* closed = context->open.back();
    context->open.pop_back();
    closed->EndElement();
}

void XMLCALL OnCharacters(void* user, const XML_Char* text, int length) {
    auto* context = static_cast<ParseContext*>(user);
    if (context->firstError != 0 || context->open.empty() || length <= 0) {
        return;
    }
    try {
        const std::string bytes(text, static_cast<std::size_t>(length));  // not terminated
        context->open.back()->Characters(KzStringEx(bytes.c_str()));
    } catch (...) {
        Fail(context, KZ_XML_E_TOO_LARGE);
    }
}

}  // namespace

std::uint32_t KzXMLParseBuffer(const char* text, std::uint64_t length, KzXMLFactory* factory,
                               KzXMLObject** root, bool characterData, bool attributes) {
    if (root == nullptr) {
        return KZ_XML_E_BAD_ARGUMENT;
    }
    *root = nullptr;
    if ((text == nullptr && length != 0) || factory == nullptr) {
        return KZ_XML_E_BAD_ARGUMENT;
    }
    // expat takes an int: a longer text is refused here, never cut or wrapped.
    if (length > static_cast<std::uint64_t>(INT_MAX)) {
        return KZ_XML_E_TOO_LARGE;
    }
    ParseContext context;
    context.factory = factory;
    context.attributes = attributes;
    context.parser = XML_ParserCreate(nullptr);
    if (context.parser == nullptr) {
        return KZ_XML_E_TOO_LARGE;
    }
    XML_SetUserData(context.parser, &context);
    XML_SetElementHandler(context.parser, OnStart, OnEnd);
    if (characterData) {
        XML_SetCharacterDataHandler(context.parser, OnCharacters);
    }
    const XML_Status status =
        XML_Parse(context.parser, text != nullptr ? text : "", static_cast<int>(length), XML_TRUE);
    XML_ParserFree(context.parser);
    context.open.clear();
    std::uint32_t result = context.firstError;
    if (status != XML_STATUS_OK && result == 0) {
        result = KZ_XML_E_MALFORMED;
    }
    if (result == 0 && context.root != nullptr) {
        result = context.root->Finish();
    }
    if (static_cast<std::int32_t>(result) < 0) {
        delete context.root;  // a partial tree is never handed out
        return result;
    }
    *root = context.root;
    return result;
}

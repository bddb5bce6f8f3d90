// Names of events, semaphores and mutexes in the machine's object namespace.
#include "platform/win32/named_objects.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/io/unicode_string.h"
#include "platform/win32/user_process.h"

namespace {

// The object's path for the calling process, or nothing with the last error
// set for a name that cannot be one.
std::optional<std::u16string> PathOf(std::u16string_view name) {
    // The session directory is the default, for a plain name as well as a "Local\" one; for
    // example, session 1 gives \Sessions\1\BaseNamedObjects\.
    std::u16string directory = u"\\Sessions\\" +
                               KzToU16(std::to_string(KzWinCurrentProcess()->SessionId())) +
                               u"\\BaseNamedObjects\\";
    // Only the prefix is upcased for the compare against the upper-case literal, so "global\"
    // matches too; the part of the name that is kept retains its case.
    const auto strip = [&name](std::u16string_view prefix) {
        if (name.size() >= prefix.size() && KzUpcase(name.substr(0, prefix.size())) == prefix) {
            name.remove_prefix(prefix.size());
            return true;
        }
        return false;
    };
    // At most one prefix is stripped: "Global\Ev" becomes \BaseNamedObjects\Ev, while
    // "Local\Global\Ev" keeps "Global\Ev", whose backslash fails below.
    if (strip(u"GLOBAL\\")) {
        directory = u"\\BaseNamedObjects\\";
    } else {
        strip(u"LOCAL\\");
    }
    // This is checked after stripping, so "Global\" alone is an invalid name.
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    if (name.find(u'\\') != std::u16string_view::npos) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    return directory + std::u16string(name);
}

KzObjectNamespace* ActiveNamespace(LPCWSTR name) {
    KzObjectNamespace* ns = KzNamespaceActive();
    if (ns == nullptr) {
        std::fprintf(stderr,
                     "Win32 stand-in: the named object \"%s\" needs the machine's object "
                     "namespace, and none is active (run the program on a KzMachine, or make "
                     "one active with KzNamespaceSetActive)\n",
                     KzToUtf8(name).c_str());
        // Without a namespace the process ends here; no Win32 error is returned.
        std::abort();
    }
    return ns;
}

}  // namespace

// A null name leaves wide_ empty, so get() answers null and the create calls treat the object as
// unnamed.
KzWinWideName::KzWinWideName(LPCSTR name) {
    if (name != nullptr) {
        wide_ = KzToU16(std::string_view(name));
    }
}

HANDLE KzWinCreateObject(LPCWSTR name, KzWinWaitable* fresh, ACCESS_MASK access) {
    // A null or empty name skips the namespace, so such an object can never be opened by name.
    if (name == nullptr || name[0] == 0) {
        SetLastError(ERROR_SUCCESS);
        return KzWinOpenNewObject(fresh, access);
    }
    const std::optional<std::u16string> path = PathOf(name);
    if (!path) {
        // The taken-over object is released because no handle will own it; the last error stays as
        // PathOf set it.
        KzObDereference(fresh);
        return nullptr;
    }
    KzObjectNamespace* ns = ActiveNamespace(name);
    KzKernelObject* existing = nullptr;
    // On success the namespace holds fresh under the path; otherwise existing receives the object
    // already under that name, with a reference this call must drop or hand on.
    if (ns->InsertOrReferenceObject(*path, fresh, &existing) == STATUS_SUCCESS) {
        fresh->HoldName(ns, *path);
        SetLastError(ERROR_SUCCESS);
        return KzWinOpenNewObject(fresh, access);
    }
    // The type is read before fresh is dereferenced, because that dereference may free it.
    const POBJECT_TYPE type = fresh->ObjectType();
    KzObDereference(fresh);
    if (existing->ObjectType() != type) {
        KzObDereference(existing);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The reference from InsertOrReferenceObject goes to the new handle, so existing is not
    // dereferenced here.
    HANDLE handle = KzWinOpenNewObject(existing, access);
    SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
}

HANDLE KzWinOpenObject(LPCWSTR name, POBJECT_TYPE type, ACCESS_MASK access) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::optional<std::u16string> path = PathOf(name);
    // PathOf has already set the last error.
    if (!path) {
        return nullptr;
    }
    KzKernelObject* object = ActiveNamespace(name)->ReferenceObject(*path);
    if (object == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // A name held by another type drops the reference just taken.
    if (object->ObjectType() != type) {
        KzObDereference(object);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return KzWinOpenNewObject(object, access);
}

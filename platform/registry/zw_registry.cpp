// The Zw registry calls: key handles are objects of the object manager that
// remember their full path and the access they were opened with.
#include "platform/registry/zw_registry.h"

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "platform/io/unicode_string.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/verifier.h"
#include "platform/ob/object.h"

namespace {

OBJECT_TYPE g_keyType{"Key"};

class KeyObject : public KzKernelObject {
  public:
    explicit KeyObject(std::u16string path) : KzKernelObject(&g_keyType), path(std::move(path)) {}
    std::u16string path;
    // The key the path found last: a driver reads and writes many values through one handle.
    KzRegistryKeyMemo memo;
};

ACCESS_MASK MapGeneric(ACCESS_MASK access) {
    if (access & GENERIC_READ) {
        access = (access & ~GENERIC_READ) | KEY_READ;
    }
    if (access & GENERIC_WRITE) {
        access = (access & ~GENERIC_WRITE) | KEY_WRITE;
    }
    if (access & GENERIC_ALL) {
        access = (access & ~GENERIC_ALL) | KEY_ALL_ACCESS;
    }
    return access;
}

// The key behind a handle, after its type and the access needed are checked. It stays
// referenced while this lives, so a handle closed by another thread meanwhile cannot free it
// under us, and its path is read in place.
class HandleKey {
  public:
    HandleKey() = default;
    HandleKey(const HandleKey&) = delete;
    HandleKey& operator=(const HandleKey&) = delete;
    ~HandleKey() {
        if (object_ != nullptr) {
            // A key object is its own body: no look-up of the objects that have another.
            KzObDereference(Object());
        }
    }
    NTSTATUS Reference(HANDLE handle, ACCESS_MASK needed) {
        // Checked as for a user-mode caller: a key opened for reading refuses writes.
        return KzObReferenceKernelHandle(handle, needed, &g_keyType, &object_);
    }
    const std::u16string& Path() const { return Object()->path; }
    KzRegistryKeyMemo* Memo() const { return &Object()->memo; }

  private:
    KeyObject* Object() const {
        return static_cast<KeyObject*>(static_cast<KzKernelObject*>(object_));
    }

    PVOID object_ = nullptr;
};

// A counted string's text in place (no copy).
std::u16string_view ViewOf(PCUNICODE_STRING name) {
    if (name == nullptr || name->Buffer == nullptr) {
        return {};
    }
    return std::u16string_view(name->Buffer, name->Length / sizeof(WCHAR));
}

// True when `path` starts with \REGISTRY (any case) as a whole part.
bool UnderRegistryRoot(std::u16string_view path) {
    constexpr std::u16string_view prefix = u"\\REGISTRY";
    if (path.size() < prefix.size() ||
        (path.size() > prefix.size() && path[prefix.size()] != u'\\')) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char16_t c = path[i];
        if ((c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The full path that the attributes name (relative to RootDirectory when set), built in one
// string: keys are opened hundreds of times in a row by the callers that save settings.
NTSTATUS FullPath(POBJECT_ATTRIBUTES attributes, std::u16string* path) {
    if (attributes == nullptr || attributes->ObjectName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const std::u16string_view name = ViewOf(attributes->ObjectName);
    if (attributes->RootDirectory != nullptr) {
        HandleKey rootKey;
        const NTSTATUS status = rootKey.Reference(attributes->RootDirectory, 0);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        const std::u16string& root = rootKey.Path();
        if (!name.empty() && name.front() == u'\\') {
            return STATUS_OBJECT_PATH_SYNTAX_BAD;
        }
        path->reserve(root.size() + 1 + name.size());
        path->assign(root);
        if (!name.empty()) {
            path->push_back(u'\\');
            path->append(name);
        }
        return STATUS_SUCCESS;
    }
    if (!UnderRegistryRoot(name)) {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    path->assign(name);
    return STATUS_SUCCESS;
}

// What opening and creating a key share: a handle to fill (cleared first)
// and the full path that the attributes name.
NTSTATUS PrepareKeyHandle(PHANDLE keyHandle, POBJECT_ATTRIBUTES attributes, std::u16string* path) {
    if (keyHandle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *keyHandle = nullptr;
    return FullPath(attributes, path);
}

// The handle keeps the path as the caller spelled it: the registry's lookups fold case and
// repeated backslashes themselves.
NTSTATUS OpenHandle(std::u16string path, ACCESS_MASK access, PHANDLE keyHandle) {
    auto* key = new KeyObject(std::move(path));
    HANDLE handle = KzObCreateHandle(key, MapGeneric(access));
    KzObDereference(key);  // the handle holds the one reference now
    *keyHandle = handle;
    return handle ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace

POBJECT_TYPE CmKeyObjectType = &g_keyType;

NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess,
                   POBJECT_ATTRIBUTES objectAttributes) {
    KzVerifierCheckIrqlAtMost(PASSIVE_LEVEL, "ZwOpenKey");
    std::u16string path;
    const NTSTATUS status = PrepareKeyHandle(keyHandle, objectAttributes, &path);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KzRegistry* registry = KzRegistryActive();
    if (registry == nullptr || !registry->KeyExists(path)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    return OpenHandle(std::move(path), desiredAccess, keyHandle);
}

NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess,
                     POBJECT_ATTRIBUTES objectAttributes, ULONG titleIndex, PUNICODE_STRING cls,
                     ULONG createOptions, PULONG disposition) {
    (void)titleIndex;
    (void)cls;
    (void)createOptions;
    KzVerifierCheckIrqlAtMost(PASSIVE_LEVEL, "ZwCreateKey");
    std::u16string path;
    const NTSTATUS status = PrepareKeyHandle(keyHandle, objectAttributes, &path);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KzRegistry* registry = KzRegistryActive();
    bool created = false;
    if (registry == nullptr || !registry->CreateKeyUnderExistingParent(path, &created)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return OpenHandle(std::move(path), desiredAccess, keyHandle);
}

NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS informationClass, PVOID information,
                         ULONG length, PULONG resultLength) {
    KzVerifierCheckIrqlAtMost(PASSIVE_LEVEL, "ZwQueryValueKey");
    HandleKey key;
    NTSTATUS status = key.Reference(keyHandle, KEY_QUERY_VALUE);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const std::u16string& keyPath = key.Path();
    if (informationClass != KeyValuePartialInformation || resultLength == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    KzRegistry* registry = KzRegistryActive();
    if (registry == nullptr) {
        return STATUS_KEY_DELETED;
    }
    // The bytes are copied out under the registry's lock, without a copy of the value between.
    NTSTATUS answer = STATUS_SUCCESS;
    const auto copyOut = [&](const KzRegistryValue& value) {
        constexpr ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
        const ULONG dataLength = static_cast<ULONG>(value.data.size());
        *resultLength = header + dataLength;
        if (length < header || information == nullptr) {
            answer = STATUS_BUFFER_TOO_SMALL;
            return;
        }
        auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(information);
        info->TitleIndex = 0;
        info->Type = value.type;
        info->DataLength = dataLength;
        if (length < header + dataLength) {
            answer = STATUS_BUFFER_OVERFLOW;
            return;
        }
        if (dataLength != 0) {
            std::memcpy(info->Data, value.data.data(), dataLength);
        }
    };
    switch (registry->UseValue(keyPath, ViewOf(valueName), copyOut, key.Memo())) {
        case KzRegistry::Lookup::kNoKey:
            return STATUS_KEY_DELETED;
        case KzRegistry::Lookup::kNoValue:
            return STATUS_OBJECT_NAME_NOT_FOUND;
        case KzRegistry::Lookup::kFound:
            break;
    }
    return answer;
}

NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type,
                       PVOID data, ULONG dataSize) {
    (void)titleIndex;
    KzVerifierCheckIrqlAtMost(PASSIVE_LEVEL, "ZwSetValueKey");
    HandleKey key;
    NTSTATUS status = key.Reference(keyHandle, KEY_SET_VALUE);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const std::u16string& keyPath = key.Path();
    if (data == nullptr && dataSize != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    KzRegistry* registry = KzRegistryActive();
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), dataSize);
    if (registry == nullptr ||
        !registry->SetValueIfKeyExists(keyPath, ViewOf(valueName), type, bytes, key.Memo())) {
        return STATUS_KEY_DELETED;
    }
    return STATUS_SUCCESS;
}

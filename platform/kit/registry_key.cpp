// The kit's registry key over the Zw calls.
#include "platform/kit/registry_key.h"

#include <cstddef>

RegistryKey::~RegistryKey() {
    Close();
}

void RegistryKey::Close() {
    if (handle_ != nullptr) {
        ZwClose(handle_);
        handle_ = nullptr;
    }
}

NTSTATUS RegistryKey::OpenOrCreate(PUNICODE_STRING path, ACCESS_MASK access,
                                   const RegistryKey* parent, bool create) {
    // Closing first means a failed open leaves this key closed, even if another key was open
    // before.
    Close();
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               parent && parent->IsOpen() ? parent->handle_ : nullptr, nullptr);
    HANDLE handle = nullptr;
    // Whether the key was created or opened is not reported to the caller.
    ULONG disposition = 0;
    const NTSTATUS status = create ? ZwCreateKey(&handle, access, &attributes, 0, nullptr,
                                                 REG_OPTION_NON_VOLATILE, &disposition)
                                   : ZwOpenKey(&handle, access, &attributes);
    if (NT_SUCCESS(status)) {
        // The handle is stored only on success, so IsOpen answers false after any failure.
        handle_ = handle;
    }
    return status;
}

NTSTATUS RegistryKey::Open(PUNICODE_STRING path, ACCESS_MASK access, const RegistryKey* parent) {
    return OpenOrCreate(path, access, parent, false);
}

NTSTATUS RegistryKey::Open(PCWSTR path, ACCESS_MASK access, const RegistryKey* parent) {
    UNICODE_STRING name;
    // The UNICODE_STRING points at the caller's text and is used only during this call.
    RtlInitUnicodeString(&name, path);
    return Open(&name, access, parent);
}

NTSTATUS RegistryKey::Create(PUNICODE_STRING path, ACCESS_MASK access, const RegistryKey* parent) {
    return OpenOrCreate(path, access, parent, true);
}

NTSTATUS RegistryKey::QueryDword(PCWSTR name, ULONG* value) const {
    if (handle_ == nullptr || value == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    // Room for the header and 4 data bytes: a longer value answers overflow.
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        // The union holds exactly the header up to Data plus 4 bytes, so any longer value makes
        // the query report overflow or too-small.
        UCHAR bytes[offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + sizeof(ULONG)];
    } buffer;
    ULONG resultLength = 0;
    const NTSTATUS status = ZwQueryValueKey(handle_, &valueName, KeyValuePartialInformation,
                                            &buffer, sizeof(buffer.bytes), &resultLength);
    if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) {
        // Both size statuses are mapped here; other failures, such as a missing value, pass
        // through unchanged below.
        return STATUS_OBJECT_TYPE_MISMATCH;  // longer than a DWORD
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A value that fits but is shorter, such as a 2-byte REG_BINARY, or a 4-byte value of another
    // type, is rejected here.
    if (buffer.info.Type != REG_DWORD || buffer.info.DataLength != sizeof(ULONG)) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    // Assembled byte by byte with the least significant byte first: bytes 10 27 00 00 give 0x2710,
    // which is 10000.
    const UCHAR* d = buffer.info.Data;
    *value = static_cast<ULONG>(d[0]) | static_cast<ULONG>(d[1]) << 8 |
             static_cast<ULONG>(d[2]) << 16 | static_cast<ULONG>(d[3]) << 24;
    return STATUS_SUCCESS;
}

NTSTATUS RegistryKey::WriteDword(PCWSTR name, ULONG value) const {
    if (handle_ == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    // Writes the 4 bytes of the local copy of value.
    return ZwSetValueKey(handle_, &valueName, 0, REG_DWORD, &value, sizeof(value));
}

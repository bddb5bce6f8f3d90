// The kernel's registry calls over the active machine's registry:
// ZwOpenKey, ZwCreateKey, ZwQueryValueKey, ZwSetValueKey (ZwClose is in
// platform/ob/object.h). Keys opened by handle enforce the access they were
// opened with: a value write through a key opened for KEY_READ only answers
// STATUS_ACCESS_DENIED, as the real kernel does.
#pragma once

#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"
#include "platform/ob/object.h"
#include "platform/ob/object_attributes.h"
#include "platform/registry/registry.h"

inline constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
inline constexpr ACCESS_MASK KEY_SET_VALUE = 0x0002;
inline constexpr ACCESS_MASK KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr ACCESS_MASK KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr ACCESS_MASK KEY_NOTIFY = 0x0010;
inline constexpr ACCESS_MASK KEY_READ = 0x00020019;   // read control + query, enumerate, notify
inline constexpr ACCESS_MASK KEY_WRITE = 0x00020006;  // read control + set value, create sub key
inline constexpr ACCESS_MASK KEY_ALL_ACCESS = 0x000F003F;

inline constexpr ULONG REG_OPTION_NON_VOLATILE = 0x00000000;
inline constexpr ULONG REG_CREATED_NEW_KEY = 0x00000001;
inline constexpr ULONG REG_OPENED_EXISTING_KEY = 0x00000002;

typedef enum _KEY_VALUE_INFORMATION_CLASS {
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    KeyValuePartialInformation = 2,
} KEY_VALUE_INFORMATION_CLASS;

typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];  // DataLength bytes
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;

// The object type of registry key handles.
extern POBJECT_TYPE CmKeyObjectType;

// Opens an existing key: STATUS_OBJECT_NAME_NOT_FOUND when it does not exist.
// A RootDirectory in the attributes makes the name relative to that open key.
NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess,
                   POBJECT_ATTRIBUTES objectAttributes);
// Opens or creates one key; its parent must exist (STATUS_OBJECT_NAME_NOT_FOUND).
NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess,
                     POBJECT_ATTRIBUTES objectAttributes, ULONG titleIndex, PUNICODE_STRING cls,
                     ULONG createOptions, PULONG disposition);
// KeyValuePartialInformation only (others: STATUS_INVALID_PARAMETER).
// Missing value: STATUS_OBJECT_NAME_NOT_FOUND. A buffer shorter than the
// fixed header: STATUS_BUFFER_TOO_SMALL; shorter than header + data:
// STATUS_BUFFER_OVERFLOW with the header filled. *resultLength is the size needed.
NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS informationClass, PVOID information,
                         ULONG length, PULONG resultLength);
NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type,
                       PVOID data, ULONG dataSize);

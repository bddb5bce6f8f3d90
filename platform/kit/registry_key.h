// RegistryKey: the class kit's registry key. Opens a key by full path or
// relative to another open key, and reads and writes REG_DWORD values.
#pragma once

#include "platform/io/unicode_string.h"
#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"
#include "platform/registry/zw_registry.h"

class RegistryKey {
  public:
    RegistryKey() = default;
    ~RegistryKey();  // Close
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens an existing key (never creates it), OBJ_CASE_INSENSITIVE |
    // OBJ_KERNEL_HANDLE; relative to parent when parent is open. A key
    // already open is closed first. STATUS_OBJECT_NAME_NOT_FOUND when missing.
    NTSTATUS Open(PUNICODE_STRING path, ACCESS_MASK access = KEY_READ,
                  const RegistryKey* parent = nullptr);
    NTSTATUS Open(PCWSTR path, ACCESS_MASK access = KEY_READ, const RegistryKey* parent = nullptr);
    // Opens or creates the key (its parent must exist).
    NTSTATUS Create(PUNICODE_STRING path, ACCESS_MASK access = KEY_READ | KEY_WRITE,
                    const RegistryKey* parent = nullptr);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    HANDLE Handle() const { return handle_; }

    // Reads a REG_DWORD value. A value that is not exactly 4 bytes of
    // REG_DWORD answers STATUS_OBJECT_TYPE_MISMATCH; a missing one
    // STATUS_OBJECT_NAME_NOT_FOUND. On any failure *value keeps its content.
    NTSTATUS QueryDword(PCWSTR name, ULONG* value) const;
    // Writes a REG_DWORD value (the key must be open with KEY_SET_VALUE).
    NTSTATUS WriteDword(PCWSTR name, ULONG value) const;

  private:
    NTSTATUS OpenOrCreate(PUNICODE_STRING path, ACCESS_MASK access, const RegistryKey* parent,
                          bool create);

    HANDLE handle_ = nullptr;
};

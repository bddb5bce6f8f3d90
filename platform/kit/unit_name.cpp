// The kit's unit-numbered names.
#include "platform/kit/unit_name.h"

#include "platform/kernel/pool.h"

namespace {
constexpr ULONG kNameTag = KzPoolTag("KzUn");
}

NTSTATUS MakeUnitName(PCWSTR baseName, ULONG unit, PUNICODE_STRING name) {
    UNICODE_STRING base;
    RtlInitUnicodeString(&base, baseName);
    // The base, up to ten decimal digits and the NUL.
    const USHORT maximum = static_cast<USHORT>(base.Length + 11 * sizeof(WCHAR));
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, maximum, kNameTag));
    if (buffer == nullptr) {
        *name = UNICODE_STRING{};
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *name = UNICODE_STRING{0, maximum, buffer};
    RtlCopyUnicodeString(name, &base);
    WCHAR digits[12];
    // Twelve WCHARs, 24 bytes, are enough for the ten digits.
    UNICODE_STRING number{0, sizeof(digits), digits};
    RtlIntegerToUnicodeString(unit, 10, &number);
    // The append fits because maximum reserves room for ten digits after the base.
    RtlAppendUnicodeStringToString(name, &number);
    return STATUS_SUCCESS;
}

void FreeUnitName(PUNICODE_STRING name) {
    if (name->Buffer != nullptr) {
        ExFreePoolWithTag(name->Buffer, kNameTag);
    }
    *name = UNICODE_STRING{};
}

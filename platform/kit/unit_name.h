// MakeUnitName: the class kit's unit-numbered names: a base name followed by
// a unit number in decimal, e.g. u"\\DosDevices\\PCI86" and 0 give
// u"\\DosDevices\\PCI860".
#pragma once

#include "platform/io/unicode_string.h"
#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

// Builds the name in a new non-paged buffer (NUL-terminated); the caller
// releases it with FreeUnitName. STATUS_INSUFFICIENT_RESOURCES without memory.
NTSTATUS MakeUnitName(PCWSTR baseName, ULONG unit, PUNICODE_STRING name);
// Frees the buffer and empties the string; an empty string is left alone.
void FreeUnitName(PUNICODE_STRING name);

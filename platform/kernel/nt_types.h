// The basic types of the kernel stand-in, sized as the 64-bit Windows kernel
// sizes them (LONG and ULONG are 32 bits wide here too), and the access-right
// and processor-mode constants that calls across the stand-in share.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void VOID;
typedef void* PVOID;
typedef const void* PCVOID;
typedef char CHAR;
typedef signed char CCHAR;
typedef std::int16_t SHORT;
typedef std::int16_t CSHORT;
typedef std::int32_t LONG;
typedef std::int64_t LONGLONG;
typedef std::int64_t LONG64;
typedef std::uint8_t UCHAR;
typedef std::uint16_t USHORT;
typedef std::uint32_t ULONG;
typedef std::uint64_t ULONGLONG;
typedef std::uint64_t ULONG64;
typedef std::uint8_t BOOLEAN;
typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef char16_t WCHAR;
typedef std::uintptr_t ULONG_PTR;
typedef std::intptr_t LONG_PTR;
typedef std::size_t SIZE_T;

typedef CHAR* PCHAR;
typedef UCHAR* PUCHAR;
typedef USHORT* PUSHORT;
typedef LONG* PLONG;
typedef ULONG* PULONG;
typedef BOOLEAN* PBOOLEAN;
typedef ULONG_PTR* PULONG_PTR;
typedef SIZE_T* PSIZE_T;
typedef WCHAR* PWCH;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Handles are opaque: a kernel handle names an entry of the object manager's table.
typedef void* HANDLE;
typedef HANDLE* PHANDLE;

// 64-bit value with the 32-bit halves that kernel code reads separately.
typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    };
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    };
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// Interrupt request level of the running thread (see irql.h).
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;

// Scheduling priority of a thread: 0..31; 16 and above are real-time.
typedef LONG KPRIORITY;

// Whether a call comes from kernel or user mode (decides access checks).
typedef CCHAR KPROCESSOR_MODE;
enum _MODE { KernelMode = 0, UserMode = 1, MaximumMode };

// Access rights.
typedef ULONG ACCESS_MASK;
typedef ACCESS_MASK* PACCESS_MASK;
inline constexpr ACCESS_MASK DELETE = 0x00010000;
inline constexpr ACCESS_MASK READ_CONTROL = 0x00020000;
inline constexpr ACCESS_MASK WRITE_DAC = 0x00040000;
inline constexpr ACCESS_MASK WRITE_OWNER = 0x00080000;
inline constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_REQUIRED = 0x000F0000;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_READ = READ_CONTROL;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_WRITE = READ_CONTROL;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_EXECUTE = READ_CONTROL;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_ALL = 0x001F0000;
inline constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
inline constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
inline constexpr ACCESS_MASK GENERIC_EXECUTE = 0x20000000;
inline constexpr ACCESS_MASK GENERIC_ALL = 0x10000000;

// Doubly linked list heads and entries that kernel structures embed
// (list.h has the operations).
typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

// The address of the record that holds `address` in its member `field`.
#define CONTAINING_RECORD(address, type, field) \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// Pool kinds (pool.h allocates from them).
typedef enum _POOL_TYPE {
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolNx = 512,
} POOL_TYPE;

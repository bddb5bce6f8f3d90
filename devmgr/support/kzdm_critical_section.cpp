/*
 * Wraps a heap-allocated Win32 critical section: the constructor initializes it, the destructor
 * deletes it and frees the memory, and Enter, Leave and TryEnter forward to the matching system
 * calls.
 */
#include "devmgr/support/kzdm_critical_section.h"

KzDMCriticalSection::KzDMCriticalSection() : section_(new CRITICAL_SECTION) {
    InitializeCriticalSection(section_);
}

KzDMCriticalSection::~KzDMCriticalSection() {
    DeleteCriticalSection(section_);
    delete section_;
}

void KzDMCriticalSection::Enter() {
    EnterCriticalSection(section_);
}

void KzDMCriticalSection::Leave() {
    LeaveCriticalSection(section_);
}

bool KzDMCriticalSection::TryEnter() {
    return TryEnterCriticalSection(section_) != FALSE;
}

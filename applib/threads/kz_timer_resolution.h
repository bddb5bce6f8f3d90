// KzTimerResolution: the program's count of references on the 1 ms system
// timer resolution. The first acquire asks for it (timeBeginPeriod(1)); the
// release of the last reference ends the thread table
// (KzThreadManager::DestroyAll) and then gives it back (timeEndPeriod(1)).
#pragma once

class KzTimerResolution {
  public:
    static void Acquire();
    // Does nothing without a reference.
    static void Release();
    // Frees the count's state when the library leaves the program
    // (FreeLibrary); nothing in that copy of the library runs afterwards.
    static void FreeState();
};

// KzIdentity: answers its pointer argument, where the library passes a
// version object through unchanged.
#pragma once

template <typename T>
T* KzIdentity(T* p) {
    return p;
}

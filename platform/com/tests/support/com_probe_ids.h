// The class and interface of the test server (tests/modules/com_probe.cpp).
#pragma once

#include "platform/com/com.h"

// {6B1D3F52-8C7A-4E21-9D0B-5A4C3E2F1A10}
inline constexpr CLSID CLSID_KzComProbe = {
    0x6B1D3F52, 0x8C7A, 0x4E21, {0x9D, 0x0B, 0x5A, 0x4C, 0x3E, 0x2F, 0x1A, 0x10}};
// {6B1D3F52-8C7A-4E21-9D0B-5A4C3E2F1A11}
inline constexpr IID IID_IKzComProbe = {
    0x6B1D3F52, 0x8C7A, 0x4E21, {0x9D, 0x0B, 0x5A, 0x4C, 0x3E, 0x2F, 0x1A, 0x11}};

struct IKzComProbe : IUnknown {
    // How many objects of the class live in the process.
    virtual ULONG LiveObjects() = 0;

  protected:
    ~IKzComProbe() = default;
};

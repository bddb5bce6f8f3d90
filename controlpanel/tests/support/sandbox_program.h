// A 32-bit user program whose file calls reach a sandbox folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/files/sandbox.h"
#include "platform/win32/tests/support/win32_fixture.h"

class SandboxProgram : public Win32Fixture {
  protected:
    SandboxProgram() : Win32Fixture(32) {}
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(sandbox_.Open("", &why)) << why;
        KzFileSandboxSetActive(&sandbox_);
    }
    void TearDown() override {
        KzFileSandboxSetActive(nullptr);
        Win32Fixture::TearDown();
    }
    KzFileSandbox sandbox_;
};

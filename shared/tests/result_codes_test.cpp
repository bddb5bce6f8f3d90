// The result codes' values, each as the system's result-code family fixes it, and the
// success/failure test on them.
#include "shared/kz_result.h"

#include <gtest/gtest.h>

namespace {

// Each entry pairs a constant with the number it must equal; name labels the failure message so a
// broken entry is identified by its constant.
struct Code {
    const char* name;
    KzResult code;
    KzResult value;
};

// Every listed code must equal its expected number, and only KZ_S_OK may count as success, so
// KzFailed and KzSucceeded are checked as exact opposites on each entry.
TEST(ResultCodes, EveryCodeHasItsValueAndFailsExceptSuccess) {
    const Code codes[] = {
        {"KZ_S_OK", KZ_S_OK, 0x00000000u},
        {"KZ_E_FAIL", KZ_E_FAIL, 0x80000000u},
        {"KZ_E_OUTOFMEMORY", KZ_E_OUTOFMEMORY, 0x80000001u},
        {"KZ_E_INVALIDARG", KZ_E_INVALIDARG, 0x80000002u},
        {"KZ_E_WRONG_IRQL", KZ_E_WRONG_IRQL, 0x80000003u},
        {"KZ_E_NOTIMPL", KZ_E_NOTIMPL, 0x80000005u},
        {"KZ_E_TIMEOUT", KZ_E_TIMEOUT, 0x80000006u},
        {"KZ_E_NO_DEVICE", KZ_E_NO_DEVICE, 0x80000009u},
        {"KZ_E_SERVICE_FAILED", KZ_E_SERVICE_FAILED, 0x80007000u},
        {"KZ_E_FORMAT_NOT_SUPPORTED", KZ_E_FORMAT_NOT_SUPPORTED, 0x80007401u},
        {"KZ_E_NEGATIVE_VALUE", KZ_E_NEGATIVE_VALUE, 0x80007402u},
        {"KZ_E_NO_METER_SOURCE", KZ_E_NO_METER_SOURCE, 0x80007404u},
        {"KZ_E_METER_BUFFER_SHORT", KZ_E_METER_BUFFER_SHORT, 0x80007412u},
    };
    // EXPECT rather than ASSERT, so one wrong entry still lets the remaining entries be checked.
    for (const Code& c : codes) {
        EXPECT_EQ(c.value, c.code) << c.name;
        EXPECT_EQ(c.code != KZ_S_OK, KzFailed(c.code)) << c.name;
        EXPECT_EQ(c.code == KZ_S_OK, KzSucceeded(c.code)) << c.name;
    }
}

}  // namespace

#include "shared/kz_result.h"

#include <gtest/gtest.h>

TEST(ResultCodes, FailureIsTheTopBit) {
    EXPECT_TRUE(KzSucceeded(KZ_S_OK));
    for (KzResult code : {KZ_E_FAIL, KZ_E_OUTOFMEMORY, KZ_E_INVALIDARG, KZ_E_WRONG_IRQL, KZ_E_NOTIMPL,
                          KZ_E_TIMEOUT, KZ_E_NO_DEVICE, KZ_E_SERVICE_FAILED, KZ_E_FORMAT_NOT_SUPPORTED,
                          KZ_E_NEGATIVE_VALUE, KZ_E_NO_METER_SOURCE, KZ_E_METER_BUFFER_SHORT}) {
        EXPECT_TRUE(KzFailed(code)) << std::hex << code;
    }
}

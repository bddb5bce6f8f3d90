// The dB-to-linear laws of the engine and its blocks: 10^(dB/20) in single precision, with or
// without the silence floor below -96 dB. Parameter tables convert dB values with these
// (KzParamKind::kDecibel and kDecibelFloor), and blocks that derive a gain from a stored dB
// value use the same functions, so both give the same bits.
#pragma once

#include <cmath>

inline constexpr float KZ_SILENCE_FLOOR_DB = -96.0f;

// 10^(dB/20), no floor.
inline float KzGainFromDbNoFloor(float db) {
    return std::pow(10.0f, db / 20.0f);
}

// Silence below -96 dB, else 10^(dB/20); -96 itself gives 10^-4.8.
inline float KzGainFromDb(float db) {
    return db < KZ_SILENCE_FLOOR_DB ? 0.0f : KzGainFromDbNoFloor(db);
}

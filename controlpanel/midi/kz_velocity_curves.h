// Velocity-curve text files for the keyboard: up to four lines (white keys
// pressed, white keys released, black keys pressed, black keys released),
// each of up to 256 decimal numbers, one per incoming velocity. Each number
// is followed by exactly one character: CR or LF ends the line, anything
// else separates it from the next number; white space before a number
// (the LF of a CR LF pair included) is skipped. A number with nothing after
// it (at the very end of the file) is not taken, and a line of more than 256
// numbers goes on in the next curve. Positions that receive no number are 0.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t KZ_VELOCITY_CURVES = 4;
inline constexpr std::size_t KZ_VELOCITY_CURVE_BYTES = 256;
// A velocity goes out in a MIDI data byte, so every number must be 0 to 127.
inline constexpr int KZ_VELOCITY_MAX = 127;
// Curve files are a few kilobytes; larger ones are refused unread.
inline constexpr std::size_t KZ_VELOCITY_FILE_MAX_BYTES = 64 * 1024;

using KzVelocityCurves = std::uint8_t[KZ_VELOCITY_CURVES][KZ_VELOCITY_CURVE_BYTES];

// Fills the four curves from the file's bytes. False, with the curves left
// unspecified, for text that is not a number where one is due, or a number
// outside 0 to 127: such a file is refused whole.
bool ParseVelocityCurves(const std::uint8_t* text, std::size_t size, KzVelocityCurves& curves);

// Reads and parses the file at a path in the program's narrow code page.
// False when it cannot be opened, is too large or is refused.
bool ReadVelocityCurveFile(const char* path, KzVelocityCurves& curves);

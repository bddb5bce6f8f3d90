// What each model takes on its audio pins and what its device streams: the
// rows of --list-models, the check of a requested format, and the device rate
// a pin rate should give (the rate-mismatch check). From the simulated
// devices' model table (channels, fixed rates, 32-bit streams) and the pins'
// data range that the driver offers every model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct KzModelFormats {
    std::uint16_t productId = 0;
    std::string name;
    // Pin rates: the listed ones, or (fixed-rate models) any rate from
    // minRate to maxRate, which the driver converts to the device's rate.
    std::vector<std::uint32_t> rates;
    bool anyRateInRange = false;
    std::uint32_t minRate = 0;
    std::uint32_t maxRate = 0;
    std::vector<std::uint32_t> bits;  // pin sample sizes
    std::uint32_t pinChannels = 2;
    std::uint32_t deviceInChannels = 0;
    std::uint32_t deviceOutChannels = 0;
    std::string deviceStream;  // "16- or 24-bit at the pin's rate", "39062.5 Hz 24-bit, fixed", ...
    std::string fixedRateNote;  // empty for models that stream at the pin's rate
};

KzModelFormats KzFormatsOfModel(std::uint16_t productId);
bool KzModelTakesRate(const KzModelFormats& formats, std::uint32_t rate);
bool KzModelTakesBits(const KzModelFormats& formats, std::uint32_t bits);
// "44100 or 48000 Hz at 16 or 24 bits, 2 channels"
std::string KzDescribeAcceptedFormats(const KzModelFormats& formats);
// The device stream rate (Hz; 39062 for 39062.5) that a pin at `pinRate`
// should give when it is the stream's only user.
std::uint32_t KzExpectedDeviceRate(std::uint16_t productId, std::uint32_t pinRate);
// The --list-models text: one block per model.
std::string KzModelListText();

/*
 * Derives, from each simulated model's table flags, the audio formats its pins take and the stream
 * its device runs, and renders both as text. KzFormatsOfModel builds a KzModelFormats, which
 * KzModelTakesRate, KzModelTakesBits and KzDescribeAcceptedFormats then read. KzModelListText runs
 * this over every model in the table. An unknown product id yields formats with only the product
 * id set.
 */
#include "tools/kzrun/model_formats.h"

#include <algorithm>
#include <cstdio>

#include "sim/usb/sim_usb_models.h"

namespace {

// What the driver's audio pins offer every model: 16 or 24 bits, stereo,
// from 44100 Hz to the model's highest rate (96000 Hz for the models that
// stream 32-bit samples, else 48000 Hz). A model that streams one fixed rate
// takes any pin rate in that range and the driver converts; the others
// stream at the pin's rate and take the rates their stream has.
constexpr std::uint32_t kLowestPinRate = 44100;
constexpr std::uint32_t kHighestRate = 48000;
constexpr std::uint32_t kHighestRate32Bit = 96000;
constexpr std::uint32_t kStreamRates[] = {44100, 48000};
constexpr std::uint32_t kStreamRates32Bit[] = {44100, 48000, 88200, 96000};
// The half hertz is lost in this integer, so the text for this rate is written out by hand where
// the stream is described.
constexpr std::uint32_t kRate39062 = 39062;  // 39062.5 Hz
constexpr std::uint32_t kRate48k = 48000;

// Joins with commas and puts "or" before the last value: {44100, 48000, 88200, 96000} gives
// "44100, 48000, 88200 or 96000". One value stands alone, and none gives an empty string.
std::string JoinNumbers(const std::vector<std::uint32_t>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) {
            text += i + 1 == values.size() ? " or " : ", ";
        }
        text += std::to_string(values[i]);
    }
    return text;
}

// The one rate a fixed-rate model streams, or 0.
std::uint32_t FixedRate(const KzSimUsbModel& model) {
    // When both flags are set, the 39062.5 Hz flag wins over the 48000-only flag.
    return model.rate39062 ? kRate39062 : model.only48k ? kRate48k : 0;
}

}  // namespace

KzModelFormats KzFormatsOfModel(std::uint16_t productId) {
    KzModelFormats f;
    f.productId = productId;
    const KzSimUsbModel* model = KzSimFindModel(productId);
    if (model == nullptr) {
        return f;
    }
    f.name = std::string(model->name);
    f.bits = {16, 24};
    f.deviceInChannels = model->inChannels;
    f.deviceOutChannels = model->outChannels;
    f.minRate = kLowestPinRate;
    // The pin range reaches 96000 only on models that stream 32-bit samples.
    f.maxRate = model->stream32Bit ? kHighestRate32Bit : kHighestRate;
    if (const std::uint32_t fixed = FixedRate(*model)) {
        // A fixed-rate model lists no rates: any pin rate in the range is accepted, and the driver
        // converts it to the fixed stream.
        f.anyRateInRange = true;
        const std::string stream =
            (fixed == kRate39062 ? "39062.5" : std::to_string(fixed)) + " Hz 24-bit";
        f.deviceStream = stream + ", whatever the pins ask";
        f.fixedRateNote =
            "fixed rate: the device streams " + stream + " and the driver converts the pins' audio";
    } else if (model->stream32Bit) {
        f.rates.assign(std::begin(kStreamRates32Bit), std::end(kStreamRates32Bit));
        f.deviceStream = "32-bit float at the pin's rate";
    } else {
        f.rates.assign(std::begin(kStreamRates), std::end(kStreamRates));
        f.deviceStream = "16- or 24-bit (as the pin) at the pin's rate";
    }
    return f;
}

bool KzModelTakesRate(const KzModelFormats& formats, std::uint32_t rate) {
    // On a fixed-rate model with a 48000 top, any rate from 44100 to 48000 passes, 46000 included.
    // Otherwise only a listed rate passes, so 88200 passes only on a model streaming 32-bit.
    if (formats.anyRateInRange) {
        return rate >= formats.minRate && rate <= formats.maxRate;
    }
    return std::find(formats.rates.begin(), formats.rates.end(), rate) != formats.rates.end();
}

bool KzModelTakesBits(const KzModelFormats& formats, std::uint32_t bits) {
    return std::find(formats.bits.begin(), formats.bits.end(), bits) != formats.bits.end();
}

std::string KzDescribeAcceptedFormats(const KzModelFormats& formats) {
    const std::string rates = formats.anyRateInRange
                                  ? "any rate from " + std::to_string(formats.minRate) + " to " +
                                        std::to_string(formats.maxRate)
                                  : JoinNumbers(formats.rates);
    return rates + " Hz at " + JoinNumbers(formats.bits) + " bits, " +
           std::to_string(formats.pinChannels) + " channels";
}

std::uint32_t KzExpectedDeviceRate(std::uint16_t productId, std::uint32_t pinRate) {
    const KzSimUsbModel* model = KzSimFindModel(productId);
    const std::uint32_t fixed = model != nullptr ? FixedRate(*model) : 0;
    // A fixed-rate model streams its one rate whatever the pin asks; an unknown model, or one that
    // streams at the pin's rate, gives pinRate back.
    return fixed != 0 ? fixed : pinRate;
}

std::string KzModelListText() {
    std::string text;
    for (const KzSimUsbModel& model : KzSimUsbModels()) {
        const KzModelFormats f = KzFormatsOfModel(model.productId);
        char id[16];
        std::snprintf(id, sizeof id, "0x%04X", model.productId);
        text += f.name + " (product id " + id + ", " +
                (model.speed == KzUsbSpeed::High ? "high" : "full") + " speed)\n";
        text += "  pins:   " + KzDescribeAcceptedFormats(f) + "\n";
        text += "  device: " + std::to_string(f.deviceInChannels) + " in / " +
                std::to_string(f.deviceOutChannels) + " out, " + f.deviceStream + "\n";
        // Only fixed-rate models get this extra note line.
        if (!f.fixedRateNote.empty()) {
            text += "  " + f.fixedRateNote + "\n";
        }
    }
    return text;
}

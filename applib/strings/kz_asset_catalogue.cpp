// The catalogue is a fixed table of classes: each row gives a category and
// class, how many items the class holds (indexes 0 to count - 1) and the name
// that, with the item's number, names each of them.
#include "applib/strings/kz_asset_catalogue.h"

namespace {

struct CatalogueClass {
    std::uint8_t category;
    std::uint8_t assetClass;
    std::uint16_t count;
    const char* name;
};

constexpr CatalogueClass kClasses[] = {
    // Amp models.
    {0x00, 0x00, 60, "Clean Amp"},
    {0x00, 0x02, 40, "Crunch Amp"},
    {0x00, 0x03, 30, "High Gain Amp"},
    {0x00, 0x04, 20, "Bass Amp"},
    // Cabinet models.
    {0x01, 0x00, 40, "Guitar Cabinet"},
    {0x01, 0x02, 24, "Bass Cabinet"},
    {0x01, 0x03, 16, "Combo Cabinet"},
    // Effect models.
    {0x02, 0x00, 10, "Compressor"},
    {0x02, 0x01, 10, "Tremolo"},
    {0x02, 0x02, 24, "Delay"},
    {0x02, 0x03, 30, "Modulation"},
    {0x02, 0x04, 20, "Reverb"},
    {0x02, 0x05, 30, "Distortion"},
    {0x02, 0x06, 10, "Wah"},
    {0x02, 0x07, 4, "Volume"},
    {0x02, 0x0A, 12, "Filter"},
    {0x02, 0x0B, 4, "Noise Gate"},
    {0x02, 0x0C, 8, "Equaliser"},
    // Guitar models and their per-model pickup choices.
    {0x03, 0x10, 20, "Electric Guitar"},
    {0x03, 0x11, 12, "Bass Guitar"},
    {0x03, 0x20, 10, "Pickup Set"},
    {0x03, 0x21, 5, "Pickup Choice A"},
    {0x03, 0x22, 5, "Pickup Choice B"},
    {0x03, 0x23, 5, "Pickup Choice C"},
    {0x03, 0x24, 5, "Pickup Choice D"},
    {0x03, 0x25, 5, "Pickup Choice E"},
    {0x03, 0x26, 5, "Pickup Choice F"},
    {0x03, 0x27, 5, "Pickup Choice G"},
    {0x03, 0x28, 5, "Pickup Choice H"},
    {0x03, 0x29, 5, "Pickup Choice I"},
    {0x03, 0x2A, 5, "Pickup Choice J"},
    // Acoustic body models.
    {0x04, 0x10, 16, "Acoustic Body"},
    // The maker's own products.
    {0x7D, 0x00, 20, "Model Pack"},
    {0x7D, 0x01, 8, "Application"},
    {0x7D, 0x03, 4, "Driver"},
    {0x7D, 0x04, 3, "Firmware Image"},
};

constexpr std::uint32_t CountEntries() {
    std::uint32_t n = 0;
    for (const CatalogueClass& row : kClasses) {
        n += row.count;
    }
    return n;
}
static_assert(CountEntries() == KZ_ASSET_CATALOGUE_SIZE);

}  // namespace

bool KzAssetCatalogueName(std::uint32_t id, KzStringEx* name) {
    const std::uint32_t category = id >> 24;
    const std::uint32_t assetClass = (id >> 16) & 0xFF;
    const std::uint32_t index = id & 0xFFFF;
    for (const CatalogueClass& row : kClasses) {
        if (row.category == category && row.assetClass == assetClass && index < row.count) {
            name->Format("%s %u", row.name, index + 1);
            return true;
        }
    }
    return false;
}

// The built-in catalogue of asset names: the English name of each of the 535
// content items the library knows, used when no string table names an asset.
// Asset ids are category << 24 | class << 16 | index.
#pragma once

#include <cstdint>

#include "applib/support/kz_string_ex.h"

inline constexpr std::uint32_t KZ_ASSET_CATALOGUE_SIZE = 535;

// The catalogue's name of the id, or false (and nothing written) when the
// catalogue does not know it.
bool KzAssetCatalogueName(std::uint32_t id, KzStringEx* name);

/*
 * Returns an empty AssetTable, so nothing is embedded.
 */
#include "config/asset_table.h"

namespace ruri::config {

AssetTable embedded_asset_table() { return {}; }

}  // namespace ruri::config

#pragma once
// The asset store the shell serves the page from. Files stay compressed; each
// request decompresses into a new buffer and nothing decompressed is kept.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "config/asset_table.h"

namespace ruri::config {

class AssetStore {
 public:
  explicit AssetStore(AssetTable table) : table_(table) {}

  void setup_assets() const {}
  std::optional<std::vector<uint8_t>> get_asset_bytes(std::string_view key) const;
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_assets() const;
  std::vector<HashEntry> page_script_hashes(std::string_view page_key) const;

 private:
  AssetTable table_;
};

// Decompresses one whole Brotli stream; nothing for a stream that does not decode.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> compressed);

}  // namespace ruri::config

#pragma once
// The embedded page files: constant data generated at build time from ui/.

#include <cstdint>
#include <span>
#include <string_view>

namespace ruri::config {

enum class HashKind { Script, Style };

struct HashEntry {
  HashKind kind;
  std::string_view hash;  // "'sha256-...'" ready to stand in a policy directive
};

struct AssetFile {
  std::string_view key;                  // "/" + path relative to ui/
  std::span<const uint8_t> compressed;   // one Brotli stream
};

struct PageHashes {
  std::string_view page_key;
  std::span<const HashEntry> hashes;
};

struct AssetTable {
  std::span<const AssetFile> files;         // in table order
  std::span<const HashEntry> global_hashes;  // app.js, then i18n.js
  std::span<const PageHashes> page_hashes;
};

// The table generated from ui/ for this build.
AssetTable embedded_asset_table();

}  // namespace ruri::config

/*
 * Serves the embedded page files straight from the constant asset table. Lookups scan the files in
 * table order and decompress the first match on every call. Listings hand out the compressed
 * spans, and script hashes combine the global entries with those of one page.
 */
#include "config/asset_store.h"

#include <brotli/decode.h>

#include <memory>

namespace ruri::config {

std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<uint8_t> out;
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  // Output comes in 16 KiB chunks, and NEEDS_MORE_OUTPUT loops for the next one. All input is
  // given at once, so NEEDS_MORE_INPUT means the stream is cut short.
  uint8_t buffer[16384];
  while (true) {
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // bytes after the stream
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a truncated stream
  }
}

std::optional<std::vector<uint8_t>> AssetStore::get_asset_bytes(std::string_view key) const {
  for (const AssetFile& file : table_.files) {
    if (file.key == key) return brotli_decompress(file.compressed);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string_view, std::span<const uint8_t>>> AssetStore::list_assets() const {
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> out;
  for (const AssetFile& file : table_.files) out.emplace_back(file.key, file.compressed);
  return out;
}

std::vector<HashEntry> AssetStore::page_script_hashes(std::string_view page_key) const {
  // Global hashes come first, then the entries of every page record whose key matches, so repeated
  // page keys add up.
  std::vector<HashEntry> out(table_.global_hashes.begin(), table_.global_hashes.end());
  for (const PageHashes& page : table_.page_hashes) {
    if (page.page_key == page_key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

}  // namespace ruri::config

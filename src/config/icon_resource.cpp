/*
 * Reads the directory of the embedded ICO file and decodes its images to RGBA through
 * decode_png_scaled. load_icon_resource picks one entry for a requested size, and load_icon_images
 * decodes every entry at its own size.
 */
#include "config/icon_resource.h"

#include <vector>

namespace ruri::config {
namespace {

struct IcoEntry {
  uint32_t width;
  uint32_t height;
  std::span<const uint8_t> image;
};

uint32_t read_le(std::span<const uint8_t> bytes, size_t at, size_t size) {
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

std::vector<IcoEntry> read_ico_directory(std::span<const uint8_t> ico) {
  std::vector<IcoEntry> entries;
  // Header: reserved 0, type 1, then the entry count. Each 16-byte entry has width and height
  // bytes (0 meaning 256), the data size at +8 and its offset at +12, all little-endian.
  if (ico.size() < 6 || read_le(ico, 0, 2) != 0 || read_le(ico, 2, 2) != 1) return entries;
  uint32_t count = read_le(ico, 4, 2);
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = 6 + 16 * static_cast<size_t>(i);
    if (at + 16 > ico.size()) break;
    uint32_t width = ico[at] == 0 ? 256 : ico[at];
    uint32_t height = ico[at + 1] == 0 ? 256 : ico[at + 1];
    uint32_t size = read_le(ico, at + 8, 4);
    uint32_t offset = read_le(ico, at + 12, 4);
    // Entries whose data runs past the file are skipped. The size test is written against the
    // bytes left after offset, so it cannot overflow.
    if (offset > ico.size() || size > ico.size() - offset) continue;
    entries.push_back({width, height, ico.subspan(offset, size)});
  }
  return entries;
}

}  // namespace

uint32_t icon_size_or_default(int reported) { return reported <= 0 ? 32u : static_cast<uint32_t>(reported); }

std::optional<RgbaImage> load_icon_resource(std::span<const uint8_t> ico, uint32_t width, uint32_t height) {
  std::vector<IcoEntry> entries = read_ico_directory(ico);
  const IcoEntry* best = nullptr;
  for (const IcoEntry& entry : entries) {
    if (entry.width == width && entry.height == height) {
      best = &entry;
      break;
    }
    // Only widths rank candidates. Example: with entries 16, 48 and 256 and 32 wanted, 48 wins as
    // the smallest larger one. With 512 wanted, none is larger and 256, the largest, wins.
    bool larger = entry.width >= width;
    bool best_larger = best && best->width >= width;
    if (!best || (larger && (!best_larger || entry.width < best->width)) ||
        (!larger && !best_larger && entry.width > best->width)) {
      best = &entry;
    }
  }
  // A chosen image that fails to decode is not replaced by another entry.
  if (!best) return std::nullopt;
  return decode_png_scaled(best->image, width, height);
}

std::vector<RgbaImage> load_icon_images(std::span<const uint8_t> ico) {
  std::vector<RgbaImage> images;
  for (const IcoEntry& entry : read_ico_directory(ico)) {
    if (auto image = decode_png_scaled(entry.image, entry.width, entry.height)) images.push_back(std::move(*image));
  }
  return images;
}

}  // namespace ruri::config

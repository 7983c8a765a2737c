#pragma once
// The program's own icon, compiled into the executable as an ICO file (the
// stand-in for the executable's icon resource), and its decoding to RGBA.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "config/rgba_image.h"

namespace ruri::config {

// The ICO bytes this executable carries; empty when it carries none.
std::span<const uint8_t> embedded_icon_data();

// The system's standard icon size in pixels, as the platform reports it (may be 0 or less).
int system_standard_icon_size();

// Decodes one PNG image and scales it to width x height; nothing when it does not decode.
std::optional<RgbaImage> decode_png_scaled(std::span<const uint8_t> png, uint32_t width, uint32_t height);

// A reported icon size, or 32 when the system reports 0 or less.
uint32_t icon_size_or_default(int reported);

// Loads the embedded icon at that size: the ICO image of exactly that size, else
// the smallest larger one, else the largest, scaled. Nothing without icon data.
std::optional<RgbaImage> load_icon_resource(std::span<const uint8_t> ico, uint32_t width, uint32_t height);

// Every image of the embedded icon at its own size, in the file's order; images
// that do not decode are left out.
std::vector<RgbaImage> load_icon_images(std::span<const uint8_t> ico);

}  // namespace ruri::config

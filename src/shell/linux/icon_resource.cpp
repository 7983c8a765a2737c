// Decoding the embedded icon with gdk-pixbuf.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "config/icon_resource.h"

namespace ruri::config {

// Desktops on X11 and Wayland report no standard icon size; window icons are drawn at 32 pixels.
int system_standard_icon_size() { return 32; }

// Decodes a PNG into tightly packed RGBA rows of exactly `width` by `height` pixels. It gives
// nullopt when the loader cannot be made, the bytes do not decode, or scaling fails.
std::optional<RgbaImage> decode_png_scaled(std::span<const uint8_t> png, uint32_t width, uint32_t height) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  // Close runs even after a failed write, so the loader is finished either way before it is
  // released.
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* decoded = (written && closed) ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!decoded) {
    g_object_unref(loader);
    return std::nullopt;
  }
  // Adding alpha yields a new four-channel pixbuf, so the copy below can count 4 bytes per pixel.
  // The decoded pixbuf belongs to the loader, which is released just after.
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(loader);
  GdkPixbuf* scaled = with_alpha;
  if (static_cast<uint32_t>(gdk_pixbuf_get_width(with_alpha)) != width ||
      static_cast<uint32_t>(gdk_pixbuf_get_height(with_alpha)) != height) {
    scaled = gdk_pixbuf_scale_simple(with_alpha, static_cast<int>(width), static_cast<int>(height),
                                     GDK_INTERP_BILINEAR);
    g_object_unref(with_alpha);
    if (!scaled) return std::nullopt;
  }
  RgbaImage image;
  image.width = width;
  image.height = height;
  // For example, 32 by 32 pixels gives 32 * 32 * 4 = 4096 bytes.
  image.rgba.resize(static_cast<size_t>(width) * height * 4);
  const guchar* pixels = gdk_pixbuf_read_pixels(scaled);
  // A pixbuf row may be padded past width * 4 bytes, so each row is copied on its own from its
  // stride offset, keeping only width * 4 bytes of it.
  int stride = gdk_pixbuf_get_rowstride(scaled);
  for (uint32_t row = 0; row < height; ++row) {
    std::memcpy(image.rgba.data() + static_cast<size_t>(row) * width * 4, pixels + static_cast<size_t>(row) * stride,
                static_cast<size_t>(width) * 4);
  }
  g_object_unref(scaled);
  return image;
}

}  // namespace ruri::config

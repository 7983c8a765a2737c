#pragma once
// The settings of one window that the shell creates at start.

#include <string>

namespace ruri::config {

struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";  // a page of the asset table
  std::string title;               // empty: the shell's own title
  double width = 800;              // content size in logical units
  double height = 600;
  bool center = false;
  bool visible = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool focus = true;
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool fullscreen = false;
  bool maximized = false;
};

}  // namespace ruri::config

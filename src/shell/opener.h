#pragma once
// The URL opener: web addresses open in the system's default handler.

#include <string_view>

#include "shell/plugin.h"

namespace ruri::shell {

class OpenerPlugin : public Plugin {
 public:
  // `open_links_in_browser`: links clicked in a page leave through the default handler.
  explicit OpenerPlugin(bool open_links_in_browser = true) : open_links_in_browser_(open_links_in_browser) {}
  std::string_view name() const override { return "opener"; }
  bool open_links_in_browser() const { return open_links_in_browser_; }

  Status open_url(std::string_view url) const;

 private:
  bool open_links_in_browser_;
};

}  // namespace ruri::shell

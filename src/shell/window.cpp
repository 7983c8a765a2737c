#include "shell/window.h"

#include "shell/main_thread.h"

namespace ruri::shell {

Status Window::on_main(std::function<Status(PlatformWindow&)> request) {
  if (main_thread_->is_main_thread()) return request(*platform_);
  auto platform = platform_;
  bool queued = main_thread_->post([platform, request = std::move(request)] { (void)request(*platform); });
  if (!queued) return make_error("the event loop has ended");
  return {};
}

Status Window::show() { return on_main([](PlatformWindow& w) { return w.show(); }); }
Status Window::unminimize() { return on_main([](PlatformWindow& w) { return w.unminimize(); }); }
Status Window::set_focus() { return on_main([](PlatformWindow& w) { return w.set_focus(); }); }
Status Window::hide() { return on_main([](PlatformWindow& w) { return w.hide(); }); }
Status Window::call_function(std::string body, PageFunctionArguments arguments) {
  return on_main([body = std::move(body), arguments = std::move(arguments)](PlatformWindow& w) {
    return w.call_function(body, arguments);
  });
}

}  // namespace ruri::shell

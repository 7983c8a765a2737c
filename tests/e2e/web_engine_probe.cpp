// What WebKitGTK itself does with page calls that are unfinished when the web
// process ends, which the shell's bound on unfinished calls relies on. Holds three
// calls in a page, kills the view's web process and prints one JSON line: how
// each call ended and when, and what a call to the view without a web process gets.
#include <dirent.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

WebKitWebView* view;
nlohmann::ordered_json report = {{"ended", nlohmann::json::array()}};
bool terminated = false;

// Ends at once, as the shell does: the toolkit's and the engine's objects are left to the system.
[[noreturn]] void end(int code) {
  std::puts(report.dump().c_str());
  std::fflush(nullptr);
  ::_exit(code);
}

std::vector<int> web_processes() {
  std::vector<int> found;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos || text.find("(WebKitWebProces") == std::string::npos) continue;
    if (std::atoi(text.c_str() + close + 4) == getpid()) found.push_back(std::atoi(entry->d_name));
  }
  closedir(proc);
  return found;
}

void finished(GObject* source, GAsyncResult* result, gpointer tag) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  report["ended"].push_back({{"call", static_cast<const char*>(tag)},
                             {"failed", error != nullptr},
                             {"after_the_signal", terminated}});
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (std::string(static_cast<const char*>(tag)) == "without a web process") end(0);
}

void call(const char* tag, const char* body) {
  webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr, finished,
                                                 const_cast<char*>(tag));
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  terminated = true;
  report["reason"] = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "other";
  call("without a web process", "return 1;");
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  for (const char* tag : {"held 1", "held 2", "held 3"}) call(tag, "return new Promise(function () {});");
  // Once the page holds them, which a finished call after them shows.
  webkit_web_view_call_async_javascript_function(
      view, "return 0;", -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer) {
        std::vector<int> found = web_processes();
        report["web_processes"] = found.size();
        for (int pid : found) kill(pid, SIGKILL);
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_timeout_add_seconds(30, [](gpointer) -> gboolean {
    report["timeout"] = true;
    end(3);
  }, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(view, "<p>held</p>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
}

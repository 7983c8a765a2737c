// Runs the update facility's steps against a test server:
//   update_probe ENDPOINT CA_FILE PUBKEY_BASE64 CURRENT_VERSION [BOUND...] [--install [START_ARGUMENT...]]
// Prints "no update" or "downloaded VERSION BYTES" on standard output; a failure
// is written as the update thread writes it, and the probe exits with 1.
//   update_probe ENDPOINT CA_FILE PUBKEY_BASE64 CURRENT_VERSION [BOUND...] --attempt
// Runs a whole update attempt in a test shell whose core sidecar is a `sleep`:
// prints "sidecar PID", then each "snapshot" event as "snapshot JSON". The
// attempt runs on a thread of its own, as on the update thread; the main thread
// runs a main loop that ends the program the way its event loop's end does, on
// the session-end signals and on a "quit" line on standard input (the tray's
// Quit), and, given --display NAME, on the loss of that X display as the
// program does. An attempt that returns prints "attempt ended" when it did not
// fail, then "left JSON", the names the temporary folder holds, and the probe
// exits. A BOUND replaces a release value so that tests need not wait minutes
// or send hundreds of MiB: --connect-timeout-ms N, --stall-seconds N,
// --max-package-bytes N, --host-recheck-ms N.
#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "common/fatal.h"
#include "config/settings.h"
#include "shell/linux/display_watch.h"
#include "shell/session_end.h"
#include "sidecar/sidecar_handle.h"
#include "state/dashboard.h"
#include "support/test_app.h"
#include "update/update_loop.h"
#include "update/updater.h"

using namespace ruri;

namespace {

int fail(const std::string& text) {
  write_stderr(update::update_failure_line(text));
  return 1;
}

std::string temporary_folder_listing() {
  nlohmann::json names = nlohmann::json::array();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error))
    names.push_back(entry.path().filename().string());
  return names.dump();
}

struct QuitLoop {
  testing_support::TestApp& test;
  GMainLoop* loop;

  // What the program's quit asked of the shell is carried out, which ends its event loop.
  void after(void (*quit)(shell::AppHandle)) {
    quit(test.handle());
    test.platform->drain();
    g_main_loop_quit(loop);
  }
};

gboolean on_input(int fd, GIOCondition condition, gpointer data) {
  char text[64];
  ssize_t n = (condition & G_IO_IN) ? ::read(fd, text, sizeof text) : 0;
  if (n <= 0) return G_SOURCE_REMOVE;
  if (std::string_view(text, static_cast<size_t>(n)).find("quit") != std::string_view::npos)
    static_cast<QuitLoop*>(data)->after(app::quit_app);
  return G_SOURCE_CONTINUE;
}

}  // namespace

[[noreturn]] void run_attempt(update::UpdaterSettings settings, std::chrono::milliseconds host_recheck_delay,
                              const std::string& display) {
  if (!display.empty()) {
    setenv("DISPLAY", display.c_str(), 1);
    if (!gtk_init_check(nullptr, nullptr)) end_process(fail("cannot open the display " + display));
    shell::linux_gtk::watch_display_connection();
  }
  testing_support::TestApp test;
  test.platform->treat_every_thread_as_main();
  shell::AppHandle app = test.handle();
  app.listen("snapshot", [](const std::string& payload) { std::cout << "snapshot " << payload << std::endl; });
  app.manage(std::make_shared<state::Dashboard>(state::first_snapshot(settings.current_version.to_string())));
  auto sidecar = shell::SidecarCommand("/bin/sleep").arg("600").spawn();
  if (!sidecar) end_process(fail(sidecar.error()));
  std::cout << "sidecar " << sidecar->child.pid() << std::endl;
  app.manage(std::make_shared<sidecar::SidecarHandle>(std::move(sidecar->child)));

  QuitLoop quit{test, g_main_loop_new(nullptr, FALSE)};
  shell::catch_session_end_signals();
  shell::on_session_end([&quit] { quit.after(app::quit_on_session_end); });
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR | G_IO_NVAL), on_input, &quit);

  std::thread([&app, settings = std::move(settings), host_recheck_delay]() mutable {
    Status attempt = update::attempt_update(app, std::move(settings), host_recheck_delay);
    int code = attempt ? 0 : fail(attempt.error());
    if (attempt) std::cout << "attempt ended" << std::endl;
    std::cout << "left " << temporary_folder_listing() << std::endl;
    end_process(code);
  }).detach();

  g_main_loop_run(quit.loop);
  // The attempt's thread may still be running: the process ends without unwinding, as the program's does.
  std::vector<int> codes = test.platform->exit_codes();
  std::cout.flush();
  end_process(codes.empty() ? 1 : codes.back());
}

int run_probe(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: update_probe ENDPOINT CA_FILE PUBKEY_BASE64 CURRENT_VERSION [BOUND...] "
                 "[--install [ARG...] | --attempt]\n";
    return 2;
  }
  update::UpdaterSettings settings;
  settings.endpoints = {argv[1]};
  settings.ca_file = std::string(argv[2]);
  settings.public_key = argv[3];
  settings.current_version = *SemVer::parse(argv[4]);
  auto host_recheck_delay = std::chrono::milliseconds(config::HOST_APP_RECHECK_DELAY);
  std::string display;
  int at = 5;
  for (; at + 1 < argc; at += 2) {
    std::string name = argv[at];
    auto value = [&] { return std::stoll(argv[at + 1]); };
    if (name == "--connect-timeout-ms")
      settings.http.connect_timeout = std::chrono::milliseconds(value());
    else if (name == "--stall-seconds")
      settings.http.stall_time = std::chrono::seconds(value());
    else if (name == "--max-package-bytes")
      settings.max_package_bytes = static_cast<size_t>(value());
    else if (name == "--host-recheck-ms")
      host_recheck_delay = std::chrono::milliseconds(value());
    else if (name == "--display")
      display = argv[at + 1];
    else
      break;
  }
  std::string mode = at < argc ? argv[at] : "";
  if (mode == "--attempt") run_attempt(std::move(settings), host_recheck_delay, display);
  bool install = mode == "--install";
  for (int i = at + 1; install && i < argc; ++i) settings.start_arguments.push_back(argv[i]);

  auto updater = update::Updater::build(settings);
  if (!updater) return fail(updater.error());
  auto found = updater->check();
  if (!found) return fail(found.error());
  if (!found.value()) {
    std::cout << "no update" << std::endl;
    return 0;
  }
  auto package = updater->download(*found.value());
  if (!package) return fail(package.error());
  std::cout << "downloaded " << found.value()->version << " " << package->size() << std::endl;
  if (!install) return 0;
  auto installer = update::check_installable(package.value());
  if (!installer) return fail(installer.error());
  Status installed = updater->install(*found.value(), installer.value());
  return fail(installed.error());
}

// The facility's worker threads outlive the attempt. Leaving through exit()
// would run the TLS library's exit handlers while those threads end and free
// their own TLS state, so the probe leaves as the program does: without them,
// once its diagnostics are written.
int main(int argc, char** argv) {
  int code = run_probe(argc, argv);
  std::cout.flush();
  std::cerr.flush();
  ruri::end_process(code);
}

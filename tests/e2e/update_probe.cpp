// Runs the update facility's steps against a test server:
//   update_probe ENDPOINT CA_FILE PUBKEY_BASE64 CURRENT_VERSION [BOUND...] [--install [START_ARGUMENT...]]
// Prints "no update" or "downloaded VERSION BYTES" on standard output; a failure
// is written as the update thread writes it, and the probe exits with 1.
//   update_probe ENDPOINT CA_FILE PUBKEY_BASE64 CURRENT_VERSION [BOUND...] --attempt
// Runs a whole update attempt in a test shell whose core sidecar is a `sleep`:
// prints "sidecar PID", then each "snapshot" event as "snapshot JSON".
// A BOUND replaces a release value so that tests need not wait minutes or send
// hundreds of MiB: --connect-timeout-ms N, --stall-seconds N,
// --max-package-bytes N, --host-recheck-ms N.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/dashboard.h"
#include "common/fatal.h"
#include "config/settings.h"
#include "sidecar/sidecar_handle.h"
#include "support/test_app.h"
#include "update/update_loop.h"
#include "update/updater.h"

using namespace ruri;

namespace {

int fail(const std::string& text) {
  write_stderr(update::update_failure_line(text));
  return 1;
}

}  // namespace

int run_attempt(update::UpdaterSettings settings, std::chrono::milliseconds host_recheck_delay) {
  testing_support::TestApp test;
  test.platform->treat_every_thread_as_main();
  shell::AppHandle app = test.handle();
  app.listen("snapshot", [](const std::string& payload) { std::cout << "snapshot " << payload << std::endl; });
  app.manage(std::make_shared<app::Dashboard>(app::first_snapshot(settings.current_version.to_string())));
  auto sidecar = shell::SidecarCommand("/bin/sleep").arg("600").spawn();
  if (!sidecar) return fail(sidecar.error());
  std::cout << "sidecar " << sidecar->child.pid() << std::endl;
  app.manage(std::make_shared<sidecar::SidecarHandle>(std::move(sidecar->child)));
  Status attempt = update::attempt_update(app, std::move(settings), host_recheck_delay);
  if (!attempt) return fail(attempt.error());
  std::cout << "attempt ended" << std::endl;
  return 0;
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
  auto host_recheck_delay = std::chrono::milliseconds(std::chrono::seconds(config::kHostAppRecheckDelaySeconds));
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
    else
      break;
  }
  std::string mode = at < argc ? argv[at] : "";
  if (mode == "--attempt") return run_attempt(std::move(settings), host_recheck_delay);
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
  auto installer = update::choose_installer(package.value());
  if (!installer) return fail(installer.error());
  Status installed = updater->install(*found.value(), package.value(), installer.value());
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

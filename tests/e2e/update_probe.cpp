// Runs the update facility's steps against a test server:
//   update_probe ENDPOINT CA_FILE PUBKEY_BASE64 CURRENT_VERSION [--install [START_ARGUMENT...]]
// Prints "no update" or "downloaded VERSION BYTES" on standard output; a failure
// is written as the update thread writes it, and the probe exits with 1.
#include <cstdio>
#include <iostream>
#include <string>

#include "common/fatal.h"
#include "update/update_loop.h"
#include "update/updater.h"

using namespace ruri;

namespace {

int fail(const std::string& text) {
  write_stderr(update::update_failure_line(text));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: update_probe ENDPOINT CA_FILE PUBKEY_BASE64 CURRENT_VERSION [--install [ARG...]]\n";
    return 2;
  }
  update::UpdaterSettings settings;
  settings.endpoints = {argv[1]};
  settings.ca_file = std::string(argv[2]);
  settings.public_key = argv[3];
  settings.current_version = *SemVer::parse(argv[4]);
  bool install = argc > 5 && std::string(argv[5]) == "--install";
  for (int i = 6; i < argc; ++i) settings.start_arguments.push_back(argv[i]);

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
  Status installed = updater->install(*found.value(), package.value());
  return fail(installed.error());
}

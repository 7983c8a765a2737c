// Two sides of the keychain benchmark, one executable.
//
// Started by the program as its core sidecar (argument "tray"): stores one
// entry, then sends RURI_BENCH_COUNT "get" requests one at a time, each timed
// from writing the request line to reading its reply line, and writes the
// timings to RURI_BENCH_RESULT.
//
// Started with "direct": the same number of look-ups of that entry straight
// through libsecret, timed the same way, the timings on standard output;
// with "answer", the same through the program's answer called in-process.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/linux/credential_schema.h"
#include "sidecar/keychain.h"

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

constexpr const char* kService = "io.rorav.ruri.app";
constexpr const char* kKey = "bench-token";
constexpr const char* kSecret = "bench secret \"with\" quotes, \xC3\xA9 and \xF0\x9F\x98\x80";

int count() {
  const char* value = std::getenv("RURI_BENCH_COUNT");
  return value ? std::atoi(value) : 1000;
}

json timings(const std::vector<double>& seconds) {
  std::vector<double> sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  double total = 0;
  for (double s : seconds) total += s;
  return {{"count", seconds.size()},
          {"total_s", total},
          {"median_s", sorted.empty() ? 0.0 : sorted[sorted.size() / 2]},
          {"p99_s", sorted.empty() ? 0.0 : sorted[sorted.size() * 99 / 100]}};
}

[[noreturn]] void give_up(const std::string& why) {
  std::cerr << "keychain probe: " << why << "\n";
  std::exit(1);
}

void send_line(const json& message) {
  const std::string line = message.dump() + "\n";
  if (write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) give_up("could not write a request");
}

json reply_to(const std::string& id) {
  std::string line;
  while (std::getline(std::cin, line)) {
    json reply = json::parse(line, nullptr, false);
    if (!reply.is_discarded() && reply.contains("id") && reply["id"] == id) return reply;
  }
  give_up("the program stopped answering");
}

int run_as_sidecar() {
  const char* result_path = std::getenv("RURI_BENCH_RESULT");
  if (!result_path) give_up("RURI_BENCH_RESULT is not set");
  send_line({{"id", "store"}, {"op", "set"}, {"key", kKey}, {"value", kSecret}});
  if (reply_to("store") != json{{"id", "store"}, {"ok", true}}) give_up("the entry could not be stored");

  std::vector<double> seconds;
  const int n = count();
  seconds.reserve(n);
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    const auto start = Clock::now();
    send_line({{"id", id}, {"op", "get"}, {"key", kKey}});
    const json reply = reply_to(id);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (reply != json{{"id", id}, {"ok", true}, {"value", kSecret}}) give_up("wrong reply: " + reply.dump());
  }
  std::ofstream(result_path) << timings(seconds).dump() << "\n";
  // Stay until the program ends us, as the real core sidecar would.
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

// The program's own answer, called in this process: the store's share of the
// round trip without the pipes and the event task.
int run_answer() {
  std::vector<double> seconds;
  const int n = count();
  seconds.reserve(n);
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    const auto reply = ruri::sidecar::answer_keyring_request({std::to_string(i), "get", kKey, std::nullopt});
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!reply.ok || reply.value != kSecret) give_up("answer found another secret");
  }
  std::cout << timings(seconds).dump() << "\n";
  return 0;
}

int run_direct() {
  const std::string target = std::string(kKey) + "." + kService;
  std::vector<double> seconds;
  const int n = count();
  seconds.reserve(n);
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(&ruri::shell::kCredentialSchema, nullptr, &error, "service",
                                                kService, "user", kKey, "target", target.c_str(), nullptr);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (error) give_up(error->message);
    if (!secret || std::string(secret) != kSecret) give_up("the direct look-up found another secret");
    secret_password_free(secret);
  }
  std::cout << timings(seconds).dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "tray") return run_as_sidecar();
  if (mode == "direct") return run_direct();
  if (mode == "answer") return run_answer();
  give_up("expected \"tray\" (started as the sidecar), \"direct\" or \"answer\"");
}

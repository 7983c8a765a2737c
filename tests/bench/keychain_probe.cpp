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
//
// Started with "memory-answer" or "memory-libsecret": stores the entry, reads
// it RURI_BENCH_READS times (10,000 unless set) through the program's answer,
// or through libsecret's own read by object path (the store's former way),
// and reports how much the process's resident memory grew meanwhile.

#define SECRET_API_SUBJECT_TO_CHANGE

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

int count(const char* name = "RURI_BENCH_COUNT", int otherwise = 1000) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : otherwise;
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

long resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Reads the entry through `read` after a warm-up that lets every cache and
// pool reach its size, and reports the growth of the resident memory.
template <typename Read>
int report_growth(const char* way, Read read) {
  const auto stored = ruri::sidecar::answer_keyring_request({"store", "set", kKey, kSecret});
  if (!stored.ok) give_up("the entry could not be stored: " + stored.error.value_or(""));
  constexpr int kWarmUp = 200;
  for (int i = 0; i < kWarmUp; ++i) read();
  const int n = count("RURI_BENCH_READS", 10000);
  const long before = resident_kb();
  for (int i = 0; i < n; ++i) read();
  const long after = resident_kb();
  std::cout << json{{"way", way}, {"reads", n}, {"before_kb", before}, {"grown_kb", after - before}}.dump() << "\n";
  return 0;
}

int run_memory_answer() {
  return report_growth("answer", [] {
    const auto reply = ruri::sidecar::answer_keyring_request({"1", "get", kKey, std::nullopt});
    if (!reply.ok || reply.value != kSecret) give_up("answer found another secret");
  });
}

// The entry's object path is found once: only the read itself is repeated.
int run_memory_libsecret() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) give_up(error ? error->message : "no Secret Service");
  std::string path;
  auto read = [&] {
    if (path.empty()) {
      const std::string target = std::string(kKey) + "." + kService;
      GHashTable* attributes = secret_attributes_build(&ruri::shell::kCredentialSchema, "service", kService, "user",
                                                       kKey, "target", target.c_str(), nullptr);
      gchar** unlocked = nullptr;
      secret_service_search_for_dbus_paths_sync(service, &ruri::shell::kCredentialSchema, attributes, nullptr,
                                                &unlocked, nullptr, &error);
      g_hash_table_unref(attributes);
      if (error || !unlocked || !unlocked[0]) give_up("the entry was not found");
      path = unlocked[0];
      g_strfreev(unlocked);
    }
    SecretValue* value = secret_service_get_secret_for_dbus_path_sync(service, path.c_str(), nullptr, &error);
    if (error || !value || std::string(secret_value_get_text(value)) != kSecret) give_up("libsecret read another secret");
    secret_value_unref(value);
  };
  return report_growth("libsecret", read);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "tray") return run_as_sidecar();
  if (mode == "direct") return run_direct();
  if (mode == "answer") return run_answer();
  if (mode == "memory-answer") return run_memory_answer();
  if (mode == "memory-libsecret") return run_memory_libsecret();
  give_up("expected \"tray\" (started as the sidecar), \"direct\", \"answer\", \"memory-answer\" or \"memory-libsecret\"");
}

// Reads a manifest at the 4 MiB size bound with the program's reader and, beside
// it, with the JSON library's plain parse of the same bytes:
//   manifest_bench_probe SHAPE   (0, 1, ...; past the last one prints nothing)
// prints one JSON object: the best of a few runs of each, and what the
// program's first read did to this process's memory (peak and after, against
// before), so that each shape is measured in a process of its own.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/large_manifests.h"
#include "update/manifest.h"
#include "update/updater.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;

// A field of /proc/self/status, in KiB.
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Starts the peak over again from what the process holds now.
void reset_peak() {
  int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return;
  (void)!::write(fd, "5", 1);
  ::close(fd);
}

double best_seconds(const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  struct Shape {
    std::string name;
    std::string body;
  };
  std::vector<Shape> shapes;
  for (ruri::testing::LargeManifest& manifest : ruri::testing::large_manifests())
    shapes.push_back({std::string(manifest.name) + (manifest.error ? " (refused)" : ""), std::move(manifest.body)});
  shapes.push_back({"nothing but opening brackets (refused)", std::string(ruri::update::kMaxManifestBytes, '[')});
  size_t which = argc > 1 ? std::stoul(argv[1]) : 0;
  if (which >= shapes.size()) return 0;
  const Shape& shape = shapes[which];
  long before = status_kib("VmRSS");
  reset_peak();
  bool read = ruri::update::read_manifest(shape.body).ok();
  long peak = status_kib("VmHWM");
  long after = status_kib("VmRSS");
  double ours = best_seconds([&] { (void)ruri::update::read_manifest(shape.body); });
  // The library's plain parse builds a tree as deep as the text: a text of
  // opening brackets would take hundreds of MB, so it is not run on that one.
  bool deep = shape.body.front() == '[';
  double library = deep ? 0 : best_seconds([&] { nlohmann::json tree = nlohmann::json::parse(shape.body, nullptr, false); });
  nlohmann::json report = {{"shape", shape.name},     {"bytes", shape.body.size()}, {"read", read},
                           {"seconds", ours},         {"library_seconds", library}, {"peak_kib", peak - before},
                           {"after_kib", after - before}};
  std::cout << report.dump() << std::endl;
  return 0;
}

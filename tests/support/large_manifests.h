#pragma once
// Manifests at the size bound made of hundreds of thousands of small values in
// one container: the shapes that a reader going over a container again after
// each value cannot read in any reasonable time.

#include <functional>
#include <string>
#include <vector>

#include "update/updater.h"

namespace ruri::testing {

// A body of exactly the size bound: `head`, then `part(0)`, `part(1)`, ... joined
// by commas as far as they fit before `tail`, then spaces up to the bound.
inline std::string at_the_size_bound(const std::string& head, const std::function<std::string(size_t)>& part,
                                     const std::string& tail) {
  std::string body = head;
  for (size_t n = 0;; ++n) {
    std::string next = (n == 0 ? "" : ",") + part(n);
    if (body.size() + next.size() + tail.size() > update::kMaxManifestBytes) break;
    body += next;
  }
  body += tail;
  body.resize(update::kMaxManifestBytes, ' ');
  return body;
}

struct LargeManifest {
  const char* name;
  std::string body;
  const char* error;  // the reader's refusal; none when it reads, naming the package "https://x/a"
};

inline std::vector<LargeManifest> large_manifests() {
  auto keyed = [](size_t n) { return "\"k" + std::to_string(n) + "\":{}"; };
  auto listed = [](size_t) { return std::string("{}"); };
  const std::string package = R"({"version":"1.0.0","url":"https://x/a","signature":"s","extra":)";
  return {
      {"keyed objects in platforms", at_the_size_bound(R"({"version":"1.0.0","platforms":{)", keyed, "}}"),
       "missing field `url` for platform `k0`"},
      {"keyed objects under a key nobody reads", at_the_size_bound(package + "{", keyed, "}}"), nullptr},
      {"objects in a list under a key nobody reads", at_the_size_bound(package + "[", listed, "]}"), nullptr},
  };
}

}  // namespace ruri::testing

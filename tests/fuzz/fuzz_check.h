#pragma once
// The one way a fuzz target reports a broken property: a message, then abort,
// so that libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

namespace ruri::fuzz {

inline void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

}  // namespace ruri::fuzz

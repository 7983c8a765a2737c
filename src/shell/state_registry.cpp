/*
 * Turns a type's compiler-given name into a readable one for messages, falling back to the raw
 * name when demangling fails.
 */
#include "shell/state_registry.h"

#include <cxxabi.h>

#include <cstdlib>

namespace ruri::shell {

std::string readable_type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : type.name();
  std::free(demangled);
  return name;
}

}  // namespace ruri::shell

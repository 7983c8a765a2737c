#pragma once
// Shared state owned by the shell for the life of the process, keyed by type.
// The first value registered for a type stays; later ones are dropped.

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "common/fatal.h"

namespace ruri::shell {

std::string readable_type_name(const std::type_info& type);

class StateRegistry {
 public:
  // Returns true when `value` was stored, false when a value of T was already there.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

  // A missing state is a programming error.
  template <class T>
  std::shared_ptr<T> get() const {
    auto value = try_get<T>();
    if (!value) {
      fatal("state not managed for field `" + readable_type_name(typeid(T)) +
            "`; the state must be registered before it is looked up");
    }
    return value;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace ruri::shell

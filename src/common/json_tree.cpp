#include "common/json_tree.h"

#include <utility>
#include <vector>

#include "common/json_events.h"

namespace ruri {
namespace {

using nlohmann::json;

class TreeBuilder final : public JsonEvents {
 public:
  explicit TreeBuilder(std::string_view document) : JsonEvents(document, RepeatedKeys::last_wins) {}

  bool null() override { return place(nullptr); }
  bool boolean(bool value) override { return place(value); }
  bool number_integer(number_integer_t value) override { return place(value); }
  bool number_unsigned(number_unsigned_t value) override { return place(value); }
  bool number_float(number_float_t value, const string_t&) override { return place(value); }
  bool string(string_t& value) override { return place(std::move(value)); }

  json take_root() { return std::move(root_); }

 protected:
  bool opened_object() override { return open(json::value_t::object); }
  bool opened_array() override { return open(json::value_t::array); }
  bool named(string_t& name) override {
    // A repeated key's later value replaces the earlier one.
    member_ = &open_.back()->get_ref<json::object_t&>()[name];
    return true;
  }
  bool closed_object() override { return close(); }
  bool closed_array() override { return close(); }

 private:
  // Puts `value` where the text has it; where it now lives.
  json* put(json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool place(json&& value) {
    (void)put(std::move(value));
    return true;
  }

  // A container stays where it was put while it is open: its parent takes
  // nothing more until it closes.
  bool open(json::value_t kind) {
    open_.push_back(put(json(kind)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  json root_;
  std::vector<json*> open_;  // the containers being filled, innermost last
  json* member_ = nullptr;   // the value of the object member whose key came last
};

}  // namespace

Result<json> read_json_tree(std::string_view text, std::string_view document) {
  TreeBuilder builder(document);
  if (Status read = read_json_events(text, builder); !read) return make_error(read.error());
  return builder.take_root();
}

}  // namespace ruri

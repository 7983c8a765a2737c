#include "common/json_tree.h"

#include <string>
#include <utility>
#include <vector>

#include "common/json_depth.h"

namespace ruri {
namespace {

using nlohmann::json;

// Builds the tree from the parser's events. nlohmann's own builder can neither
// refuse a repeated key nor stop at a depth, and its filtering form scans the
// whole parent again after every value it keeps: quadratic in a long list.
class TreeBuilder final : public nlohmann::json_sax<json> {
 public:
  TreeBuilder(std::string_view document, RepeatedKeys repeated) : document_(document), repeated_(repeated) {}

  bool null() override { return place(nullptr); }
  bool boolean(bool value) override { return place(value); }
  bool number_integer(number_integer_t value) override { return place(value); }
  bool number_unsigned(number_unsigned_t value) override { return place(value); }
  bool number_float(number_float_t value, const string_t&) override { return place(value); }
  bool string(string_t& value) override { return place(std::move(value)); }
  bool binary(binary_t& value) override { return place(json(std::move(value))); }

  bool start_object(std::size_t) override { return open(json::value_t::object); }
  bool key(string_t& name) override {
    auto& members = open_.back()->get_ref<json::object_t&>();
    auto [member, added] = members.try_emplace(name);
    if (!added && repeated_ == RepeatedKeys::refused)
      return fail("duplicate field `" + name + "` in " + std::string(document_));
    member_ = &member->second;  // a repeated key's later value replaces the earlier one
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::value_t::array); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    return fail(error.what());
  }

  json take_root() { return std::move(root_); }
  std::string take_failure() { return std::move(failure_); }

 private:
  // Puts `value` where the text has it; where it now lives, for a container
  // that is filled next.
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

  bool open(json::value_t kind) {
    if (open_.size() >= static_cast<size_t>(kMaxJsonDepth))
      return fail("invalid JSON: " + std::string(document_) + " nests arrays and objects deeper than " +
                  std::to_string(kMaxJsonDepth) + " levels");
    // A container stays where it was put while it is open: its parent takes
    // nothing more until it closes.
    open_.push_back(put(json(kind)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool fail(std::string text) {
    failure_ = std::move(text);
    return false;
  }

  std::string_view document_;
  RepeatedKeys repeated_;
  json root_;
  std::vector<json*> open_;  // the containers being filled, innermost last
  json* member_ = nullptr;   // the value of the object member whose key came last
  std::string failure_;
};

}  // namespace

Result<json> read_json_tree(std::string_view text, std::string_view document, RepeatedKeys repeated) {
  // The JSON library stops at a zero byte as at the end of its input, and no
  // JSON text holds one: a text with one is refused, whatever follows it.
  if (text.find('\0') != std::string_view::npos)
    return make_error("invalid JSON: " + std::string(document) + " holds a zero byte");
  TreeBuilder builder(document, repeated);
  if (!json::sax_parse(text.begin(), text.end(), &builder)) return make_error(builder.take_failure());
  return builder.take_root();
}

}  // namespace ruri

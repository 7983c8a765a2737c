/*
 * Checks a JSON text against the program's bounds while the JSON library's SAX parser reads it,
 * then passes each container and key event on to the derived reader's hooks. JsonEvents counts
 * nesting depth on every open and close. When repeated keys are refused, it feeds each object's
 * keys to RepeatedKeyFinder, which keeps the earliest repetition. read_json_events checks for a
 * repetition only after the whole text has parsed.
 */
#include "common/json_events.h"

#include <algorithm>
#include <utility>

#include "common/json_depth.h"

namespace ruri {

void RepeatedKeyFinder::open() { objects_.push_back(Object{keys_.size(), bytes_.size()}); }

void RepeatedKeyFinder::add(std::string_view key) {
  keys_.push_back(Key{bytes_.size(), key.size(), count_++});
  bytes_.append(key);
}

void RepeatedKeyFinder::close() {
  // Inner objects close before their parent and drop their keys, so every key from
  // object.first_key to the end belongs to this object.
  Object object = objects_.back();
  objects_.pop_back();
  auto first = keys_.begin() + static_cast<ptrdiff_t>(object.first_key);
  std::sort(first, keys_.end(), [this](const Key& a, const Key& b) {
    int order = bytes_of(a).compare(bytes_of(b));
    return order != 0 ? order < 0 : a.order < b.order;
  });
  // Among equal keys, now in the text's order, the second is the first repetition.
  for (auto at = first; at != keys_.end() && at + 1 != keys_.end(); ++at) {
    if (bytes_of(*at) != bytes_of(*(at + 1))) continue;
    // order counts keys over the whole text, so this also compares across objects. For keys b, a,
    // b, a (orders 0 to 3) the pairs found are a at 3 and b at 2, and b is kept.
    if (!first_repeated_ || (at + 1)->order < first_repeat_order_) {
      first_repeat_order_ = (at + 1)->order;
      first_repeated_ = std::string(bytes_of(*at));
    }
  }
  keys_.erase(first, keys_.end());
  bytes_.resize(object.first_byte);
}

bool JsonEvents::fail(std::string text) {
  failure_ = std::move(text);
  return false;
}

bool JsonEvents::open() {
  // The outermost container takes depth 1, so the 127th nested level passes and the 128th fails.
  if (depth_ >= kMaxJsonDepth)
    return fail("invalid JSON: " + std::string(document_) + " nests arrays and objects deeper than " +
                std::to_string(kMaxJsonDepth) + " levels");
  ++depth_;
  return true;
}

bool JsonEvents::start_object(std::size_t) {
  if (!open()) return false;
  if (repeated_ == RepeatedKeys::refused) keys_.open();
  return opened_object();
}

bool JsonEvents::key(string_t& name) {
  if (repeated_ == RepeatedKeys::refused) keys_.add(name);
  return named(name);
}

bool JsonEvents::end_object() {
  --depth_;
  if (repeated_ == RepeatedKeys::refused) keys_.close();
  return closed_object();
}

bool JsonEvents::start_array(std::size_t) { return open() && opened_array(); }

bool JsonEvents::end_array() {
  --depth_;
  return closed_array();
}

bool JsonEvents::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
  return fail(error.what());
}

Status read_json_events(std::string_view text, JsonEvents& events) {
  // The JSON library stops at a zero byte as at the end of its input, and no
  // JSON text holds one: a text with one is refused, whatever follows it.
  if (text.find('\0') != std::string_view::npos)
    return make_error("invalid JSON: the body holds a zero byte");
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &events)) return make_error(events.failure());
  if (const auto& key = events.repeated_key())
    return make_error("duplicate field `" + *key + "` in " + std::string(events.document()));
  return {};
}

}  // namespace ruri

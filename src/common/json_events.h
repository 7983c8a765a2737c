#pragma once
// Reading a JSON text from outside in one pass, as the JSON library's parser
// reports it, within the program's bounds: nesting past kMaxJsonDepth fails at
// once and, where asked, a key repeated within an object fails the text once it
// has been read as JSON (a text that is not JSON fails as such first).
// A reader derives from JsonEvents, takes the values it wants as they come and
// keeps nothing else, so that a text costs what the reader keeps of it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ruri {

enum class RepeatedKeys { last_wins, refused };

// The keys of the objects being read, innermost last, their bytes back to back
// in one buffer: a key costs its bytes and a few words. When an object closes
// its keys are sorted, which finds any key it holds twice in n log n however
// the keys were chosen, and dropped.
class RepeatedKeyFinder {
 public:
  void open();
  void add(std::string_view key);
  void close();
  // Of the keys held twice in the objects closed so far, the one whose second
  // appearance comes first in the text.
  const std::optional<std::string>& first_repeated() const { return first_repeated_; }

 private:
  struct Key {
    size_t first_byte;
    size_t size;
    size_t order;  // how many keys came before it in the text
  };
  struct Object {
    size_t first_key;
    size_t first_byte;
  };
  std::string_view bytes_of(const Key& key) const { return std::string_view(bytes_).substr(key.first_byte, key.size); }

  std::string bytes_;
  std::vector<Key> keys_;
  std::vector<Object> objects_;
  size_t count_ = 0;
  size_t first_repeat_order_ = 0;
  std::optional<std::string> first_repeated_;
};

class JsonEvents : public nlohmann::json_sax<nlohmann::json> {
 public:
  // `document` names the text in failure texts ("the update manifest").
  JsonEvents(std::string_view document, RepeatedKeys repeated) : document_(document), repeated_(repeated) {}

  bool start_object(std::size_t) final;
  bool key(string_t& name) final;
  bool end_object() final;
  bool start_array(std::size_t) final;
  bool end_array() final;
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) final;
  // A JSON text holds no binary values.
  bool binary(binary_t&) final { return fail("invalid JSON: binary value"); }

  std::string_view document() const { return document_; }
  // Why the reading stopped.
  const std::string& failure() const { return failure_; }
  const std::optional<std::string>& repeated_key() const { return keys_.first_repeated(); }

 protected:
  // The same events, once the bounds have been checked; false stops the reading
  // (after `fail`).
  virtual bool opened_object() = 0;
  virtual bool opened_array() = 0;
  virtual bool named(string_t& name) = 0;
  virtual bool closed_object() = 0;
  virtual bool closed_array() = 0;

  bool fail(std::string text);
  // The containers open around the next value.
  int depth() const { return depth_; }

 private:
  bool open();

  std::string_view document_;
  RepeatedKeys repeated_;
  int depth_ = 0;
  RepeatedKeyFinder keys_;
  std::string failure_;
};

// Feeds `text` to `events`; the first failure, the JSON library's own text for
// a text that is not JSON.
Status read_json_events(std::string_view text, JsonEvents& events);

}  // namespace ruri

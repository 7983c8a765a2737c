#pragma once
// What the program's JSON reader must make of a text, worked out from the JSON
// library's own reading: the same tree or the same failure, except where the
// reader's bounds come first. The bounds are a zero byte anywhere (refused before
// anything is read) and nesting past kMaxJsonDepth (refused at the container past
// the bound, so only when the library reads that far). The reader bounds no size
// (a manifest's is bounded as it is downloaded); a reader of one kind of text may
// add bounds of its own (the manifest's refuses a repeated key).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_depth.h"

namespace ruri::fuzz {

// Where the first bracket outside a string opens a level past the bound. Exact
// as far as the text is a beginning of a JSON text, which is as far as it matters.
inline size_t opened_past_depth_bound(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (in_string) {
      if (c == '\\') ++at;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > static_cast<size_t>(kMaxJsonDepth)) return at;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

template <typename Json>
struct BoundedReading {
  std::optional<Json> tree;  // when the text must read
  std::string failure;       // else the failure text
};

template <typename Json>
std::optional<std::string> library_failure(std::string_view text) {
  try {
    (void)Json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return error.what();
  }
  return std::nullopt;
}

// `document` names the text in the reader's failure texts ("the update manifest").
template <typename Json>
BoundedReading<Json> bounded_reading(std::string_view text, std::string_view document) {
  if (text.find('\0') != std::string_view::npos) return {std::nullopt, "invalid JSON: the body holds a zero byte"};
  std::string too_deep = "invalid JSON: " + std::string(document) + " nests arrays and objects deeper than " +
                         std::to_string(kMaxJsonDepth) + " levels";
  size_t past_bound = opened_past_depth_bound(text);
  std::optional<std::string> failure = library_failure<Json>(text);
  if (past_bound == std::string_view::npos) {
    if (failure) return {std::nullopt, *failure};
    return {Json::parse(text), ""};
  }
  // The reader stops at that bracket once the library has taken it for an
  // opening, that is when what follows the bracket makes a difference to it.
  std::string up_to(text.substr(0, past_bound + 1));
  if (failure && library_failure<Json>(up_to) == library_failure<Json>(up_to + "]")) return {std::nullopt, *failure};
  return {std::nullopt, too_deep};
}

}  // namespace ruri::fuzz

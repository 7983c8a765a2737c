// Feeds arbitrary sidecar output through the path a line takes: split into
// lines, decoded, trimmed, read as a SidecarLine and as a KeyringRequest. What
// reads must be JSON by the grammar (a number too large for a double is still
// JSON: the reader skips it in a field it does not know), and what is written
// back must read back the same.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/text_trim.h"
#include "common/utf8.h"
#include "json_grammar.h"
#include "shell/line_splitter.h"
#include "sidecar/line_reader.h"
#include "sidecar/line_writer.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_round_trip(const std::string& text) {
  auto encoded = ruri::sidecar::encode_sidecar_notification(ruri::sidecar::DeepRuri{text});
  check(encoded.ok());
  check(encoded.value().find('\n') == std::string::npos);
  auto read_back = nlohmann::json::parse(encoded.value());
  check(read_back["url"].get<std::string>() == text);
}

void read_line(std::string_view bytes) {
  std::string text = ruri::decode_utf8_lossy(bytes);
  check(ruri::is_valid_utf8(text));
  std::string_view trimmed = ruri::trim_white_space(text);
  auto line = ruri::sidecar::parse_sidecar_line(trimmed);
  auto request = ruri::sidecar::parse_keyring_request(trimmed);
  if (line.ok() || request.ok()) check(ruri::fuzz::is_json_text(trimmed));
  if (line.ok()) {
    check_round_trip(line->type);
    if (line->hosts) {
      for (const auto& row : *line->hosts) check_round_trip(row.app);
    }
  }
  if (request.ok()) {
    ruri::sidecar::KeyringReply reply{request->id, true, request->value, request->key};
    auto encoded = ruri::sidecar::encode_keyring_reply(reply);
    check(encoded.ok());
    auto read_back = nlohmann::json::parse(encoded.value());
    check(read_back["id"].get<std::string>() == request->id);
    check(read_back["error"].get<std::string>() == request->key);
    check(read_back.contains("value") == request->value.has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  read_line(input);

  // The same bytes as a stream arriving in reads of a size the input picks.
  size_t read_size = size > 0 ? static_cast<unsigned char>(input[0]) % 64 + 1 : 1;
  ruri::shell::LineSplitter splitter;
  std::string joined;
  auto take = [&](std::string_view line) {
    check(!line.empty());
    char end = line.back();
    check(end == '\n' || end == '\r');
    check(line.find('\n') == line.size() - 1 || line.find('\n') == std::string_view::npos);
    joined.append(line);
    read_line(line);
  };
  for (size_t at = 0; at < size; at += read_size) splitter.feed(input.substr(at, read_size), take);
  std::string rest = splitter.finish();
  check(rest.find('\n') == std::string::npos && rest.find('\r') == std::string::npos);
  joined.append(rest);
  read_line(rest);
  check(joined == input);
  return 0;
}

// The text a second start hands over, received from anyone who can reach the
// hand-over endpoint: decoding cuts it at every "|" and encoding joins the
// pieces again, so both are exact inverses on what arrives. A start built from
// the input (its pieces split at zero bytes) survives the trip unless a piece
// holds "|", which then cuts it into more arguments. A start with one argument
// after the program path carries a link when that argument is a URL.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/url.h"
#include "fuzz_check.h"
#include "shell/single_instance.h"

namespace {

using ruri::fuzz::check;
using ruri::shell::HandOver;

size_t bars(std::string_view text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '|')); }

void check_received(std::string_view text) {
  HandOver received = ruri::shell::decode_hand_over(text);
  check(ruri::shell::encode_hand_over(received) == text, "encoding a decoded hand-over gives back its text");
  check(received.arguments.size() == bars(text), "a hand-over has one argument per \"|\"");
  check(bars(received.working_directory) == 0, "no piece of a decoded hand-over holds \"|\"");
  for (const std::string& argument : received.arguments) check(bars(argument) == 0, "no argument holds \"|\"");

  // What the running instance makes of it: a link only from exactly one argument.
  if (received.arguments.size() == 2) {
    if (auto link = ruri::parse_url(received.arguments[1])) {
      std::string href = link->href();
      auto again = ruri::parse_url(href);
      check(again && again->href() == href, "a handed-over link serializes to a URL that reads back the same");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_received(input);

  // The input as a start to hand over: directory, then arguments, cut at zero bytes.
  HandOver sent;
  size_t start = 0;
  size_t nul = input.find('\0');
  sent.working_directory = std::string(input.substr(0, nul));
  size_t cut_pieces = bars(sent.working_directory);
  while (nul != std::string_view::npos) {
    start = nul + 1;
    nul = input.find('\0', start);
    sent.arguments.emplace_back(input.substr(start, nul == std::string_view::npos ? nul : nul - start));
    cut_pieces += bars(sent.arguments.back());
  }
  std::string text = ruri::shell::encode_hand_over(sent);
  HandOver received = ruri::shell::decode_hand_over(text);
  check(received.arguments.size() == sent.arguments.size() + cut_pieces, "every \"|\" in a piece adds an argument");
  if (cut_pieces == 0) {
    check(received.working_directory == sent.working_directory && received.arguments == sent.arguments,
          "a start without \"|\" is handed over unchanged");
  }
  check_received(text);
  return 0;
}

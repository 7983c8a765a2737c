#pragma once
// Reading a JSON text from outside into nlohmann's tree in one pass: nesting
// is bounded (json_depth.h) and, where asked, a key repeated within an object
// is refused as it is met. A text refused part way leaves nothing behind.

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ruri {

enum class RepeatedKeys { last_wins, refused };

// `document` names the text in the reader's own failure texts ("the update
// manifest"); a text that is not JSON fails with the JSON library's own text.
Result<nlohmann::json> read_json_tree(std::string_view text, std::string_view document, RepeatedKeys repeated);

}  // namespace ruri

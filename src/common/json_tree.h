#pragma once
// Reading a JSON text from outside into nlohmann's tree, within the program's
// bounds (json_events.h). A key given twice keeps its last value, as the
// library's own reading does.

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ruri {

// `document` names the text in the reader's own failure texts ("the bridge
// message"); a text that is not JSON fails with the JSON library's own text.
Result<nlohmann::json> read_json_tree(std::string_view text, std::string_view document);

}  // namespace ruri

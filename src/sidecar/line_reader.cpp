/*
 * Parses the sidecar's JSON lines into records with one generic reader per shape. A RecordShape
 * lists the field names in order, and read_record accepts either the object form or the positional
 * array form, handing each recognised field's index to a per-record callback. Nesting levels are
 * passed down explicitly, the outermost container being level 1, so JsonReader can apply its depth
 * limit. read_whole checks UTF-8, fills a default record and then demands that only white space
 * follows.
 */
#include "sidecar/line_reader.h"

#include <array>
#include <bitset>
#include <string>

#include "common/utf8.h"
#include "sidecar/json_reader.h"

namespace ruri::sidecar {

namespace {

struct RecordShape {
  std::string_view name;  // as named in errors: "struct SidecarLine"
  const std::string_view* fields;
  size_t field_count;
  // In the array form, fewer elements than this fail; in the object form, each of these names must
  // appear.
  size_t required;  // the required fields come first
};

// Size of the seen-field set; no shape may have more fields than this.
constexpr size_t kMaxFields = 4;

constexpr std::array<std::string_view, 4> kSidecarLineFields = {"type", "state", "detail", "hosts"};
constexpr std::array<std::string_view, 4> kKeyringRequestFields = {"id", "op", "key", "value"};
constexpr std::array<std::string_view, 2> kHostRowFields = {"app", "versions"};

constexpr RecordShape kSidecarLine{"struct SidecarLine", kSidecarLineFields.data(), kSidecarLineFields.size(), 1};
constexpr RecordShape kKeyringRequest{"struct KeyringRequest", kKeyringRequestFields.data(),
                                      kKeyringRequestFields.size(), 3};
constexpr RecordShape kHostRow{"struct HostRow", kHostRowFields.data(), kHostRowFields.size(), 2};

std::string with_elements(const RecordShape& shape) {
  return std::string(shape.name) + " with " + std::to_string(shape.field_count) + " elements";
}

// A JSON array at `level` whose elements `read_element(element_level)` reads.
template <class ReadElement>
Status read_list(JsonReader& reader, int level, std::string_view expected, ReadElement&& read_element) {
  if (Status opened = reader.open_container('[', level, expected); !opened) return opened;
  reader.skip_white_space();
  // An empty list is accepted before any element is read, so `[]` never reaches read_element.
  if (reader.peek() == ']') {
    reader.advance();
    return {};
  }
  while (true) {
    if (Status element = read_element(level + 1); !element) return element;
    reader.skip_white_space();
    if (reader.peek() == ',') {
      reader.advance();
      reader.skip_white_space();
      // Rejects `[1,]` here rather than as a bad element.
      if (reader.peek() == ']') return reader.error("trailing comma");
      continue;
    }
    return reader.expect(']', "`,` or `]`");
  }
}

// Reads one record, in the object or the array form, whose container sits at
// nesting level `level`. `read_field(index, level_of_value)` reads one field's value.
template <class ReadField>
Status read_record(JsonReader& reader, int level, const RecordShape& shape, ReadField&& read_field) {
  reader.skip_white_space();
  std::bitset<kMaxFields> seen;
  if (reader.peek() == '[') {
    size_t count = 0;
    Status read = read_list(reader, level, shape.name, [&](int element_level) -> Status {
      // Positional form: one element past the last field fails; e.g. a third element of a HostRow
      // gives "invalid length 3, expected struct HostRow with 2 elements".
      if (count == shape.field_count) {
        return reader.error("invalid length " + std::to_string(count + 1) + ", expected " + with_elements(shape));
      }
      return read_field(count++, element_level);
    });
    if (!read) return read;
    // Trailing optional fields may be left off, e.g. a KeyringRequest of three elements has no
    // value, but two elements give "invalid length 2, expected struct KeyringRequest with 4
    // elements".
    if (count < shape.required) {
      return reader.error("invalid length " + std::to_string(count) + ", expected " + with_elements(shape));
    }
    return {};
  }

  if (Status opened = reader.open_container('{', level, shape.name); !opened) return opened;
  reader.skip_white_space();
  if (reader.peek() == '}') {
    reader.advance();
  } else {
    while (true) {
      reader.skip_white_space();
      // Also catches a trailing comma such as `{"id":"a",}`, since the loop comes back here after
      // every comma.
      if (reader.peek() != '"') return reader.error("expected a key");
      auto key = reader.read_string();
      if (!key) return make_error(key.error());
      if (Status colon = reader.expect(':', "`:`"); !colon) return colon;
      // Linear search of the shape's names; no match leaves index at field_count.
      size_t index = 0;
      while (index < shape.field_count && shape.fields[index] != *key) ++index;
      if (index == shape.field_count) {
        // Unknown keys are checked as JSON and skipped, not rejected.
        if (Status skipped = reader.skip_value(level + 1); !skipped) return skipped;
      } else {
        // A repeated known key fails rather than overwriting the first value.
        if (seen[index]) return reader.error("duplicate field `" + *key + "`");
        seen[index] = true;
        if (Status field = read_field(index, level + 1); !field) return field;
      }
      reader.skip_white_space();
      if (reader.peek() == ',') {
        reader.advance();
        continue;
      }
      if (Status closed = reader.expect('}', "`,` or `}`"); !closed) return closed;
      break;
    }
  }
  // Required fields are the first `required` names, so only those indices are checked; optional
  // fields keep the record's defaults.
  for (size_t i = 0; i < shape.required; ++i) {
    if (!seen[i]) return reader.error("missing field `" + std::string(shape.fields[i]) + "`");
  }
  return {};
}

Status read_text(JsonReader& reader, std::string& out) {
  auto text = reader.read_string();
  if (!text) return make_error(text.error());
  out = std::move(*text);
  return {};
}

Status read_optional_text(JsonReader& reader, std::optional<std::string>& out) {
  // JSON null clears the field; any other value must be a string.
  if (reader.consume_null()) {
    out.reset();
    return {};
  }
  std::string text;
  if (Status read = read_text(reader, text); !read) return read;
  out = std::move(text);
  return {};
}

Status read_host_row(JsonReader& reader, int level, HostRow& row) {
  return read_record(reader, level, kHostRow, [&](size_t field, int value_level) -> Status {
    if (field == 0) return read_text(reader, row.app);
    // The list is rebuilt from empty, and each element is read into a slot appended just before
    // it.
    row.versions.clear();
    return read_list(reader, value_level, "a list of texts", [&](int) -> Status {
      row.versions.emplace_back();
      return read_text(reader, row.versions.back());
    });
  });
}

Status read_sidecar_line(JsonReader& reader, SidecarLine& line) {
  return read_record(reader, 1, kSidecarLine, [&](size_t field, int value_level) -> Status {
    switch (field) {
      case 0: return read_text(reader, line.type);
      case 1: return read_optional_text(reader, line.state);
      case 2: return read_optional_text(reader, line.detail);
      default:
        // `hosts` may be null, which clears it, or a list of rows, each read as a nested record
        // one level deeper.
        if (reader.consume_null()) {
          line.hosts.reset();
          return {};
        }
        std::vector<HostRow> hosts;
        Status read = read_list(reader, value_level, "a list of host rows", [&](int element_level) -> Status {
          hosts.emplace_back();
          return read_host_row(reader, element_level, hosts.back());
        });
        if (!read) return read;
        // Assigned only after the whole list is read.
        line.hosts = std::move(hosts);
        return {};
    }
  });
}

Status read_keyring_request(JsonReader& reader, KeyringRequest& request) {
  return read_record(reader, 1, kKeyringRequest, [&](size_t field, int) -> Status {
    switch (field) {
      case 0: return read_text(reader, request.id);
      case 1: return read_text(reader, request.op);
      case 2: return read_text(reader, request.key);
      default: return read_optional_text(reader, request.value);
    }
  });
}

// Reads the whole text as one record; `read` fills `record` from the reader.
template <class Record, class Read>
Result<Record> read_whole(std::string_view text, Read&& read) {
  JsonReader reader(text);
  // The error carries the reader's starting position, since nothing has been read yet.
  if (!is_valid_utf8(text)) return reader.error("the text is not valid UTF-8");
  Record record;
  if (Status status = read(reader, record); !status) return make_error(status.error());
  // Rejects any non-white-space text after the record, such as a second object on the same line.
  if (Status end = reader.expect_end(); !end) return make_error(end.error());
  return record;
}

}  // namespace

Result<SidecarLine> parse_sidecar_line(std::string_view text) {
  return read_whole<SidecarLine>(text, read_sidecar_line);
}

Result<KeyringRequest> parse_keyring_request(std::string_view text) {
  return read_whole<KeyringRequest>(text, read_keyring_request);
}

Result<HostRow> parse_host_row(std::string_view text) {
  // A host row read alone is the outermost container, level 1, unlike one inside a SidecarLine's
  // hosts.
  return read_whole<HostRow>(text, [](JsonReader& reader, HostRow& row) { return read_host_row(reader, 1, row); });
}

}  // namespace ruri::sidecar

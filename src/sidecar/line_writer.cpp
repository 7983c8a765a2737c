/*
 * Encodes replies and notifications as single JSON objects for the sidecar's input. ObjectWriter
 * opens the object, appends each member through append_json_string and closes it in finish. Once a
 * value fails, later members are dropped, and finish returns that error instead of the partial
 * text.
 */
#include "sidecar/line_writer.h"

#include "common/utf8.h"

namespace ruri::sidecar {

namespace {

// Builds one compact object member by member; the first failure sticks.
class ObjectWriter {
 public:
  ObjectWriter() { out_.push_back('{'); }

  // A failing value leaves its key and colon in the buffer, which is discarded since finish then
  // reports the error.
  void text(std::string_view key, std::string_view value) {
    if (!start(key)) return;
    if (Status appended = append_json_string(out_, value); !appended) {
      status_ = make_error("field `" + std::string(key) + "`: " + appended.error());
    }
  }
  void boolean(std::string_view key, bool value) {
    if (start(key)) out_.append(value ? "true" : "false");
  }

  Result<std::string> finish() {
    if (!status_) return make_error(status_.error());
    out_.push_back('}');
    return std::move(out_);
  }

 private:
  bool start(std::string_view key) {
    if (!status_) return false;
    // A size above 1 means a member already follows the opening brace, so a comma is needed.
    if (out_.size() > 1) out_.push_back(',');
    (void)append_json_string(out_, key);  // keys are our own ASCII names
    out_.push_back(':');
    return true;
  }

  std::string out_;
  Status status_;
};

}  // namespace

Status append_json_string(std::string& out, std::string_view text) {
  // Validation comes first so that a failure appends nothing, not even the opening quotation mark.
  if (!is_valid_utf8(text)) return make_error("the text is not valid UTF-8");
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[(c >> 4) & 0x0F]);
          out.push_back(kHex[c & 0x0F]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return {};
}

Result<std::string> encode_keyring_reply(const KeyringReply& reply) {
  ObjectWriter writer;
  writer.text("id", reply.id);
  writer.boolean("ok", reply.ok);
  if (reply.value) writer.text("value", *reply.value);
  if (reply.error) writer.text("error", *reply.error);
  return writer.finish();
}

Result<std::string> encode_sidecar_notification(const SidecarNotification& notification) {
  ObjectWriter writer;
  if (const auto* link = std::get_if<DeepRuri>(&notification)) {
    writer.text("type", "deep-link");
    writer.text("url", link->url);
  } else {
    writer.text("type", "pause");
    writer.boolean("paused", std::get<Pause>(notification).paused);
  }
  return writer.finish();
}

}  // namespace ruri::sidecar

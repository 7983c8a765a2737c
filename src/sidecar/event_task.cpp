#include "sidecar/event_task.h"

#include <type_traits>
#include <variant>

#include "common/fatal.h"
#include "common/text_trim.h"
#include "common/utf8.h"
#include "sidecar/keychain.h"
#include "sidecar/line_reader.h"
#include "sidecar/line_writer.h"
#include "sidecar/sidecar_handle.h"
#include "state/dashboard.h"
#include "state/main_window.h"

namespace ruri::sidecar {
namespace {

constexpr const char* kSidecarPrefix = "[vedod-ezar-ezuv] ";

std::string optional_number(const std::optional<int32_t>& value) {
  return value ? std::to_string(*value) : "absent";
}

void act_on_sidecar_line(const shell::AppHandle& app, SidecarLine line) {
  if (line.type == "status") {
    std::string state = line.state.value_or("");
    if (state == "pairing") state::show_main_window(app);
    state::update_dashboard(app, state::status_edit(std::move(state), std::move(line.detail)));
  } else if (line.type == "hosts") {
    state::update_dashboard(app, state::hosts_edit(line.hosts.value_or(std::vector<HostRow>{})));
  }
}

void answer_request(const shell::AppHandle& app, const KeyringRequest& request) {
  KeyringReply reply = answer_keyring_request(request);
  auto encoded = encode_keyring_reply(reply);
  if (!encoded) return;
  // Queued before the next line is read; waiting for room holds no lock.
  write_sidecar_line_waiting(*app.state<SidecarHandle>(), encoded.value());
}

void handle_output_line(const shell::AppHandle& app, const std::string& bytes) {
  std::string decoded = decode_utf8_lossy(bytes);
  std::string_view text = trim_white_space(decoded);
  if (auto line = parse_sidecar_line(text)) {
    act_on_sidecar_line(app, std::move(line).value());
    return;
  }
  if (auto request = parse_keyring_request(text)) answer_request(app, request.value());
}

// Says which stream, never what the line held.
std::string dropped_line_report(const shell::LineDropped& dropped) {
  const char* stream =
      dropped.stream == shell::OutputStream::standard_output ? "standard output" : "standard error";
  return std::string("[zader-odor] dropped a line of the sidecar's ") + stream + " longer than " +
         std::to_string(shell::kMaxLineBytes / (1024 * 1024)) + " MiB\n";
}

}  // namespace

std::string render_termination(const shell::Terminated& terminated) {
  return "Terminated { code: " + optional_number(terminated.code) + ", signal: " +
         optional_number(terminated.signal) + " }";
}

namespace {

// The line that reports an event other than a standard-output line or the end.
std::string report_of(const SidecarEvent& event) {
  return std::visit(
      [](const auto& payload) -> std::string {
        using Kind = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Kind, shell::StderrLine>) {
          return kSidecarPrefix + decode_utf8_lossy(payload.bytes) + "\n";
        } else if constexpr (std::is_same_v<Kind, shell::ChildError>) {
          return std::string(kSidecarPrefix) + "sidecar error: " + payload.message + "\n";
        } else if constexpr (std::is_same_v<Kind, shell::LineDropped>) {
          return dropped_line_report(payload);
        } else {
          return {};
        }
      },
      event);
}

}  // namespace

void echo_sidecar_error_output(SidecarEvent event) {
  // Waits for room in the program's standard error rather than drop the line:
  // that holds back the sidecar's standard error, as a terminal of its own would.
  std::string report = report_of(event);
  if (!report.empty()) write_stderr_waiting(report);
}

void pump_sidecar_events(shell::AppHandle app, SidecarEvents events) {
  while (auto event = events.next()) {
    if (auto* output = std::get_if<shell::StdoutLine>(&*event)) {
      handle_output_line(app, output->bytes);
    } else if (auto* terminated = std::get_if<shell::Terminated>(&*event)) {
      // Comes after everything the sidecar wrote to its standard error.
      app.state<SidecarHandle>()->exit_report().write(std::string(kSidecarPrefix) + "sidecar exited: " +
                                                      render_termination(*terminated) + "\n");
    } else {
      // What this task reports (a line of the standard output too long, a
      // failure to read it) never waits for room: the protocol goes on.
      write_stderr(report_of(*event));
    }
  }
}

}  // namespace ruri::sidecar

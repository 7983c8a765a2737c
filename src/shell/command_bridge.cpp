/*
 * Turns a page's bridge message into a CommandRequest and routes it. route_page_message parses the
 * JSON, checks the command name and arguments, and asks the permission table. It then sends
 * commands without the plug-in prefix to the program's handler and prefixed ones to
 * run_plugin_command, which splits namespace and name and picks either the shell's event commands
 * or the plug-in service of that name. Once the request exists, every answer goes through its
 * resolve or reject, which ignore any answer after the first. The same file supplies the page
 * side: the injected script that defines window.__RURI__, and the fixed function and arguments
 * through which events reach the page's listeners.
 */
#include "shell/command_bridge.h"

#include <algorithm>
#include <array>

#include "common/json_tree.h"
#include "common/utf8.h"
#include "shell/app.h"
#include "shell/navigation.h"
#include "shell/permission_check.h"

namespace ruri::shell {
namespace {

// The shell's own namespaces; every other namespace belongs to a plug-in service.
constexpr std::array<std::string_view, 9> kShellNamespaces = {"app",       "event", "image", "menu", "path",
                                                              "resources", "tray",  "webview", "window"};

std::string not_available_text(std::string_view command) {
  return "Command " + std::string(command) + " is not available in this shell";
}

// The shell's own event commands; false for a command it does not carry out.
bool handle_event_command(App& app, CommandRequest& request, std::string_view name) {
  const nlohmann::json& args = request.args();
  if (name == "listen") {
    auto event = args.find("event");
    // The event name must be a non-empty string; a bad one is answered with a rejection and still
    // counts as taken, since the shell's own command has been answered.
    if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
      request.reject("invalid args `event` for command `listen`: expected a non-empty event name");
      return true;
    }
    // The listener is registered for the calling window, and the resolved value is what the page
    // script later sends back to unlisten as eventId.
    request.resolve(app.add_page_listener(request.window_label(), event->get<std::string>()));
    return true;
  }
  if (name == "unlisten") {
    auto id = args.find("eventId");
    // Only an unsigned JSON integer is accepted, so a negative or fractional id is rejected rather
    // than converted.
    if (id == args.end() || !id->is_number_unsigned()) {
      request.reject("invalid args `eventId` for command `unlisten`: expected a listener id");
      return true;
    }
    app.remove_page_listener(request.window_label(), id->get<uint64_t>());
    request.resolve(nullptr);
    return true;
  }
  return false;
}

void run_plugin_command(App& app, CommandRequest& request, std::string_view command,
                        const std::vector<const config::ScopeGrant*>& scopes) {
  // After the prefix, the rest splits at its first bar: a rest of "event|listen" gives space
  // "event" and name "listen", and a rest with no bar is all namespace with an empty name.
  std::string_view rest = command.substr(kPluginPrefix.size());
  size_t bar = rest.find('|');
  std::string_view space = rest.substr(0, bar);
  std::string_view name = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  bool handled = false;
  // A shell namespace never reaches a plug-in service, even one with the same name; of the shell's
  // namespaces only "event" is carried out here, so the others fall through to the refusal below.
  if (std::find(kShellNamespaces.begin(), kShellNamespaces.end(), space) != kShellNamespaces.end()) {
    if (space == "event") handled = handle_event_command(app, request, name);
  } else {
    // The first service whose name equals the namespace gets the request together with the scopes
    // granted by the permission check.
    for (const auto& service : app.plugins()) {
      if (service->name() == space) {
        handled = service->handle_command(request, name, scopes);
        break;
      }
    }
  }
  // Refused as not available only when nobody took the request and nobody answered it; a handler
  // that answered keeps its answer whatever it returned.
  if (!handled && !request.answered()) request.reject(not_available_text(command));
}

}  // namespace

void route_page_message(App& app, const CommandHandler& handler, const std::string& window_label,
                        const std::string& page_url, const std::string& message,
                        std::function<void(bool, const std::string&)> reply) {
  // Anything that is not a JSON object, a parse failure included, is answered with a fixed text
  // and goes no further.
  auto read = read_json_tree(message, "the bridge message");
  if (!read || !read->is_object()) {
    reply(false, "invalid bridge message: not a JSON object");
    return;
  }
  nlohmann::json& parsed = read.value();
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    reply(false, "invalid bridge message: no command name");
    return;
  }
  std::string command = cmd->get<std::string>();
  // Missing or null args become an empty object, which keeps the rule that CommandRequest::args is
  // always an object.
  nlohmann::json args = nlohmann::json::object();
  auto given = parsed.find("args");
  if (given != parsed.end() && !given->is_null()) {
    if (!given->is_object()) {
      reply(false, "invalid bridge message: the arguments of " + command + " are not an object");
      return;
    }
    args = std::move(*given);
  }

  const config::PermissionTable& table = app.context().permissions;
  // The caller is local when its page URL counts as a local page URL; the window label is passed
  // in both label positions.
  CommandCaller caller{is_local_page_url(page_url), page_url, window_label, window_label};
  bool own_command = command.compare(0, kPluginPrefix.size(), kPluginPrefix) != 0;
  PermissionVerdict verdict;
  // The check is skipped only for the program's own commands from a local page while the table
  // does not check program commands. Every plug-in command is checked, so verdict.scopes is always
  // filled where run_plugin_command uses it, and a refusal ends the message here.
  if (!(own_command && caller.local && !table.app_commands_checked)) {
    verdict = check_command(table, command, caller);
    if (!verdict.granted) {
      reply(false, not_allowed_text(command));
      return;
    }
  }

  // From here the reply belongs to the request and is reached only through its resolve and reject.
  CommandRequest request(command, std::move(args), app.handle(), window_label, std::move(reply));
  if (own_command) {
    // An empty handler, or one that returns false, leads to a not-found refusal unless the handler
    // already answered.
    if (!handler || !handler(request)) {
      if (!request.answered()) request.reject(not_found_text(command));
    }
    return;
  }
  run_plugin_command(app, request, command, verdict.scopes);
}

// The script installs nothing when the native channel is missing or __RURI__ already exists. It
// defines the global as frozen, non-writable and non-configurable. invoke turns undefined args
// into an empty object, which matches the object check in route_page_message. deliver copies the
// handler list before calling the handlers and rethrows a handler's exception in a timer, so the
// remaining handlers still run.
std::string shell_bridge_script() {
  // Runs at document start, before any script of the page. The message channel
  // and the JSON functions are taken now, so that the page cannot swap them.
  return R"JS((function () {
  'use strict';
  if (window.__RURI__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.ruri;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var MapType = Map;
  var PromiseType = Promise;
  var listeners = new MapType();
  var nextHandler = 1;

  function text(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function invoke(command, args) {
    var message;
    try {
      message = stringify({ cmd: command, args: args === undefined ? {} : args });
    } catch (error) {
      return PromiseType.reject(text(error));
    }
    return post(message).then(function (reply) {
      return typeof reply === 'string' ? parse(reply) : null;
    }, function (error) {
      throw text(error);
    });
  }

  function forget(event, id) {
    var handlersOf = listeners.get(event);
    if (!handlersOf) return;
    handlersOf.delete(id);
    if (handlersOf.size === 0) listeners.delete(event);
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return PromiseType.reject('the event handler is not a function');
    var id = nextHandler++;
    var handlersOf = listeners.get(event);
    if (!handlersOf) {
      handlersOf = new MapType();
      listeners.set(event, handlersOf);
    }
    handlersOf.set(id, handler);
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function (eventId) {
      return function unlisten() {
        forget(event, id);
        return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
      };
    }, function (error) {
      forget(event, id);
      throw error;
    });
  }

  function deliver(event, payloadText) {
    var handlersOf = listeners.get(event);
    if (!handlersOf) return;
    Array.from(handlersOf.values()).forEach(function (handler) {
      try {
        handler({ event: event, payload: parse(payloadText) });
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }

  Object.defineProperty(window, '__RURI__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen }),
      __deliver: deliver
    }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
)JS";
}

// The event name and payload arrive as named arguments rather than spliced into script text, and a
// page without the bridge simply ignores the call.
std::string_view page_event_function() {
  return "if (window.__RURI__) window.__RURI__.__deliver(event, payload);";
}

// Both strings are decoded lossily into the arguments; the payload stays text that deliver parses
// once for each handler.
PageFunctionArguments page_event_arguments(std::string_view event, const std::string& payload_json) {
  return {{"event", decode_utf8_lossy(event)}, {"payload", decode_utf8_lossy(payload_json)}};
}

// The request is marked answered before serializing, so a dump that throws (for instance on a
// string that is not valid UTF-8) becomes a rejection carrying the library's message, and no later
// answer is sent.
void CommandRequest::resolve(const nlohmann::ordered_json& value) {
  if (answered_) return;
  answered_ = true;
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    responder_(false, e.what());
    return;
  }
  responder_(true, text);
}

void CommandRequest::reject(const std::string& error) {
  if (answered_) return;
  answered_ = true;
  responder_(false, error);
}

}  // namespace ruri::shell

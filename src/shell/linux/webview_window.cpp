/*
 * Builds GTK windows that each hold one WebKit web view showing pages that a PageHost serves
 * through a custom scheme. prepare_web_context must run first: it sets per-application data and
 * cache directories, registers the scheme as secure and passes on the user's languages.
 * create_webview_window then connects the window's and view's signals to one heap WindowSignals.
 * That object routes navigation decisions, page loads, bridge messages, close requests and web
 * process endings to the host under the window's label, and reloads the page when its process
 * ends. WebViewWindow lets the shell show, hide and focus the window and call functions in the
 * page.
 */
#include "shell/linux/webview_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "shell/page_address.h"
#include "shell/page_reload_limit.h"

namespace ruri::shell::linux_gtk {
namespace {

// Key under which each view keeps a pointer to its PageHost; serve_scheme_request reads it back
// because the scheme handler is registered without user data.
constexpr const char* kHostKey = "ruri-page-host";

// A set, non-empty XDG_DATA_HOME wins; otherwise $HOME/.local/share is used, or /tmp/.local/share
// when HOME is unset.
std::filesystem::path data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / ".local" / "share";
}

// Same rule as data_home, for the cache: XDG_CACHE_HOME, else $HOME/.cache, else /tmp/.cache.
std::filesystem::path cache_home() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / ".cache";
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // A request from a view that create_webview_window did not make carries no host and is failed as
  // not found.
  auto* host = view ? static_cast<PageHost*>(g_object_get_data(G_OBJECT(view), kHostKey)) : nullptr;
  if (!host) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page here");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  PageResponse response = host->serve_page(webkit_uri_scheme_request_get_uri(request));
  // Any status from 400 up becomes a GIO not-found error, so the page sees a failed load rather
  // than an error body; the real status appears only in the message text.
  if (response.status >= 400) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found (%d)", response.status);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body is moved to the heap and freed by the GBytes free function, so the bytes stay valid
  // for as long as WebKit reads the stream, without a copy.
  auto* body = new std::vector<uint8_t>(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, answer);
  // The request keeps what it still needs, so the references taken in this function are released.
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

class WebViewWindow : public PlatformWindow {
 public:
  WebViewWindow(std::string label, GtkWidget* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  const std::string& label() const override { return label_; }
  // GTK gives these window calls no error result, so each returns a default Status.
  Status show() override {
    gtk_widget_show(window_);
    return {};
  }
  Status unminimize() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  }
  Status set_focus() override {
    // GDK_CURRENT_TIME asks the window manager to raise and focus the window now rather than at
    // the time of an input event.
    gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
    return {};
  }
  Status hide() override {
    gtk_widget_hide(window_);
    return {};
  }
  bool is_visible() const override { return gtk_widget_get_visible(window_); }
  Status call_function(const std::string& body, const PageFunctionArguments& arguments,
                       std::function<void()> finished) override {
    // Arguments become an a{sv} dictionary of strings, and WebKit exposes each key as a named
    // parameter of the function body.
    GVariantBuilder named;
    g_variant_builder_init(&named, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, text] : arguments) {
      g_variant_builder_add(&named, "{sv}", name.c_str(), g_variant_new_string(text.c_str()));
    }
    // The body text is the same at every call, so the page compiles it once;
    // the arguments are handed over as values, never as script text.
    GVariant* values = g_variant_ref_sink(g_variant_builder_end(&named));
    // g_variant_ref_sink made the floating dictionary owned here, so the unref after this call
    // releases it whether or not WebKit kept its own reference.
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()), values,
                                                   nullptr, nullptr, nullptr, &WebViewWindow::page_call_finished,
                                                   new std::function<void()>(std::move(finished)));
    g_variant_unref(values);
    return {};
  }

 private:
  // The page's result is not wanted; finishing the call releases it.
  static void page_call_finished(GObject* view, GAsyncResult* result, gpointer finished_pointer) {
    auto* finished = static_cast<std::function<void()>*>(finished_pointer);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    // Errors are dropped, so finished runs whether the page call succeeded or threw.
    if (error) g_error_free(error);
    (*finished)();
    delete finished;
  }

  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
};

// What the window's and the view's signal handlers need; lives as long as the window.
struct WindowSignals {
  WindowSignals(PageHost* host, std::string label) : host(host), label(std::move(label)) {}

  // Not owned; every handler calls through it, so the host must outlive the window.
  PageHost* host;
  std::string label;
  // Null until create_webview_window makes the view; on_bridge_message checks for that.
  WebKitWebView* view = nullptr;
  // The full page address, loaded at creation and loaded again after the web process ends.
  std::string address;
  PageReloadLimit reloads;
  // The pending load of a page whose web process ended too often, if any.
  guint reload_source = 0;

  ~WindowSignals() {
    // A pending reload is cancelled so that on_reload_due never runs with freed signals.
    if (reload_source) g_source_remove(reload_source);
  }
};

// Name of the script message handler registered with the content manager; it is also the detail of
// the reply signal.
constexpr const char* kBridgeChannel = "ruri";

// One page request waiting for its answer. The page is answered at most once; a
// request dropped unanswered is rejected, so that no promise of the page hangs.
class PendingReply {
 public:
  // Takes its own references on the reply and the JS context; release drops them on the main loop.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Only on the main thread.
  void answer(bool resolved, const std::string& text) {
    // A second answer, for example when the host calls back twice, is ignored.
    if (answered_) return;
    answered_ = true;
    if (resolved) {
      JSCValue* value = jsc_value_new_string(context_, text.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      // A rejected request reaches the page as an error that carries the text.
      webkit_script_message_reply_return_error_message(reply_, text.c_str());
    }
  }

  // The last holder may be on any thread; WebKit is touched on the main loop only.
  ~PendingReply() {
    // Only the handles and the answered flag are copied out, because this object is gone by the
    // time release runs.
    auto* parts = new Parts{reply_, context_, answered_};
    g_idle_add(&PendingReply::release, parts);
  }

 private:
  struct Parts {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    bool answered;
  };

  static gboolean release(gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    // An unanswered request is rejected here so that the page's promise settles.
    if (!parts->answered) webkit_script_message_reply_return_error_message(parts->reply, "the command was not answered");
    webkit_script_message_reply_unref(parts->reply);
    g_object_unref(parts->context);
    delete parts;
    return G_SOURCE_REMOVE;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

std::string message_text(JSCValue* value) {
  // Strings pass through as their text; any other value is serialized to JSON without indentation,
  // so the object {a:1} becomes {"a":1}.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  // A failed conversion yields an empty message rather than a null pointer.
  std::string message = text ? text : "";
  g_free(text);
  return message;
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* signals = static_cast<WindowSignals*>(data);
  // The origin is judged by the document the view shows, not by anything the message says.
  const char* uri = signals->view ? webkit_web_view_get_uri(signals->view) : nullptr;
  // Shared so that the host's callback can be copied and held on any thread; the reply is finished
  // when the last copy is released, answered or not.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  signals->host->handle_page_message(signals->label, uri ? uri : "", message_text(value),
                                     [pending](bool resolved, const std::string& text) {
                                       pending->answer(resolved, text);
                                     });
  // TRUE tells WebKit that the reply will be finished later through the kept reply object.
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Responses are left to WebKit's default handling; only navigations and new-window requests are
  // judged here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* signals = static_cast<WindowSignals*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // For a new window a user gesture counts as the user's doing; for a normal navigation only a
  // link click does, so a load started by script is passed as not opened by the user.
  bool opened_by_user = new_window ? webkit_navigation_action_is_user_gesture(action)
                                   : webkit_navigation_action_get_navigation_type(action) ==
                                         WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  bool allowed = signals->host->allow_navigation(signals->label, uri ? uri : "", opened_by_user);
  // The shell opens no second window for a page.
  if (allowed && !new_window) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  // TRUE marks the decision as handled, so WebKit applies the use or ignore chosen above.
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Only the committed stage reaches the host; the started, redirected and finished stages are
  // ignored.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* signals = static_cast<WindowSignals*>(data);
  signals->host->handle_page_load(signals->label);
}

// A new web process starts with the load, shown or hidden.
void load_page_again(WindowSignals* signals) {
  // Each reload is recorded with the time it starts, for the limit's later decisions.
  signals->reloads.reloaded(PageReloadLimit::Clock::now());
  webkit_web_view_load_uri(signals->view, signals->address.c_str());
}

gboolean on_reload_due(gpointer data) {
  auto* signals = static_cast<WindowSignals*>(data);
  // Cleared first so that the destructor and on_web_process_terminated no longer see a pending
  // load; G_SOURCE_REMOVE makes the timeout fire once.
  signals->reload_source = 0;
  load_page_again(signals);
  return G_SOURCE_REMOVE;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      // Termination requested through the API, and any reason not listed here, falls back to the
      // generic text.
      break;
  }
  return "was ended";
}

// The engine has already failed the calls the page still held (WebKitGTK 2.50
// does so before this signal); the window forgets them either way.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* signals = static_cast<WindowSignals*>(data);
  signals->host->handle_page_ended(signals->label);
  // While a reload is already scheduled, a further ending neither counts toward the limit nor adds
  // a second timer.
  if (signals->reload_source) return;  // a load is due already
  PageReloadLimit::Decision decision = signals->reloads.ended(PageReloadLimit::Clock::now());
  std::string line = "[zader-odor] the web process of the window " + signals->label + " " + termination_text(reason);
  // The delay is rounded up to whole milliseconds, so 0.2 ms becomes 1 ms and is waited for
  // instead of being treated as immediate.
  auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(decision.delay).count();
  if (wait_ms <= 0) {
    write_stderr(line + "; loading its page again\n");
    load_page_again(signals);
    return;
  }
  // Seconds are rounded up for the message: 1500 ms reads as 2 s, and 60000 ms reads as 60 s.
  std::string wait = std::to_string((wait_ms + 999) / 1000) + " s";
  // When the decision marks the start of limiting, the message explains the once-a-minute pacing
  // instead of the plain delay.
  if (decision.limit_starts) {
    write_stderr(line + "; it keeps ending, so its page is loaded again no more than once a minute (next in " + wait +
                 ")\n");
  } else {
    write_stderr(line + "; loading its page again in " + wait + "\n");
  }
  // The source id is kept so that a further ending, or the destruction of signals, can see the
  // pending load or cancel it.
  signals->reload_source = g_timeout_add(static_cast<guint>(wait_ms), on_reload_due, signals);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* signals = static_cast<WindowSignals*>(data);
  // The host may call the event's callback to keep the window; returning TRUE stops GTK from
  // destroying it, and FALSE lets the close go ahead.
  bool prevented = false;
  signals->host->handle_window_event(signals->label,
                                     WindowEvent{WindowEventKind::CloseRequested, [&prevented] { prevented = true; }});
  return prevented ? TRUE : FALSE;
}

void set_window_icons(GtkWindow* window, const std::vector<config::RgbaImage>& icons) {
  GList* pixbufs = nullptr;
  for (const config::RgbaImage& icon : icons) {
    // Icons with a zero side, or whose byte count is not width × height × 4, are skipped; a 16×16
    // icon needs exactly 1024 bytes.
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) {
      continue;
    }
    // g_bytes_new copies the pixels, so the pixbuf does not depend on the lifetime of the icon
    // vector.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    // RGB with alpha and 8 bits per channel, with rows packed at width × 4 bytes.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
    g_bytes_unref(bytes);
    pixbufs = g_list_append(pixbufs, pixbuf);
  }
  // With no valid icon, the window's icon is left unchanged.
  if (!pixbufs) return;
  gtk_window_set_icon_list(window, pixbufs);
  // GTK takes its own references on the pixbufs, so the local list and its references are
  // released.
  g_list_free_full(pixbufs, g_object_unref);
}

}  // namespace

// The user's languages in the page's form ("de_AT.UTF-8" becomes "de-AT"), most preferred first.
std::vector<std::string> preferred_languages() {
  std::vector<std::string> languages;
  // g_get_language_names lists the user's locales from most to least preferred, ending with C.
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    std::string tag(*name);
    // Codeset and modifier are cut off, so sr_RS@latin becomes sr_RS.
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    // A tag is kept only at its first, most preferred position; de_AT.UTF-8 and de_AT together
    // yield one de-AT.
    if (std::find(languages.begin(), languages.end(), tag) == languages.end()) languages.push_back(tag);
  }
  return languages;
}

Result<WebKitWebContext*> prepare_web_context(const config::AppContext& context) {
  // Data and cache go into folders named by the application identifier under the XDG homes, so
  // each application keeps its own storage.
  std::string data = (data_home() / context.identifier).string();
  std::string cache = (cache_home() / context.identifier).string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  std::string scheme(kPageScheme);
  // No user data is passed; serve_scheme_request finds the host through the view instead.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Registered as secure so that pages on this scheme count as a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  std::vector<std::string> languages = preferred_languages();
  if (!languages.empty()) {
    std::vector<const gchar*> names;
    for (const std::string& language : languages) names.push_back(language.c_str());
    // WebKit expects a null-terminated array; names points into languages, which outlives the
    // call.
    names.push_back(nullptr);
    webkit_web_context_set_preferred_languages(web_context, names.data());
  }
  return web_context;
}

Result<std::shared_ptr<PlatformWindow>> create_webview_window(WebKitWebContext* web_context,
                                                              const config::WindowSettings& settings,
                                                              const std::vector<config::RgbaImage>& icons,
                                                              PageHost& host) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return make_error("failed to create the window `" + settings.label + "`");
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(settings.width), static_cast<int>(settings.height));
  gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), settings.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), settings.closable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), settings.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(window), settings.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(window), settings.focus);
  // A window that is not resizable has equal minimum and maximum sizes, so window
  // managers offer no maximize for it; GTK has no separate switch.
  if (settings.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  set_window_icons(GTK_WINDOW(window), icons);

  // Freed by the delete-event connection's destroy notify when that handler is disconnected, at
  // the latest when the window is finalized; every later handler shares this one object.
  auto* signals = new WindowSignals(&host, settings.label);
  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete_event), signals,
                        [](gpointer data, GClosure*) { delete static_cast<WindowSignals*>(data); },
                        GConnectFlags(0));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string bridge = host.bridge_script();
  // Without a bridge script no message handler is registered, so the page gets no command channel.
  if (!bridge.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // A null world name registers the handler in the default script world, where the injected
    // bridge script also runs.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel, nullptr)) {
      g_object_unref(content);
      // Destroying the window also frees signals through the delete-event destroy notify.
      gtk_widget_destroy(window);
      return make_error("failed to register the page's command bridge");
    }
    std::string detailed = std::string("script-message-with-reply-received::") + kBridgeChannel;
    // The detail limits the handler to messages on this channel.
    g_signal_connect(content, detailed.c_str(), G_CALLBACK(on_bridge_message), signals);
  }
  // The page is small and barely moves (one ring), so accelerated compositing buys it
  // nothing; where GL renders in software (virtual machines, remote desktops, Xvfb) it
  // leaves a window just shown empty for seconds. Drawn by the CPU, the page comes with
  // the window's first frames, with or without a GPU.
  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                   "user-content-manager", content, "settings", web_settings,
                                                   nullptr));
  // The view holds its own references to the settings and the content manager, so the local ones
  // are dropped.
  g_object_unref(web_settings);
  g_object_unref(content);
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  // Set before the first load below, which is the earliest point at which the handlers that read
  // it can run.
  signals->view = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), signals);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), signals);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), signals);
  // Lets serve_scheme_request reach the host from the view of a scheme request.
  g_object_set_data(G_OBJECT(view), kHostKey, &host);
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  gtk_widget_show(view_widget);

  // A url of index.html, for example, becomes kPageOrigin followed by /index.html.
  signals->address = std::string(kPageOrigin) + "/" + settings.url;
  webkit_web_view_load_uri(view, signals->address.c_str());
  // The window exists from now on, shown or not.
  gtk_widget_realize(window);
  if (settings.visible) gtk_widget_show(window);
  // WebViewWindow stores the raw window and view pointers and takes no references of its own.
  return std::shared_ptr<PlatformWindow>(std::make_shared<WebViewWindow>(settings.label, window, view));
}

}  // namespace ruri::shell::linux_gtk

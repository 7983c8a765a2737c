#include "shell/linux/glib_log.h"

#include <glib.h>

#include <string>

#include "common/diagnostics.h"

namespace ruri::shell::linux_gtk {
namespace {

const char* domain_of(const GLogField* fields, gsize field_count) {
  for (gsize i = 0; i < field_count; ++i) {
    if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0) return static_cast<const char*>(fields[i].value);
  }
  return nullptr;
}

GLogWriterOutput write_toolkit_message(GLogLevelFlags level, const GLogField* fields, gsize field_count,
                                       gpointer) {
  // The same choice of what to show as GLib's own writer makes (G_MESSAGES_DEBUG).
  if (g_log_writer_default_would_drop(level, domain_of(fields, field_count))) return G_LOG_WRITER_HANDLED;
  gchar* text = g_log_writer_format_fields(level, fields, field_count, FALSE);
  std::string line(text ? text : "");
  g_free(text);
  line.push_back('\n');
  write_stderr(line);
  // GLib ends the process after a fatal message: it should be read first. An
  // error is always fatal, though GLib's default handler passes it on without
  // the fatal flag.
  if (level & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR)) drain_stderr(kDiagnosticDrainLimit);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void send_toolkit_messages_to_diagnostics() {
  // GLib takes a writer once per process.
  static bool sent = [] {
    g_log_set_writer_func(write_toolkit_message, nullptr, nullptr);
    return true;
  }();
  (void)sent;
}

}  // namespace ruri::shell::linux_gtk
